/*
 * Builds frames and records from fixed byte offsets, in little-endian order. The frame makers
 * write their fields and bring the buffer to its final length before they call SealFrame, because
 * the checksum covers everything after the 32-byte header. ExpectedRecord then puts finished
 * frames between a 104-byte prefix and four zero bytes. The Put and Get helpers go through at(),
 * so an offset past the end throws std::out_of_range.
 */
#include "tests/helpers/Frames.h"

#include <cstring>
#include <stdexcept>

void PutU16(Bytes& bytes, size_t nOffset, uint16_t wValue) {
    bytes.at(nOffset) = static_cast<unsigned char>(wValue & 0xFF);
    bytes.at(nOffset + 1) = static_cast<unsigned char>(wValue >> 8);
}

void PutU32(Bytes& bytes, size_t nOffset, uint32_t dwValue) {
    for (size_t i = 0; i < 4; ++i) {
        bytes.at(nOffset + i) = static_cast<unsigned char>((dwValue >> (8 * i)) & 0xFF);
    }
}

void PutF32(Bytes& bytes, size_t nOffset, float fValue) {
    uint32_t dwBits;
    std::memcpy(&dwBits, &fValue, sizeof(dwBits));
    PutU32(bytes, nOffset, dwBits);
}

void PutF64(Bytes& bytes, size_t nOffset, double dValue) {
    uint64_t qwBits;
    std::memcpy(&qwBits, &dValue, sizeof(qwBits));
    PutU32(bytes, nOffset, static_cast<uint32_t>(qwBits));
    PutU32(bytes, nOffset + 4, static_cast<uint32_t>(qwBits >> 32));
}

uint32_t GetU32(const Bytes& bytes, size_t nOffset) {
    uint32_t dwValue = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one: the bytes 78 56
    // 34 12 (hex) read as 0x12345678.
    for (size_t i = 4; i-- > 0;) {
        dwValue = (dwValue << 8) | bytes.at(nOffset + i);
    }
    return dwValue;
}

// Each enciphered byte feeds the next key, so the sum depends on the order of the bytes as well as
// on their values. A single zero byte gives 0 ^ (55665 >> 8) = 217, and an empty payload gives 0.
uint32_t ReferenceChecksum(const unsigned char* pbyPayload, size_t nLength) {
    uint16_t r = 55665;
    const uint16_t c1 = 52845;
    const uint16_t c2 = 22719;
    uint32_t dwSum = 0;
    for (size_t i = 0; i < nLength; ++i) {
        const unsigned char cipher = static_cast<unsigned char>(pbyPayload[i] ^ (r >> 8));
        dwSum += cipher;
        // The cast makes the arithmetic unsigned: the product can reach 65790 * 52845, about 3.48
        // billion, which fits 32 bits unsigned but not signed. The key keeps the low 16 bits.
        r = static_cast<uint16_t>((static_cast<uint32_t>(cipher) + r) * c1 + c2);
    }
    return dwSum;
}

void SealFrame(Bytes& frame) {
    if (frame.size() < 32) {
        throw std::invalid_argument("a frame has a 32-byte header");
    }
    PutU32(frame, 26, ReferenceChecksum(frame.data() + 32, frame.size() - 32));
}

Bytes MakeFrame(uint32_t dwKind, const Bytes& payload, uint32_t dwSerial) {
    Bytes frame(32, 0);
    PutU32(frame, 0, dwSerial);
    PutU32(frame, 8, dwKind);
    frame.insert(frame.end(), payload.begin(), payload.end());
    SealFrame(frame);
    return frame;
}

Bytes MakeKind1Frame(uint32_t dwMask, const Kind1Values& values, size_t nLength, uint32_t dwSerial) {
    Bytes frame(128, 0);
    PutU32(frame, 0, dwSerial);
    PutU32(frame, 8, 1);
    PutU32(frame, 32, dwMask);
    PutF32(frame, 52, values.fType1);
    PutF64(frame, 64, values.dType2);
    PutF32(frame, 72, values.fType7);
    PutF32(frame, 76, values.fType6);
    PutF32(frame, 80, values.fType4);
    // The fields are written into the full 128 bytes first, so a short nLength cuts them off
    // instead of making a Put throw. A length below 32 is rejected by SealFrame.
    frame.resize(nLength, 0);
    SealFrame(frame);
    return frame;
}

Bytes MakeKind2Frame(unsigned char byFlags, float fValue, size_t nLength, uint32_t dwSerial) {
    Bytes frame(128, 0);
    PutU32(frame, 0, dwSerial);
    PutU32(frame, 8, 2);
    frame[32] = byFlags;
    PutF32(frame, 36, fValue);
    frame.resize(nLength, 0);
    SealFrame(frame);
    return frame;
}

Bytes ExpectedRecord(const std::vector<Bytes>& frames, uint32_t dwFirstTick, int32_t iBatcherKind,
                     const Bytes& timeBytes) {
    const uint32_t n = static_cast<uint32_t>(frames.size());
    // An empty batch still states a frame length of 128, with a count of 0.
    const uint32_t s = frames.empty() ? 128u : static_cast<uint32_t>(frames.front().size());
    for (const Bytes& frame : frames) {
        if (frame.size() != s) {
            throw std::invalid_argument("the frames of a batch have one length");
        }
    }
    if (timeBytes.size() != 12) {
        throw std::invalid_argument("the record time takes 12 bytes");
    }
    Bytes record(72 + 32, 0);
    // Record frame.
    PutU16(record, 0, 2);
    PutU16(record, 2, 68);
    PutU32(record, 4, 0x0000FFFFu);
    // This equals the size of the whole record: 104 bytes before the frames and 4 after them. Two
    // frames of 128 bytes give 256 + 108 = 364.
    PutU32(record, 8, n * s + 108);
    std::memcpy(record.data() + 20, timeBytes.data(), 12);
    PutU32(record, 32, 3100);
    PutU32(record, 36, 11100);
    for (size_t nOffset = 52; nOffset < 68; nOffset += 4) {
        PutU32(record, nOffset, 0xFFFFFFFFu);
    }
    // Record header.
    PutU32(record, 72, dwFirstTick);
    PutU32(record, 76, n);
    PutU32(record, 80, s);
    PutU32(record, 84, static_cast<uint32_t>(iBatcherKind));
    for (const Bytes& frame : frames) {
        record.insert(record.end(), frame.begin(), frame.end());
    }
    record.insert(record.end(), 4, 0);
    return record;
}
