// Vehicle frames and Kovra records for tests, built from their byte layout alone: nothing here calls the
// module's own frame or record code, so a test that compares against these catches a fault in either.
#pragma once

#include "support/Brennik.h"

#include <cstddef>
#include <cstdint>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// Little-endian field access on a byte vector.
void PutU16(Bytes& bytes, size_t nOffset, uint16_t wValue);
void PutU32(Bytes& bytes, size_t nOffset, uint32_t dwValue);
void PutF32(Bytes& bytes, size_t nOffset, float fValue);
void PutF64(Bytes& bytes, size_t nOffset, double dValue);
uint32_t GetU32(const Bytes& bytes, size_t nOffset);

// The payload checksum, written straight from the eexec enciphering rule (start key 55665, c1 52845,
// c2 22719): the sum of the enciphered bytes.
uint32_t ReferenceChecksum(const unsigned char* pbyPayload, size_t nLength);
// Writes the checksum of bytes 32.. into bytes 26..29 (the frame must be at least 32 bytes long).
void SealFrame(Bytes& frame);

// A 32-byte header (kind at 8, serial at 0..3, the rest zero) followed by the payload, sealed.
Bytes MakeFrame(uint32_t dwKind, const Bytes& payload, uint32_t dwSerial = 0);

// The values a kind-1 frame carries, named by the parameter type code they become.
struct Kind1Values {
    float fType1 = 0.0f; // at 52
    double dType2 = 0.0; // at 64
    float fType4 = 0.0f; // at 80
    float fType6 = 0.0f; // at 76
    float fType7 = 0.0f; // at 72
};
// A sealed kind-1 frame of nLength bytes (the 128-byte layout cut to that length, then sealed).
Bytes MakeKind1Frame(uint32_t dwMask, const Kind1Values& values, size_t nLength = 128, uint32_t dwSerial = 0);
// A sealed kind-2 frame: byte 32 holds the flags, the single at 36 the value.
Bytes MakeKind2Frame(unsigned char byFlags, float fValue, size_t nLength = 128, uint32_t dwSerial = 0);

// The record time as the 12 bytes a record holds at 20..31, from a zeroed structure that the support
// library fills.
inline Bytes KovraTimeBytes(uint32_t dwTick) {
    tagTIMEKOVRA time{};
    CSystemTime::TimeStampToKovraTime(dwTick, &time);
    // The structure has no padding and every target is little-endian: its memory is its record form.
    static_assert(sizeof(time) == 12, "12 record bytes");
    const unsigned char* pbyTime = reinterpret_cast<const unsigned char*>(&time);
    return Bytes(pbyTime, pbyTime + sizeof(time));
}

// The whole record for a batch of equal-length frames with the given first tick and batcher kind (0 for
// kind-1 frames, 1 for kind-2), with the given 12 time bytes.
Bytes ExpectedRecord(const std::vector<Bytes>& frames, uint32_t dwFirstTick, int32_t iBatcherKind,
                     const Bytes& timeBytes);
inline Bytes ExpectedRecord(const std::vector<Bytes>& frames, uint32_t dwFirstTick, int32_t iBatcherKind) {
    return ExpectedRecord(frames, dwFirstTick, iBatcherKind, KovraTimeBytes(dwFirstTick));
}
