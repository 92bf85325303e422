// The blocks of a pcapng capture read one by one, each packet with the link type of the interface it was
// captured on, so that a file with interfaces of different link types (dumpcap -i lo -i any, mergecap of
// Ethernet and Linux cooked files) reads whole. Sections of either byte order, interface time stamp
// resolutions and offsets; enhanced, simple and obsolete packet blocks; every other block is skipped.
// Pure byte work over a CByteSource: no capture library, no OS.
#pragma once

#include "tools/capture/ByteSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

// One packet as the capture holds it, before its layers are read.
struct CPacketRecord {
    int iLinkType = 0;
    uint32_t dwInterface = 0;
    int64_t llTimeNs = 0;                   // nanoseconds since 1970-01-01 UTC
    uint32_t dwCaptured = 0;                // bytes at pbyData
    uint32_t dwOriginal = 0;                // bytes on the wire
    const unsigned char* pbyData = nullptr; // valid until the reader moves on
};

class CPcapngReader {
public:
    enum class Result {
        Packet,    // a packet record was read
        End,       // the capture ends after a whole block
        Truncated, // the capture ends inside a block: what a killed capture program leaves; Text() says where
        Damaged    // a block that contradicts itself or the format; Text() says how
    };

    // The largest block read: more than any capture program writes (a packet of 262,144 bytes and options).
    static const uint32_t kMaxBlockLength = 16u * 1024 * 1024;
    // The first four bytes of every pcapng file: the section header block's type.
    static const uint32_t kSectionHeader = 0x0A0D0D0A;

    explicit CPcapngReader(CByteSource& source);

    // Reads up to the first packet block (kept for the first Next), so that the interfaces described
    // before it are known. Packet, End, Truncated or Damaged as for Next.
    Result Start();
    // The next packet. After End, Truncated or Damaged it keeps giving that result. Allocates only when a
    // block is larger than every one before it.
    Result Next(CPacketRecord& record);
    const std::string& Text() const { return m_strText; }

    // The interfaces of the current section, in their order: their link types.
    size_t InterfaceCount() const { return m_interfaces.size(); }
    int InterfaceLinkType(size_t nInterface) const { return m_interfaces[nInterface].iLinkType; }
    // Its name as the capture program wrote it ("lo", "any"); empty when it wrote none.
    const std::string& InterfaceName(size_t nInterface) const { return m_interfaces[nInterface].strName; }

private:
    struct CInterface {
        int iLinkType = 0;
        uint32_t dwSnapLength = 0;
        bool bBinary = false; // units of 2^-iExponent s, else of 10^-iExponent s
        int iExponent = 6;    // microseconds unless the interface says otherwise
        int64_t llOffsetSeconds = 0;
        std::string strName;
    };

    Result ReadBlock();
    Result ReadSectionHeader(const unsigned char* pbyHeader);
    Result Fail(Result result, const std::string& strText);
    bool Fill(unsigned char* pbyOut, size_t nCount, size_t& nGot);
    Result ReadInterface(const unsigned char* pbyBody, uint32_t dwLength);
    Result ReadPacket(uint32_t dwType, const unsigned char* pbyBody, uint32_t dwLength);
    int64_t TimeNs(const CInterface& iface, uint64_t qwUnits) const;
    uint16_t Get16(const unsigned char* pby) const;
    uint32_t Get32(const unsigned char* pby) const;

    CByteSource& m_source;
    std::vector<unsigned char> m_block; // the body of the block being read
    std::vector<CInterface> m_interfaces;
    bool m_bSwapped;     // the section is in the other byte order than little-endian
    bool m_bInSection;   // a section header has been read
    bool m_bPending;     // Start read a packet that Next has not given yet
    Result m_final;      // End, Truncated or Damaged once reached; Packet before
    uint64_t m_qwOffset; // of the next block, from the file's start
    int64_t m_llLastNs;  // the last packet's time, for a simple packet block (which has none)
    CPacketRecord m_record;
    std::string m_strText;
};

} // namespace capture
