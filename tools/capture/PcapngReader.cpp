/*
 * Reads pcapng blocks one after another from a byte source and hands out their packets with times
 * in nanoseconds. ReadBlock is the core: it checks each block's framing, lets section headers set
 * the byte order and clear the interface list, lets interface descriptions extend that list, and
 * stops at a packet block, which is interpreted through the interface it names. Start reads ahead
 * to the first packet and Next returns that one before reading on. The first end or error is
 * stored in m_final and repeated from then on. Packet data lies in the shared block buffer, so it
 * lasts only until the next block is read.
 */
#include "tools/capture/PcapngReader.h"

#include <cstring>

namespace capture {

namespace {

const uint32_t kInterfaceDescription = 1;
const uint32_t kObsoletePacket = 2;
const uint32_t kSimplePacket = 3;
const uint32_t kEnhancedPacket = 6;
const uint32_t kByteOrderMagic = 0x1A2B3C4D;
const size_t kBlockHeaderLength = 8; // type and total length
const size_t kBlockTrailerLength = 4;
const uint32_t kSmallestBlock = 12;
const uint32_t kSmallestSectionHeader = 28;
const uint16_t kOptionEnd = 0;
const uint16_t kOptionName = 2;
const uint16_t kOptionTimeResolution = 9;
const uint16_t kOptionTimeOffset = 14;
const int kLargestDecimalExponent = 19; // 10^19 units a second still fit 64 bits
const uint64_t kNsPerSecond = 1000000000u;

// Used where the section's byte order is not known yet; everything else goes through Get16 and
// Get32.
uint32_t Little32(const unsigned char* pby) {
    return static_cast<uint32_t>(pby[0]) | (static_cast<uint32_t>(pby[1]) << 8) |
           (static_cast<uint32_t>(pby[2]) << 16) | (static_cast<uint32_t>(pby[3]) << 24);
}

uint64_t PowerOfTen(int iExponent) {
    uint64_t qwValue = 1;
    for (int i = 0; i < iExponent; ++i) {
        qwValue *= 10;
    }
    return qwValue;
}

} // namespace

// m_final starts as Packet, which stands for "not finished"; Fail replaces it with the final
// result.
CPcapngReader::CPcapngReader(CByteSource& source)
    : m_source(source), m_bSwapped(false), m_bInSection(false), m_bPending(false), m_final(Result::Packet),
      m_qwOffset(0), m_llLastNs(0) {}

// Reading as far as the first packet shows early whether the input is pcapng at all, and by then
// the interfaces described before that packet are known. The packet is held for Next, and a
// repeated call reads nothing more.
CPcapngReader::Result CPcapngReader::Start() {
    if (m_bInSection || m_final != Result::Packet) {
        return m_bPending ? Result::Packet : m_final;
    }
    const Result result = ReadBlock();
    m_bPending = result == Result::Packet;
    return result;
}

CPcapngReader::Result CPcapngReader::Next(CPacketRecord& record) {
    // The held packet goes out before m_final is looked at. Its bytes are still intact, because
    // nothing has been read since Start.
    if (m_bPending) {
        m_bPending = false;
        record = m_record;
        return Result::Packet;
    }
    if (m_final != Result::Packet) {
        return m_final;
    }
    const Result result = ReadBlock();
    if (result == Result::Packet) {
        record = m_record;
    }
    return result;
}

// Makes the result permanent: ReadBlock is not entered again after it, so the reader does not try
// to find its place again behind a damaged block.
CPcapngReader::Result CPcapngReader::Fail(Result result, const std::string& strText) {
    m_final = result;
    m_strText = strText;
    return result;
}

// A source may give fewer bytes than asked for, so reading goes on until the count is reached or a
// read gives 0. nGot lets the caller tell an end between blocks from one inside a block, and
// Failed() tells an error from an end.
bool CPcapngReader::Fill(unsigned char* pbyOut, size_t nCount, size_t& nGot) {
    nGot = 0;
    while (nGot < nCount) {
        const size_t nRead = m_source.Read(pbyOut + nGot, nCount - nGot);
        if (nRead == 0) {
            break;
        }
        nGot += nRead;
    }
    return nGot == nCount;
}

uint16_t CPcapngReader::Get16(const unsigned char* pby) const {
    // m_bSwapped means that the section is big-endian. The bytes are combined by shifts, so the
    // machine's own order plays no part.
    return m_bSwapped ? static_cast<uint16_t>((pby[0] << 8) | pby[1])
                      : static_cast<uint16_t>(pby[0] | (pby[1] << 8));
}

uint32_t CPcapngReader::Get32(const unsigned char* pby) const {
    return m_bSwapped ? (static_cast<uint32_t>(Get16(pby)) << 16) | Get16(pby + 2)
                      : (static_cast<uint32_t>(Get16(pby + 2)) << 16) | Get16(pby);
}

// Blocks until the next packet block; every block but the section header is read whole first.
CPcapngReader::Result CPcapngReader::ReadBlock() {
    for (;;) {
        unsigned char byHeader[kBlockHeaderLength];
        size_t nGot = 0;
        if (!Fill(byHeader, sizeof(byHeader), nGot)) {
            // A read error is ruled out first, since it would otherwise pass for a normal end of
            // the file. An end exactly between blocks is the only one reported as End.
            if (m_source.Failed()) {
                return Fail(Result::Damaged, "a read error at byte " + std::to_string(m_qwOffset));
            }
            if (nGot == 0 && m_bInSection) {
                return Fail(Result::End, std::string());
            }
            if (!m_bInSection) {
                return Fail(Result::Damaged, "not a pcapng file: it is shorter than a section header");
            }
            return Fail(Result::Truncated,
                        "truncated pcapng file: it ends inside the header of the block at byte " +
                            std::to_string(m_qwOffset));
        }
        // The section header's type reads the same in either byte order; its byte order comes after it.
        if (Little32(byHeader) == kSectionHeader) {
            const Result result = ReadSectionHeader(byHeader);
            if (result != Result::Packet) {
                return result;
            }
            continue;
        }
        if (!m_bInSection) {
            return Fail(Result::Damaged, "not a pcapng file: it does not begin with a section header block");
        }
        const uint32_t dwType = Get32(byHeader);
        const uint32_t dwLength = Get32(byHeader + 4);
        // Checked before anything is allocated, so a damaged length cannot ask for a huge buffer,
        // and the subtractions below cannot wrap.
        if (dwLength < kSmallestBlock || dwLength % 4 != 0 || dwLength > kMaxBlockLength) {
            return Fail(Result::Damaged, "the block at byte " + std::to_string(m_qwOffset) +
                                             " gives its length as " + std::to_string(dwLength) +
                                             " bytes (a block has 12 to 16 MiB, a multiple of 4)");
        }
        const size_t nRest = dwLength - kBlockHeaderLength;
        // The buffer only grows, so it can hold old bytes behind the current block; the block
        // readers must keep to the length they are given.
        if (m_block.size() < nRest) {
            m_block.resize(nRest);
        }
        if (!Fill(m_block.data(), nRest, nGot)) {
            if (m_source.Failed()) {
                return Fail(Result::Damaged, "a read error at byte " + std::to_string(m_qwOffset));
            }
            return Fail(Result::Truncated, "truncated pcapng file: the block of " + std::to_string(dwLength) +
                                               " bytes at byte " + std::to_string(m_qwOffset) +
                                               " ends after " + std::to_string(kBlockHeaderLength + nGot));
        }
        // A block of 32 bytes has 24 left after its header: a body of 20 and the repeated length
        // at offset 20.
        const uint32_t dwBody = dwLength - kSmallestBlock;
        if (Get32(m_block.data() + dwBody) != dwLength) {
            return Fail(Result::Damaged, "the block at byte " + std::to_string(m_qwOffset) +
                                             " ends with another length than it begins with");
        }
        const uint64_t qwBlockAt = m_qwOffset;
        // The offset moves on only after a block has proved complete, so the messages above name
        // where the faulty block starts. qwBlockAt keeps that position for errors found in its
        // body.
        m_qwOffset += dwLength;
        Result result = Result::End; // End here: a block that is not a packet, read on
        if (dwType == kInterfaceDescription) {
            result = ReadInterface(m_block.data(), dwBody);
        } else if (dwType == kEnhancedPacket || dwType == kSimplePacket || dwType == kObsoletePacket) {
            result = ReadPacket(dwType, m_block.data(), dwBody);
        }
        if (result == Result::Damaged) {
            return Fail(result, "the block at byte " + std::to_string(qwBlockAt) + ": " + m_strText);
        }
        if (result == Result::Packet) {
            return result;
        }
    }
}

// Takes over after ReadBlock has read the type and length. Here Packet means "accepted, go on" and
// makes ReadBlock continue its loop, unlike ReadInterface, which says the same with End.
CPcapngReader::Result CPcapngReader::ReadSectionHeader(const unsigned char* pbyHeader) {
    const uint64_t qwBlockAt = m_qwOffset;
    const char* pszWhere = m_bInSection ? "truncated pcapng file: it ends inside the section header at byte "
                                        : "not a pcapng file: it ends inside its section header at byte ";
    // Input that ends inside the very first section header was never recognised as pcapng, so it
    // is Damaged; after a valid section it is a truncated file.
    const Result cut = m_bInSection ? Result::Truncated : Result::Damaged;
    unsigned char byMagic[4];
    size_t nGot = 0;
    if (!Fill(byMagic, sizeof(byMagic), nGot)) {
        return Fail(cut, pszWhere + std::to_string(qwBlockAt));
    }
    // The bytes 4D 3C 2B 1A mean little-endian; 1A 2B 3C 4D read here as 0x4D3C2B1A and mean
    // big-endian.
    if (Little32(byMagic) == kByteOrderMagic) {
        m_bSwapped = false;
    } else if (Little32(byMagic) == __builtin_bswap32(kByteOrderMagic)) {
        m_bSwapped = true;
    } else {
        return Fail(Result::Damaged, (m_bInSection ? "the section header at byte " + std::to_string(qwBlockAt)
                                                   : std::string("not a pcapng file: its section header")) +
                                         " has no byte-order magic");
    }
    // The length could be read only once the byte order was known.
    const uint32_t dwLength = Get32(pbyHeader + 4);
    if (dwLength < kSmallestSectionHeader || dwLength % 4 != 0 || dwLength > kMaxBlockLength) {
        return Fail(Result::Damaged, "the section header at byte " + std::to_string(qwBlockAt) +
                                         " gives its length as " + std::to_string(dwLength) + " bytes");
    }
    // Type, length and magic, 12 bytes, are already consumed. The smallest header of 28 leaves 16:
    // version numbers at 0 and 2, the section length at 4 and the repeated block length at 12. The
    // section length and options are not evaluated.
    const size_t nRest = dwLength - kBlockHeaderLength - sizeof(byMagic);
    if (m_block.size() < nRest) {
        m_block.resize(nRest);
    }
    if (!Fill(m_block.data(), nRest, nGot)) {
        return Fail(cut, pszWhere + std::to_string(qwBlockAt));
    }
    if (Get32(m_block.data() + nRest - kBlockTrailerLength) != dwLength) {
        return Fail(Result::Damaged, "the section header at byte " + std::to_string(qwBlockAt) +
                                         " ends with another length than it begins with");
    }
    const uint16_t wMajor = Get16(m_block.data());
    const uint16_t wMinor = Get16(m_block.data() + 2);
    if (wMajor != 1) {
        return Fail(Result::Damaged, "the section at byte " + std::to_string(qwBlockAt) +
                                         " is pcapng version " + std::to_string(wMajor) + "." +
                                         std::to_string(wMinor) + "; this reader reads version 1");
    }
    m_qwOffset += dwLength;
    m_bInSection = true;
    m_interfaces.clear(); // interface numbers count anew in every section
    return Result::Packet;
}

// Appends one interface; its position in m_interfaces is the number that packet blocks use. A
// description that turns out damaged is not added.
CPcapngReader::Result CPcapngReader::ReadInterface(const unsigned char* pbyBody, uint32_t dwLength) {
    if (dwLength < 8) {
        m_strText = "an interface description too short for its fields";
        return Result::Damaged;
    }
    CInterface iface;
    iface.iLinkType = Get16(pbyBody);
    iface.dwSnapLength = Get32(pbyBody + 4);
    uint32_t dwAt = 8;
    // Options are a 2-byte code, a 2-byte length and a value. The loop ends at the end marker or
    // when no further option header fits, so a list without a marker is accepted.
    while (dwAt + 4 <= dwLength) {
        const uint16_t wCode = Get16(pbyBody + dwAt);
        const uint16_t wOptionLength = Get16(pbyBody + dwAt + 2);
        if (wCode == kOptionEnd) {
            break;
        }
        const uint32_t dwValueAt = dwAt + 4;
        // The loop condition guarantees that dwValueAt is within the body, so this subtraction
        // cannot wrap, whereas adding the length to the position would need its own check.
        if (wOptionLength > dwLength - dwValueAt) {
            m_strText = "an interface option runs past the end of its block";
            return Result::Damaged;
        }
        if (wCode == kOptionName) {
            const char* pszName = reinterpret_cast<const char*>(pbyBody + dwValueAt);
            // The name ends at a zero byte if there is one; otherwise the option's length bounds
            // it, so no terminator is needed.
            const void* pEnd = std::memchr(pszName, 0, wOptionLength);
            iface.strName.assign(pszName,
                                 pEnd != nullptr ? static_cast<const char*>(pEnd) - pszName : wOptionLength);
        } else if (wCode == kOptionTimeResolution && wOptionLength >= 1) {
            const unsigned char byResolution = pbyBody[dwValueAt];
            // The top bit chooses the unit: 6 means 10^-6 seconds, 0x8A means 2^-10 seconds.
            iface.bBinary = (byResolution & 0x80) != 0;
            iface.iExponent = byResolution & 0x7F;
            // 63 is the largest binary exponent because TimeNs shifts a 64-bit value by it, and a
            // shift by 64 or more is undefined.
            if (iface.bBinary ? iface.iExponent > 63 : iface.iExponent > kLargestDecimalExponent) {
                m_strText = "an interface whose time stamps are finer than 64 bits hold";
                return Result::Damaged;
            }
        } else if (wCode == kOptionTimeOffset && wOptionLength >= 8) {
            // A 64-bit value follows the section's byte order as a whole, so the high half comes
            // first only in a big-endian section.
            const uint64_t qwOffset = m_bSwapped
                                          ? (static_cast<uint64_t>(Get32(pbyBody + dwValueAt)) << 32) |
                                                Get32(pbyBody + dwValueAt + 4)
                                          : (static_cast<uint64_t>(Get32(pbyBody + dwValueAt + 4)) << 32) |
                                                Get32(pbyBody + dwValueAt);
            iface.llOffsetSeconds = static_cast<int64_t>(qwOffset);
        }
        // Values are padded to a multiple of 4: an option at 8 with 5 bytes has its value at 12,
        // and the next option starts at 20.
        dwAt = dwValueAt + (static_cast<uint32_t>(wOptionLength) + 3) / 4 * 4;
    }
    m_interfaces.push_back(iface);
    return Result::End;
}

// Fills m_record from any of the three packet block types. On damage it leaves the reason in
// m_strText, to which ReadBlock adds the block's position.
CPcapngReader::Result CPcapngReader::ReadPacket(uint32_t dwType, const unsigned char* pbyBody,
                                                uint32_t dwLength) {
    uint32_t dwInterface = 0;
    uint64_t qwUnits = 0;
    uint32_t dwCaptured = 0;
    uint32_t dwOriginal = 0;
    // Enhanced and obsolete packet blocks both have 20 bytes of fields before the data; the simple
    // block has only the original length.
    uint32_t dwDataAt = 20;
    if (dwType == kSimplePacket) {
        dwDataAt = 4;
        if (dwLength < dwDataAt) {
            m_strText = "a simple packet block too short for its fields";
            return Result::Damaged;
        }
        dwOriginal = Get32(pbyBody);
        // A simple block does not state how much was captured, so it is the smaller of the
        // original length and the space present: 1500 bytes on the wire in a body of 104 gives
        // 100. The interface's snap length may lower it further below.
        dwCaptured = dwOriginal < dwLength - dwDataAt ? dwOriginal : dwLength - dwDataAt;
    } else {
        if (dwLength < dwDataAt) {
            m_strText = "a packet block too short for its fields";
            return Result::Damaged;
        }
        // The obsolete block has a 16-bit interface number with another field behind it, so
        // reading 32 bits would mix the two. A simple block names no interface and keeps number 0.
        dwInterface = dwType == kEnhancedPacket ? Get32(pbyBody) : Get16(pbyBody);
        // The time stamp is stored as two 32-bit words, high word first in either byte order,
        // unlike the time offset option.
        qwUnits = (static_cast<uint64_t>(Get32(pbyBody + 4)) << 32) | Get32(pbyBody + 8);
        dwCaptured = Get32(pbyBody + 12);
        dwOriginal = Get32(pbyBody + 16);
        if (dwCaptured > dwLength - dwDataAt) {
            m_strText = "a packet of " + std::to_string(dwCaptured) + " bytes in a block that holds " +
                        std::to_string(dwLength - dwDataAt);
            return Result::Damaged;
        }
    }
    // An interface has to be described earlier in the same section than its first packet. This
    // also covers a simple block in a section that has no interface.
    if (dwInterface >= m_interfaces.size()) {
        m_strText = "a packet of interface " + std::to_string(dwInterface) +
                    ", but the section has described " + std::to_string(m_interfaces.size()) +
                    " interface(s)";
        return Result::Damaged;
    }
    const CInterface& iface = m_interfaces[dwInterface];
    if (dwType == kSimplePacket) {
        if (iface.dwSnapLength != 0 && dwCaptured > iface.dwSnapLength) {
            dwCaptured = iface.dwSnapLength;
        }
        // A simple packet block has no time stamp: it keeps its predecessor's, so that it is no step back.
        m_record.llTimeNs = m_llLastNs;
    } else {
        m_record.llTimeNs = TimeNs(iface, qwUnits);
    }
    m_record.iLinkType = iface.iLinkType;
    m_record.dwInterface = dwInterface;
    m_record.dwCaptured = dwCaptured;
    // An original length below the captured one is raised, so that a record never claims more
    // captured bytes than were on the wire.
    m_record.dwOriginal = dwOriginal < dwCaptured ? dwCaptured : dwOriginal;
    m_record.pbyData = pbyBody + dwDataAt;
    // Remembered for a simple block that may follow. It is not reset at a new section.
    m_llLastNs = m_record.llTimeNs;
    return Result::Packet;
}

// Unsigned arithmetic throughout: a damaged stamp gives a wrong time, never undefined behaviour.
int64_t CPcapngReader::TimeNs(const CInterface& iface, uint64_t qwUnits) const {
    uint64_t qwNs = 0;
    if (iface.bBinary) {
        const int iShift = iface.iExponent;
        const uint64_t qwSeconds = iShift == 0 ? qwUnits : qwUnits >> iShift;
        // The low bits are the part of a second. With exponent 10, 1536 units are 1 second and
        // 512/1024, which gives 1,500,000,000 ns.
        uint64_t qwFraction = iShift == 0 ? 0 : qwUnits & ((uint64_t(1) << iShift) - 1);
        int iFractionBits = iShift;
        if (iFractionBits > 30) { // keep the product within 64 bits: the bits dropped are below 1 ns
            qwFraction >>= iFractionBits - 30;
            iFractionBits = 30;
        }
        // A fraction of at most 30 bits times 10^9, itself below 2^30, stays under 2^60.
        qwNs = qwSeconds * kNsPerSecond + ((qwFraction * kNsPerSecond) >> iFractionBits);
    } else if (iface.iExponent <= 9) {
        // With exponent 6 a unit is a microsecond and is multiplied by 1000; with exponent 12,
        // below, it is divided by 1000 and the rest is dropped.
        qwNs = qwUnits * PowerOfTen(9 - iface.iExponent);
    } else {
        qwNs = qwUnits / PowerOfTen(iface.iExponent - 9);
    }
    // A negative offset works through wrap-around: converting -1 to unsigned and multiplying it
    // subtracts exactly 10^9 modulo 2^64.
    return static_cast<int64_t>(qwNs + static_cast<uint64_t>(iface.llOffsetSeconds) * kNsPerSecond);
}

} // namespace capture
