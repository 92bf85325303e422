// The simulated vehicle's frames: layout, checksum, a smoothly moving vehicle and a generator of datagrams
// with optional faults. Written as a peer of the module: it shares no code with link/.
//
// Frame header (32 bytes, little-endian, the module reads only the kind and the checksum):
//   0..3    u32   sequence number within the frame's stream, from 0. The streams are: valid kind-1 frames,
//                 valid kind-2 frames, and one stream per frame-shaped fault (bad checksum, wrong length,
//                 unknown kind). The valid streams have no gaps at the sender, so a gap at a receiver is a
//                 lost (or dropped) frame.
//   4..7    "VLNR" magic
//   8..11   u32   kind: 1, 2, or 3 for the unknown-kind fault
//   12..15  u32   vehicle time in ms since the run's start (datagram number x 1000 / rate)
//   16..19  u32   datagram number: position among all datagrams of the run, valid and faulty, from 0
//   20      u8    fault code: 0 valid, 1 bad checksum, 2 wrong length, 3 unknown kind
//   21      u8    header layout version, 1
//   22..25  zero
//   26..29  u32   checksum over bytes 32 to the end (eexec key schedule, sum of the enciphered bytes)
//   30..31  zero
//
// Kind-1 payload (frame offsets; presence mask 0xF4, every other byte zero):
//   32  u32     presence mask, bits 2, 4, 5, 6, 7
//   52  single  type 1: vehicle speed, km/h
//   64  double  type 2: odometer, km
//   72  single  type 7: heading, degrees clockwise from north, 0 <= h < 360
//   76  single  type 6: coolant temperature, degrees C
//   80  single  type 4: engine speed, rpm
// Kind-2 payload:
//   32  u8      bit 0 set: the value below is present
//   36  single  type 0: outside air temperature, degrees C
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vehicle {

const DWORD kFrameLength = 128;
const DWORD kHeaderLength = 32;
const DWORD kSequenceOffset = 0;
const DWORD kMagicOffset = 4;
const DWORD kKindOffset = 8;
const DWORD kTimeOffset = 12;
const DWORD kDatagramOffset = 16;
const DWORD kFaultOffset = 20;
const DWORD kVersionOffset = 21;
const DWORD kChecksumOffset = 26;
const unsigned char kMagic[4] = {'V', 'L', 'N', 'R'};
const unsigned char kHeaderVersion = 1;

const DWORD kMaskOffset = 32;
const DWORD kSpeedOffset = 52;
const DWORD kOdometerOffset = 64;
const DWORD kHeadingOffset = 72;
const DWORD kCoolantOffset = 76;
const DWORD kEngineOffset = 80;
const DWORD kKind1Mask = 0xF4;
const DWORD kPresenceOffset = 32;
const DWORD kOutsideOffset = 36;

// The largest datagram the generator makes (an extended wrong-length frame), and garbage's longest.
const DWORD kMaxDatagram = 256;
const DWORD kMaxGarbage = 200;

// What one datagram of a run is. The fault codes in byte 20 are those of the frame-shaped faults.
enum class DatagramKind { Kind1, Kind2, BadChecksum, WrongLength, UnknownKind, Garbage, Empty };
const int kDatagramKinds = 7;
const char* DatagramKindName(DatagramKind kind);

enum FaultCode : unsigned char {
    kFaultNone = 0,
    kFaultBadChecksum = 1,
    kFaultWrongLength = 2,
    kFaultUnknownKind = 3
};

// Little-endian access, independent of the host's byte order.
void PutSingle(unsigned char* pbyAt, float fValue);
float GetSingle(const unsigned char* pbyAt);
void PutDouble(unsigned char* pbyAt, double dValue);
double GetDouble(const unsigned char* pbyAt);

// The sum of the payload's bytes enciphered with the eexec key schedule (start key 55665).
DWORD FrameChecksum(const unsigned char* pbyPayload, size_t nLength);
// Writes the checksum of bytes 32..end into bytes 26..29. The frame must be at least 32 bytes long.
void SealFrame(std::vector<unsigned char>& frame);
// What the module would say: at least 32 bytes and the stored checksum matches.
bool IsValidFrame(const unsigned char* pbyData, size_t nLength);

struct FrameHeader {
    DWORD dwSequence = 0;
    DWORD dwKind = 1;
    DWORD dwTimeMs = 0;
    DWORD dwDatagram = 0;
    unsigned char byFault = kFaultNone;
};

// The values of one moment of the drive.
struct VehicleValues {
    float fSpeedKmh = 0;
    double dOdometerKm = 0;
    float fHeadingDeg = 0;
    float fCoolantC = 0;
    float fEngineRpm = 0;
    float fOutsideC = 0;
};

// Fills the 32 header bytes; leaves the checksum to SealFrame.
void WriteHeader(unsigned char* pbyFrame, const FrameHeader& header);
// 128-byte sealed frames.
void BuildKind1Frame(std::vector<unsigned char>& frame, const FrameHeader& header,
                     const VehicleValues& values);
void BuildKind2Frame(std::vector<unsigned char>& frame, const FrameHeader& header,
                     const VehicleValues& values);

// A drive that moves smoothly with time: speed from a sum of slow waves, the odometer and the heading
// integrated from speed and yaw rate, the engine following the speed, the coolant warming up. The seed
// chooses the drive; the same seed and the same steps give the same values. Between platforms the values
// may differ in their last bits, since the maths libraries round sin and exp differently.
class CVehicleModel {
public:
    explicit CVehicleModel(DWORD dwSeed);
    // Moves the drive to dSeconds since its start; a time before the current one is ignored.
    void AdvanceTo(double dSeconds);
    const VehicleValues& Values() const { return m_values; }

private:
    struct Wave {
        double dAmplitude;
        double dPeriod;
        double dPhase;
    };
    static double Sample(const Wave& wave, double dSeconds);
    double SpeedAt(double dSeconds) const;
    void Update();

    double m_dSeconds;
    double m_dStartCoolant;
    double m_dOutsideBase;
    Wave m_speed[3];
    Wave m_yaw;
    Wave m_engine;
    Wave m_outside;
    VehicleValues m_values;
};

// Per-datagram probabilities of each fault, each 0..1, together at most 1.
struct FaultRates {
    double dBadChecksum = 0;
    double dWrongLength = 0;
    double dUnknownKind = 0;
    double dGarbage = 0;
    double dEmpty = 0;
};

struct SimulatorOptions {
    DWORD dwSeed = 1;
    double dRate = 100;     // datagrams per second: the vehicle clock advances 1/rate per datagram
    DWORD dwKind2Every = 5; // a kind-2 frame after this many kind-1 frames; 0 sends kind 1 only
    FaultRates faults;
};

// Makes the datagrams of a run, one per call. The faults and the garbage are drawn from one mt19937
// seeded with the seed, mapped to numbers without the standard distributions, so that a seed gives the
// same kinds, faults, lengths and garbage with every standard library and platform. A fault takes the
// place of a datagram: it does not advance the kind pattern or the valid streams' sequence numbers.
class CVehicleSimulator {
public:
    explicit CVehicleSimulator(const SimulatorOptions& options);
    DatagramKind Next(std::vector<unsigned char>& datagram);
    // Datagrams made so far.
    uint64_t Produced() const { return m_qwProduced; }
    const VehicleValues& Values() const { return m_model.Values(); }

private:
    double Uniform();
    DWORD Below(DWORD dwBound);
    DatagramKind DrawFault();
    FrameHeader Header(DWORD dwKind, unsigned char byFault, DWORD& dwSequence) const;

    SimulatorOptions m_options;
    std::mt19937 m_random;
    CVehicleModel m_model;
    uint64_t m_qwProduced;
    DWORD m_dwKind1InRow; // kind-1 frames since the last kind-2 frame
    DWORD m_dwSequence[kDatagramKinds];
};

} // namespace vehicle
