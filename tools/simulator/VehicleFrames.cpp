/*
 * Builds and checks the simulated vehicle's frames as raw bytes. A builder zero-fills a
 * fixed-length buffer, writes the header, then the values at their offsets, and seals the frame
 * last, since the checksum covers the payload as it stands at that moment. IsValidFrame repeats
 * the same sum on the receiving side.
 */
#include "tools/simulator/VehicleFrames.h"
#include "link/ByteOrder.h"

#include <cstring>

namespace vehicle {

namespace {

const DWORD kStartKey = 55665;
const DWORD kKeyFactor = 52845;
const DWORD kKeyAddend = 22719;

} // namespace

const char* DatagramKindName(DatagramKind kind) {
    switch (kind) {
    case DatagramKind::Kind1:
        return "kind 1";
    case DatagramKind::Kind2:
        return "kind 2";
    case DatagramKind::BadChecksum:
        return "bad checksum";
    case DatagramKind::WrongLength:
        return "wrong length";
    case DatagramKind::UnknownKind:
        return "unknown kind";
    case DatagramKind::Garbage:
        return "garbage";
    case DatagramKind::Empty:
        return "empty";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Copies the bit pattern, not the number: 1.0f has the bits 0x3F800000 and is stored as 00 00 80
// 3F.
void PutSingle(unsigned char* pbyAt, float fValue) {
    static_assert(sizeof(float) == 4, "IEEE 754 single");
    uint32_t uBits = 0;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    StoreLe32(pbyAt, static_cast<DWORD>(uBits));
}

float GetSingle(const unsigned char* pbyAt) {
    const uint32_t uBits = static_cast<uint32_t>(LoadLe32(pbyAt));
    float fValue = 0;
    std::memcpy(&fValue, &uBits, sizeof(fValue));
    return fValue;
}

void PutDouble(unsigned char* pbyAt, double dValue) {
    static_assert(sizeof(double) == 8, "IEEE 754 double");
    uint64_t qwBits = 0;
    std::memcpy(&qwBits, &dValue, sizeof(qwBits));
    StoreLe64(pbyAt, qwBits);
}

double GetDouble(const unsigned char* pbyAt) {
    const uint64_t qwBits = LoadLe64(pbyAt);
    double dValue = 0;
    std::memcpy(&dValue, &qwBits, sizeof(dValue));
    return dValue;
}

// Each enciphered byte feeds the next key, which makes the sum depend on the order of the bytes
// and not just on their values. Zeros count too: the start key 55665 is 0xD971, so a first zero
// byte enciphers to 0xD9 = 217; the key becomes 54849 (0xD641), and a second zero byte adds 214,
// for a sum of 431.
DWORD FrameChecksum(const unsigned char* pbyPayload, size_t nLength) {
    DWORD dwKey = kStartKey;
    DWORD dwSum = 0;
    for (size_t i = 0; i < nLength; ++i) {
        const DWORD dwCipher = (pbyPayload[i] ^ (dwKey >> 8)) & 0xFFu;
        dwSum += dwCipher;
        dwKey = ((dwCipher + dwKey) * kKeyFactor + kKeyAddend) & 0xFFFFu;
    }
    return dwSum;
}

// Header bytes are outside the sum, so changing one later needs no new seal, but changing a
// payload byte does.
void SealFrame(std::vector<unsigned char>& frame) {
    StoreLe32(frame.data() + kChecksumOffset,
              FrameChecksum(frame.data() + kHeaderLength, frame.size() - kHeaderLength));
}

bool IsValidFrame(const unsigned char* pbyData, size_t nLength) {
    // The length is tested first because the unsigned subtraction below would wrap. Exactly 32
    // bytes pass here with an empty payload, whose sum is 0.
    if (pbyData == nullptr || nLength < kHeaderLength) {
        return false;
    }
    return LoadLe32(pbyData + kChecksumOffset) ==
           FrameChecksum(pbyData + kHeaderLength, nLength - kHeaderLength);
}

void WriteHeader(unsigned char* pbyFrame, const FrameHeader& header) {
    // Also clears the checksum field, so a header written after SealFrame would undo the seal.
    std::memset(pbyFrame, 0, kHeaderLength);
    StoreLe32(pbyFrame + kSequenceOffset, header.dwSequence);
    std::memcpy(pbyFrame + kMagicOffset, kMagic, sizeof(kMagic));
    StoreLe32(pbyFrame + kKindOffset, header.dwKind);
    StoreLe32(pbyFrame + kTimeOffset, header.dwTimeMs);
    StoreLe32(pbyFrame + kDatagramOffset, header.dwDatagram);
    pbyFrame[kFaultOffset] = header.byFault;
    pbyFrame[kVersionOffset] = kHeaderVersion;
}

void BuildKind1Frame(std::vector<unsigned char>& frame, const FrameHeader& header,
                     const VehicleValues& values) {
    // Drops whatever the reused buffer held, so bytes not written below are zero.
    frame.assign(kFrameLength, 0);
    unsigned char* pbyFrame = frame.data();
    WriteHeader(pbyFrame, header);
    StoreLe32(pbyFrame + kMaskOffset, kKind1Mask);
    PutSingle(pbyFrame + kSpeedOffset, values.fSpeedKmh);
    PutDouble(pbyFrame + kOdometerOffset, values.dOdometerKm);
    PutSingle(pbyFrame + kHeadingOffset, values.fHeadingDeg);
    PutSingle(pbyFrame + kCoolantOffset, values.fCoolantC);
    PutSingle(pbyFrame + kEngineOffset, values.fEngineRpm);
    SealFrame(frame);
}

void BuildKind2Frame(std::vector<unsigned char>& frame, const FrameHeader& header,
                     const VehicleValues& values) {
    frame.assign(kFrameLength, 0);
    unsigned char* pbyFrame = frame.data();
    WriteHeader(pbyFrame, header);
    pbyFrame[kPresenceOffset] = 0x01;
    PutSingle(pbyFrame + kOutsideOffset, values.fOutsideC);
    SealFrame(frame);
}

} // namespace vehicle
