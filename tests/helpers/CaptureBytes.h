// Capture files made byte by byte for tests, as capture programs write them: little-endian fields, a
// classic pcap file of given packets, and pcapng blocks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Appends the iWidth low bytes of the value, lowest first.
inline void AppendLe(std::vector<unsigned char>& bytes, uint64_t qwValue, int iWidth) {
    // The width may be 8 at most, since shifting a 64-bit value by 64 or more is undefined. Higher
    // bytes that do not fit are dropped: 262144 in 4 bytes is 00 00 04 00.
    for (int i = 0; i < iWidth; ++i) {
        bytes.push_back(static_cast<unsigned char>(qwValue >> (8 * i)));
    }
}

// A pcap file of the link type with nanosecond stamps, the packets one second apart from
// 1700000000.123456789.
inline std::vector<unsigned char> PcapBytes(int iLinkType,
                                            const std::vector<std::vector<unsigned char>>& packets) {
    std::vector<unsigned char> file;
    AppendLe(file, 0xA1B23C4D, 4); // nanosecond magic
    // Format version 2.4, followed by the time zone and accuracy fields as zeros, then the snap
    // length and link type, 24 bytes in all.
    AppendLe(file, 2, 2);
    AppendLe(file, 4, 2);
    AppendLe(file, 0, 8);
    AppendLe(file, 262144, 4);
    AppendLe(file, static_cast<uint64_t>(iLinkType), 4);
    uint32_t dwSecond = 1700000000;
    for (const std::vector<unsigned char>& packet : packets) {
        AppendLe(file, dwSecond++, 4);
        AppendLe(file, 123456789, 4);
        // Captured and original length are equal, so no packet counts as cut short. Unlike pcapng,
        // the packet bytes that follow are not padded.
        AppendLe(file, packet.size(), 4);
        AppendLe(file, packet.size(), 4);
        file.insert(file.end(), packet.begin(), packet.end());
    }
    return file;
}

// A pcapng file built block by block, in either byte order.
class CPcapngBytes {
public:
    // The byte order applies to the fields written through Put. Packet bytes and option values are
    // copied as given, so a caller must encode a multi-byte option value in the matching order
    // itself.
    explicit CPcapngBytes(bool bBigEndian = false) : m_bBig(bBigEndian) {}

    // Readers learn the section's byte order from the 0x1A2B3C4D field. The block type 0x0A0D0D0A
    // reads the same both ways, so it can be recognised before the order is known.
    CPcapngBytes& Section(uint16_t wMajor = 1) {
        std::vector<unsigned char> body;
        Put(body, 0x1A2B3C4D, 4);
        Put(body, wMajor, 2);
        Put(body, 0, 2);
        // All ones means that the section length is not given, so blocks can be added later
        // without coming back to this field.
        Put(body, ~0ull, 8);
        return Block(0x0A0D0D0A, body);
    }
    // Options: (code, value bytes).
    CPcapngBytes& Interface(int iLinkType,
                            const std::vector<std::pair<uint16_t, std::vector<unsigned char>>>& options = {},
                            uint32_t dwSnap = 262144) {
        std::vector<unsigned char> body;
        Put(body, static_cast<uint64_t>(iLinkType), 2);
        Put(body, 0, 2);
        Put(body, dwSnap, 4);
        for (const auto& option : options) {
            Put(body, option.first, 2);
            // The length field holds the size without padding. A 5-byte value is stored with
            // length 5 and then filled up to 8 bytes; the fixed part before the options is 8
            // bytes, so aligning the body aligns each option.
            Put(body, option.second.size(), 2);
            body.insert(body.end(), option.second.begin(), option.second.end());
            body.resize((body.size() + 3) / 4 * 4, 0);
        }
        if (!options.empty()) {
            // Code 0 with length 0 ends the option list. Without options the list is left out
            // altogether.
            Put(body, 0, 4);
        }
        return Block(1, body);
    }
    // The interface number counts the Interface calls since the last Section, from 0. The stamp is
    // in that interface's own units, split into high and low halves. An original length of 0 means
    // the packet's own size.
    CPcapngBytes& Enhanced(uint32_t dwInterface, uint64_t qwUnits, const std::vector<unsigned char>& packet,
                           uint32_t dwOriginal = 0) {
        std::vector<unsigned char> body;
        Put(body, dwInterface, 4);
        Put(body, qwUnits >> 32, 4);
        Put(body, qwUnits & 0xFFFFFFFF, 4);
        Put(body, packet.size(), 4);
        Put(body, dwOriginal != 0 ? dwOriginal : packet.size(), 4);
        body.insert(body.end(), packet.begin(), packet.end());
        return Block(6, body);
    }
    // The older packet block has a 16-bit interface number, followed by a drop count that is left
    // at 0 here.
    CPcapngBytes& Obsolete(uint16_t wInterface, uint64_t qwUnits, const std::vector<unsigned char>& packet) {
        std::vector<unsigned char> body;
        Put(body, wInterface, 2);
        Put(body, 0, 2);
        Put(body, qwUnits >> 32, 4);
        Put(body, qwUnits & 0xFFFFFFFF, 4);
        Put(body, packet.size(), 4);
        Put(body, packet.size(), 4);
        body.insert(body.end(), packet.begin(), packet.end());
        return Block(2, body);
    }
    // This block carries no stamp, interface or captured length. A reader assumes the first
    // interface and takes the smaller of the original length and its snap length.
    CPcapngBytes& Simple(const std::vector<unsigned char>& packet, uint32_t dwOriginal = 0) {
        std::vector<unsigned char> body;
        Put(body, dwOriginal != 0 ? dwOriginal : packet.size(), 4);
        body.insert(body.end(), packet.begin(), packet.end());
        return Block(3, body);
    }
    // Takes the body by value so that it can pad its own copy. The length counts the padding and
    // the 12 bytes of type and two length fields: a 5-byte body becomes 8 and the block 20. The
    // length is repeated at the end so that a file can also be walked backwards.
    CPcapngBytes& Block(uint32_t dwType, std::vector<unsigned char> body) {
        body.resize((body.size() + 3) / 4 * 4, 0);
        const uint64_t qwLength = body.size() + 12;
        Put(m_file, dwType, 4);
        Put(m_file, qwLength, 4);
        m_file.insert(m_file.end(), body.begin(), body.end());
        Put(m_file, qwLength, 4);
        return *this;
    }
    // Gives the live buffer, so a test can alter or cut bytes in place, and blocks added
    // afterwards follow whatever it left there.
    std::vector<unsigned char>& File() { return m_file; }

private:
    void Put(std::vector<unsigned char>& bytes, uint64_t qwValue, int iWidth) const {
        for (int i = 0; i < iWidth; ++i) {
            // For 0x0102 in 2 bytes, big-endian takes byte 1 first and gives 01 02, while
            // little-endian gives 02 01.
            const int iByte = m_bBig ? iWidth - 1 - i : i;
            bytes.push_back(static_cast<unsigned char>(qwValue >> (8 * iByte)));
        }
    }

    bool m_bBig;
    std::vector<unsigned char> m_file;
};
