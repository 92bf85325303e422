/*
 * Computes the CRC a byte at a time through a 256-entry table, built on the first call and shared
 * by later ones.
 */
#include "tools/recordfile/Crc32.h"

#include <array>

namespace {

std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t dwValue = i;
        for (int iBit = 0; iBit < 8; ++iBit) {
            dwValue = (dwValue & 1u) != 0 ? 0xEDB88320u ^ (dwValue >> 1) : dwValue >> 1;
        }
        table[i] = dwValue;
    }
    return table;
}

} // namespace

uint32_t Crc32(const unsigned char* pbyData, size_t nLength, uint32_t dwCrc) {
    static const std::array<uint32_t, 256> kTable = MakeTable();
    // Undoes the inversion of the previous result, so a CRC can continue across pieces; a start of
    // 0 becomes all ones. Zero bytes return dwCrc unchanged.
    dwCrc = ~dwCrc;
    for (size_t i = 0; i < nLength; ++i) {
        dwCrc = kTable[(dwCrc ^ pbyData[i]) & 0xFFu] ^ (dwCrc >> 8);
    }
    return ~dwCrc;
}
