// Capture files made byte by byte for tests, as capture programs write them: little-endian fields, and a
// classic pcap file of given packets.
#pragma once

#include <cstdint>
#include <vector>

// Appends the iWidth low bytes of the value, lowest first.
inline void AppendLe(std::vector<unsigned char>& bytes, uint64_t qwValue, int iWidth) {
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
    AppendLe(file, 2, 2);
    AppendLe(file, 4, 2);
    AppendLe(file, 0, 8);
    AppendLe(file, 262144, 4);
    AppendLe(file, static_cast<uint64_t>(iLinkType), 4);
    uint32_t dwSecond = 1700000000;
    for (const std::vector<unsigned char>& packet : packets) {
        AppendLe(file, dwSecond++, 4);
        AppendLe(file, 123456789, 4);
        AppendLe(file, packet.size(), 4);
        AppendLe(file, packet.size(), 4);
        file.insert(file.end(), packet.begin(), packet.end());
    }
    return file;
}
