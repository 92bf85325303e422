// Little-endian reads and writes of 16, 32 and 64 bits, byte by byte, so that frames, records and host
// structures come out the same whatever the machine's byte order and alignment. The one place for them.
#pragma once

#include <cstdint>

inline uint16_t LoadLe16(const unsigned char* pbyAt) {
    return static_cast<uint16_t>(pbyAt[0] | (pbyAt[1] << 8));
}

inline uint32_t LoadLe32(const unsigned char* pbyAt) {
    return static_cast<uint32_t>(pbyAt[0]) | (static_cast<uint32_t>(pbyAt[1]) << 8) |
           (static_cast<uint32_t>(pbyAt[2]) << 16) | (static_cast<uint32_t>(pbyAt[3]) << 24);
}

inline uint64_t LoadLe64(const unsigned char* pbyAt) {
    return static_cast<uint64_t>(LoadLe32(pbyAt)) | (static_cast<uint64_t>(LoadLe32(pbyAt + 4)) << 32);
}

inline void StoreLe16(unsigned char* pbyAt, uint32_t dwValue) {
    pbyAt[0] = static_cast<unsigned char>(dwValue & 0xFFu);
    pbyAt[1] = static_cast<unsigned char>((dwValue >> 8) & 0xFFu);
}

inline void StoreLe32(unsigned char* pbyAt, uint32_t dwValue) {
    StoreLe16(pbyAt, dwValue);
    StoreLe16(pbyAt + 2, dwValue >> 16);
}

inline void StoreLe64(unsigned char* pbyAt, uint64_t qwValue) {
    StoreLe32(pbyAt, static_cast<uint32_t>(qwValue & 0xFFFFFFFFu));
    StoreLe32(pbyAt + 4, static_cast<uint32_t>(qwValue >> 32));
}
