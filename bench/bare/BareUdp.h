// A UDP socket read with the system's own calls, past the module's socket layer: the baseline that the
// benchmarks measure the module beside. One datagram per call (recvfrom), or on Linux as many as the
// kernel holds in one call (recvmmsg).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CBareUdpSocket {
public:
    enum : unsigned { kMaxBatch = 64 };

    CBareUdpSocket();
    ~CBareUdpSocket(); // Close
    CBareUdpSocket(const CBareUdpSocket&) = delete;
    CBareUdpSocket& operator=(const CBareUdpSocket&) = delete;

    // Binds all local interfaces on wPort (0: a free port) with the module's options: address reuse and a
    // receive buffer of dwReceiveBuffer bytes.
    bool Open(unsigned short wPort, uint32_t dwReceiveBuffer);
    unsigned short Port() const { return m_wPort; }
    // A receive that waits longer than this gives up (0: waits for ever).
    bool SetTimeout(uint32_t dwMilliseconds);
    // Only once no thread receives on it any more.
    void Close();

    // Waits for one datagram: its length, or -1 when the socket failed, timed out or was closed.
    int ReceiveOne(unsigned char* pbyBuffer, size_t nCapacity);

    // Whether ReceiveMany exists here: Linux has recvmmsg, Winsock nothing like it.
    static bool CanReceiveMany();
    // Waits for one datagram and takes up to nSlots (at most kMaxBatch) of those that have arrived, the
    // i-th into pbySlots + i * nSlotBytes with its length in pnLengths[i]: their count, or -1 as above.
    int ReceiveMany(unsigned char* pbySlots, size_t nSlotBytes, unsigned nSlots, size_t* pnLengths);

private:
    struct CBatchHeaders; // the system's per-datagram headers, kept so that a receive allocates nothing

    int64_t m_llSocket;
    unsigned short m_wPort;
    std::unique_ptr<CBatchHeaders> m_pHeaders;
};
