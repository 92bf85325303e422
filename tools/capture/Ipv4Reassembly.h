// IPv4 datagrams rebuilt from their fragments, as a receiving host does: a datagram larger than the
// link's MTU leaves its sender in pieces, and each piece is a packet of its own in a capture. Pieces are
// kept by sender, receiver, protocol and identification until the datagram is whole; at most kMaxOpen
// datagrams at once, each for kTimeoutNs of capture time at most, so memory stays bounded whatever the
// capture. A datagram given up (a piece never came, or too many open at once) is counted. Pure byte work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture {

class CIpv4Reassembly {
public:
    static const size_t kMaxOpen = 64;
    static const int64_t kTimeoutNs = 30000000000ll;

    // One fragment: an IPv4 packet (header and all it carries) of nLength bytes, captured whole. True when
    // it completes its datagram: Rebuilt() then holds the whole IPv4 packet (the first piece's header,
    // unfragmented, its total length set), valid until the next call.
    bool Add(const unsigned char* pbyIp, size_t nLength, int64_t llTimeNs);
    const std::vector<unsigned char>& Rebuilt() const { return m_rebuilt; }
    size_t RebuiltPieces() const { return m_nRebuiltPieces; } // the pieces it was made of
    // The capture has ended: what is still open is given up.
    void Finish();
    uint64_t GivenUp() const { return m_qwGivenUp; }

private:
    struct CPiece {
        size_t m_nOffset;
        std::vector<unsigned char> m_bytes;
    };
    struct COpen {
        uint64_t m_qwKey = 0;
        int64_t m_llFirstNs = 0;
        std::vector<unsigned char> m_header; // of the piece at offset 0, once it came
        std::vector<CPiece> m_pieces;
        size_t m_nEnd = 0; // the datagram's payload length, once the last piece came (0: not yet)
        size_t m_nHeld = 0;
    };
    bool Complete(COpen& open);

    std::vector<COpen> m_open;
    std::vector<unsigned char> m_rebuilt;
    size_t m_nRebuiltPieces = 0;
    uint64_t m_qwGivenUp = 0;
};

} // namespace capture
