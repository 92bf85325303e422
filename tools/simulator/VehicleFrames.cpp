#include "tools/simulator/VehicleFrames.h"
#include "link/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vehicle {

namespace {

const double kTwoPi = 6.283185307179586;
const DWORD kStartKey = 55665;
const DWORD kKeyFactor = 52845;
const DWORD kKeyAddend = 22719;

// A number in [0, 1) from one raw mt19937 output, whose sequence the standard fixes exactly.
double Unit(std::mt19937& random) {
    return static_cast<double>(static_cast<DWORD>(random())) / 4294967296.0;
}

double Between(std::mt19937& random, double dLow, double dHigh) {
    return dLow + (dHigh - dLow) * Unit(random);
}

int StreamOf(DatagramKind kind) {
    return static_cast<int>(kind);
}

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
    return "?";
}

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

void SealFrame(std::vector<unsigned char>& frame) {
    StoreLe32(frame.data() + kChecksumOffset,
              FrameChecksum(frame.data() + kHeaderLength, frame.size() - kHeaderLength));
}

bool IsValidFrame(const unsigned char* pbyData, size_t nLength) {
    if (pbyData == nullptr || nLength < kHeaderLength) {
        return false;
    }
    return LoadLe32(pbyData + kChecksumOffset) ==
           FrameChecksum(pbyData + kHeaderLength, nLength - kHeaderLength);
}

