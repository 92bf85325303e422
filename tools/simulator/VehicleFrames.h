// The simulated vehicle's frames on the wire: layout, checksum, header and the two frame kinds. Written as
// a peer of the module: it shares no code with link/.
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

} // namespace vehicle