void WriteHeader(unsigned char* pbyFrame, const FrameHeader& header) {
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

// ---- the drive
// ---------------------------------------------------------------------------------------------

CVehicleModel::CVehicleModel(DWORD dwSeed) : m_dSeconds(0) {
    // Its own generator, so that the drive does not depend on how many faults a run draws.
    std::mt19937 random(static_cast<std::mt19937::result_type>(dwSeed ^ 0x5EEDF00Du));
    m_speed[0] = {35, Between(random, 150, 300), Between(random, 0, kTwoPi)};
    m_speed[1] = {15, Between(random, 40, 80), Between(random, 0, kTwoPi)};
    m_speed[2] = {5, Between(random, 8, 15), Between(random, 0, kTwoPi)};
    m_yaw = {Between(random, 3, 8), Between(random, 60, 180), Between(random, 0, kTwoPi)};
    m_engine = {150, Between(random, 20, 40), Between(random, 0, kTwoPi)};
    m_outside = {2.5, Between(random, 900, 1800), Between(random, 0, kTwoPi)};
    m_dOutsideBase = Between(random, 0, 25);
    m_dStartCoolant = m_dOutsideBase + Between(random, 0, 5);
    m_values.dOdometerKm = Between(random, 10000, 90000);
    m_values.fHeadingDeg = static_cast<float>(Between(random, 0, 360));
    Update();
}

double CVehicleModel::Sample(const Wave& wave, double dSeconds) {
    return wave.dAmplitude * std::sin(kTwoPi * dSeconds / wave.dPeriod + wave.dPhase);
}

double CVehicleModel::SpeedAt(double dSeconds) const {
    double dSpeed = 55;
    for (const Wave& wave : m_speed) {
        dSpeed += Sample(wave, dSeconds);
    }
    // Pulls away from standstill over the first seconds instead of starting at cruising speed.
    const double dRamp = 1 - std::exp(-dSeconds / 8);
    return std::max(0.0, dSpeed) * dRamp;
}

void CVehicleModel::AdvanceTo(double dSeconds) {
    if (!(dSeconds > m_dSeconds)) {
        return;
    }
    const double dStep = dSeconds - m_dSeconds;
    const double dSpeedBefore = SpeedAt(m_dSeconds);
    const double dSpeedAfter = SpeedAt(dSeconds);
    m_values.dOdometerKm += (dSpeedBefore + dSpeedAfter) / 2 * dStep / 3600;
    // No turning at standstill: the yaw rate scales with speed up to 20 km/h.
    const double dYawBefore = Sample(m_yaw, m_dSeconds) * std::min(1.0, dSpeedBefore / 20);
    const double dYawAfter = Sample(m_yaw, dSeconds) * std::min(1.0, dSpeedAfter / 20);
    double dHeading = m_values.fHeadingDeg + (dYawBefore + dYawAfter) / 2 * dStep;
    dHeading = std::fmod(dHeading, 360.0);
    if (dHeading < 0) {
        dHeading += 360;
    }
    m_values.fHeadingDeg = static_cast<float>(dHeading);
    if (m_values.fHeadingDeg >= 360.0f) {
        m_values.fHeadingDeg = 0; // a heading just below 360 can round up to it in single precision
    }
    m_dSeconds = dSeconds;
    Update();
}

void CVehicleModel::Update() {
    const double dSpeed = SpeedAt(m_dSeconds);
    m_values.fSpeedKmh = static_cast<float>(dSpeed);
    m_values.fEngineRpm = static_cast<float>(800 + 24 * dSpeed + Sample(m_engine, m_dSeconds));
    m_values.fCoolantC = static_cast<float>(90 - (90 - m_dStartCoolant) * std::exp(-m_dSeconds / 240));
    m_values.fOutsideC = static_cast<float>(m_dOutsideBase + Sample(m_outside, m_dSeconds));
}

// ---- the generator
// -----------------------------------------------------------------------------------------

CVehicleSimulator::CVehicleSimulator(const SimulatorOptions& options)
    : m_options(options), m_random(static_cast<std::mt19937::result_type>(options.dwSeed)),
      m_model(options.dwSeed), m_qwProduced(0), m_dwKind1InRow(0), m_dwSequence{} {}

double CVehicleSimulator::Uniform() {
    return Unit(m_random);
}

DWORD CVehicleSimulator::Below(DWORD dwBound) {
    return static_cast<DWORD>((static_cast<uint64_t>(static_cast<DWORD>(m_random())) * dwBound) >> 32);
}

DatagramKind CVehicleSimulator::DrawFault() {
    const FaultRates& rates = m_options.faults;
    const double dDraw = Uniform();
    double dBound = 0;
    const std::pair<double, DatagramKind> faults[] = {{rates.dBadChecksum, DatagramKind::BadChecksum},
                                                      {rates.dWrongLength, DatagramKind::WrongLength},
                                                      {rates.dUnknownKind, DatagramKind::UnknownKind},
                                                      {rates.dGarbage, DatagramKind::Garbage},
                                                      {rates.dEmpty, DatagramKind::Empty}};
    for (const auto& fault : faults) {
        dBound += fault.first;
        if (dDraw < dBound) {
            return fault.second;
        }
    }
    return DatagramKind::Kind1; // no fault: the kind pattern decides between 1 and 2
}

FrameHeader CVehicleSimulator::Header(DWORD dwKind, unsigned char byFault, DWORD& dwSequence) const {
    FrameHeader header;
    header.dwSequence = dwSequence++;
    header.dwKind = dwKind;
    header.dwTimeMs = static_cast<DWORD>(
        static_cast<uint64_t>(static_cast<double>(m_qwProduced) * 1000.0 / m_options.dRate));
    header.dwDatagram = static_cast<DWORD>(m_qwProduced);
    header.byFault = byFault;
    return header;
}

DatagramKind CVehicleSimulator::Next(std::vector<unsigned char>& datagram) {
    m_model.AdvanceTo(static_cast<double>(m_qwProduced) / m_options.dRate);
    const VehicleValues& values = m_model.Values();
    const bool bKind2Due = m_options.dwKind2Every != 0 && m_dwKind1InRow >= m_options.dwKind2Every;
    DatagramKind kind = DrawFault();
    switch (kind) {
    case DatagramKind::Kind1:
    case DatagramKind::Kind2:
        if (bKind2Due) {
            kind = DatagramKind::Kind2;
            BuildKind2Frame(datagram, Header(2, kFaultNone, m_dwSequence[StreamOf(kind)]), values);
            m_dwKind1InRow = 0;
        } else {
            BuildKind1Frame(datagram, Header(1, kFaultNone, m_dwSequence[StreamOf(kind)]), values);
            ++m_dwKind1InRow;
        }
        break;
    case DatagramKind::BadChecksum: {
        const FrameHeader header = Header(bKind2Due ? 2 : 1, kFaultBadChecksum, m_dwSequence[StreamOf(kind)]);
        if (bKind2Due) {
            BuildKind2Frame(datagram, header, values);
        } else {
            BuildKind1Frame(datagram, header, values);
        }
        // Any change but zero: the sum is off by 1 .. 2^32-1.
        const DWORD dwOff = 1 + Below(0xFFFFFFFFu);
        StoreLe32(datagram.data() + kChecksumOffset, LoadLe32(datagram.data() + kChecksumOffset) + dwOff);
        break;
    }
    case DatagramKind::WrongLength: {
        BuildKind1Frame(datagram, Header(1, kFaultWrongLength, m_dwSequence[StreamOf(kind)]), values);
        const bool bTruncate = Below(2) == 0;
        const size_t nLength = bTruncate ? kHeaderLength + Below(kFrameLength - kHeaderLength)
                                         : kFrameLength + 1 + Below(kMaxDatagram - kFrameLength);
        const size_t nOld = datagram.size();
        datagram.resize(nLength);
        for (size_t i = nOld; i < nLength; ++i) {
            datagram[i] = static_cast<unsigned char>(Below(256));
        }
        SealFrame(datagram);
        break;
    }
    case DatagramKind::UnknownKind:
        BuildKind1Frame(datagram, Header(3, kFaultUnknownKind, m_dwSequence[StreamOf(kind)]), values);
        break;
    case DatagramKind::Garbage: {
        datagram.resize(1 + Below(kMaxGarbage));
        for (unsigned char& byValue : datagram) {
            byValue = static_cast<unsigned char>(Below(256));
        }
        // Garbage promises an invalid datagram; a chance match of the checksum is broken.
        if (IsValidFrame(datagram.data(), datagram.size())) {
            datagram[kChecksumOffset] ^= 0x01;
        }
        break;
    }
    case DatagramKind::Empty:
        datagram.clear();
        break;
    }
    ++m_qwProduced;
    return kind;
}

} // namespace vehicle
