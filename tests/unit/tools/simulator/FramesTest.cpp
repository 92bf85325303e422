// The simulated vehicle's frames and its datagram generator.
#include "link/NetworkFrame.h"
#include "link/Parameters.h"
#include "tools/simulator/VehicleFrames.h"
#include "tools/simulator/VehicleModel.h"
#include "tools/simulator/VehicleSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace vehicle;

namespace {

typedef std::vector<unsigned char> Bytes;

// Read back byte by byte, not through the generator's own accessors.
uint32_t U32At(const Bytes& bytes, size_t nOffset) {
    // at() throws when a datagram is too short, which fails the test instead of reading past its
    // end. Low byte first, the bytes 04 03 02 01 give 0x01020304. Each byte is widened before its
    // shift, because a promoted int shifted by 24 could run into the sign bit.
    return static_cast<uint32_t>(bytes.at(nOffset)) | static_cast<uint32_t>(bytes.at(nOffset + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(nOffset + 2)) << 16 |
           static_cast<uint32_t>(bytes.at(nOffset + 3)) << 24;
}

float SingleAt(const Bytes& bytes, size_t nOffset) {
    const uint32_t uBits = U32At(bytes, nOffset);
    float fValue;
    // Copying the bits keeps the value exact and avoids reading an integer through a float
    // pointer.
    std::memcpy(&fValue, &uBits, sizeof(fValue));
    return fValue;
}

double DoubleAt(const Bytes& bytes, size_t nOffset) {
    // The high half is at the higher offset. It must be widened to 64 bits before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    const uint64_t qwBits = static_cast<uint64_t>(U32At(bytes, nOffset + 4)) << 32 | U32At(bytes, nOffset);
    double dValue;
    std::memcpy(&dValue, &qwBits, sizeof(dValue));
    return dValue;
}

// The verdict the module reaches: stored checksum against the sum over bytes 32..end.
bool SumMatches(const Bytes& frame) {
    // The length test comes first, so the checksum at bytes 26 to 29 is read only when it exists.
    // A datagram under 32 bytes simply does not match.
    return frame.size() >= 32 && U32At(frame, 26) == FrameChecksum(frame.data() + 32, frame.size() - 32);
}

// Builds a new simulator on each call, so equal options start from the same state and a second
// call does not continue the first. Datagram n lands at index n, and its kind is appended to
// pKinds if the caller passed one.
std::vector<Bytes> Generate(const SimulatorOptions& options, int iCount,
                            std::vector<DatagramKind>* pKinds = nullptr) {
    CVehicleSimulator simulator(options);
    std::vector<Bytes> datagrams(static_cast<size_t>(iCount));
    for (Bytes& datagram : datagrams) {
        const DatagramKind kind = simulator.Next(datagram);
        if (pKinds != nullptr) {
            pKinds->push_back(kind);
        }
    }
    return datagrams;
}

} // namespace

// Zero bytes add to the sum, so it depends on the length as well as on the content. A 128-byte
// frame of zeros is therefore invalid: it stores 0 while its 96 payload bytes sum to 12771.
TEST(VehicleChecksum, MatchesKnownSums) {
    const Bytes zeros96(96, 0);
    const unsigned char abc[] = {'a', 'b', 'c'};
    const unsigned char zero = 0;
    EXPECT_EQ(0u, FrameChecksum(nullptr, 0)) << "empty payload";
    EXPECT_EQ(217u, FrameChecksum(&zero, 1)) << "one zero byte";
    EXPECT_EQ(413u, FrameChecksum(abc, 3)) << "abc";
    EXPECT_EQ(12771u, FrameChecksum(zeros96.data(), zeros96.size()))
        << "the payload of an all-zero 128-byte frame";
}

TEST(VehicleChecksum, ValidityFollowsPayloadNotHeader) {
    FrameHeader header;
    VehicleValues values;
    values.fSpeedKmh = 50;
    Bytes frame;
    BuildKind1Frame(frame, header, values);
    ASSERT_TRUE(IsValidFrame(frame.data(), frame.size()));

    Bytes payloadChanged = frame;
    // Byte 100 lies in the summed part, which starts at byte 32, so one flipped bit there must
    // break the match.
    payloadChanged[100] ^= 0x40;
    EXPECT_FALSE(IsValidFrame(payloadChanged.data(), payloadChanged.size()));
    Bytes headerChanged = frame;
    // Bytes 0 and 31 are the ends of the header. Both lie outside the stored checksum (26 to 29)
    // and outside the payload, so changing them goes unnoticed by design of the sum.
    headerChanged[0] ^= 0xFF;
    headerChanged[31] ^= 0xFF;
    EXPECT_TRUE(IsValidFrame(headerChanged.data(), headerChanged.size()));

    // With exactly 32 bytes the payload is empty and sums to 0, which equals the stored 0. One
    // byte less and there is no full header to judge.
    const Bytes empty(32, 0);
    EXPECT_TRUE(IsValidFrame(empty.data(), empty.size())) << "32 bytes, checksum 0";
    EXPECT_FALSE(IsValidFrame(empty.data(), 31)) << "shorter than a header";
    // The pointer must be checked before the claimed 128 bytes are touched.
    EXPECT_FALSE(IsValidFrame(nullptr, 128));
}

TEST(VehicleFrames, Kind1CarriesHeaderAndValuesAtTheirOffsets) {
    FrameHeader header;
    // The four bytes of this number differ, so a swapped byte order would show; the datagram
    // number below is chosen the same way.
    header.dwSequence = 0x01020304;
    header.dwKind = 1;
    header.dwTimeMs = 123456;
    header.dwDatagram = 0xA0B0C0D0;
    VehicleValues values;
    // The float values here can be held exactly in binary, so they are compared with EXPECT_EQ and
    // need no tolerance.
    values.fSpeedKmh = 87.5f;
    values.dOdometerKm = 12345.678901;
    values.fHeadingDeg = 271.25f;
    values.fCoolantC = 88.5f;
    values.fEngineRpm = 2600;
    values.fOutsideC = -40; // not a kind-1 value: must not appear
    Bytes frame;
    BuildKind1Frame(frame, header, values);

    ASSERT_EQ(128u, frame.size());
    EXPECT_EQ(0x01020304u, U32At(frame, 0));
    EXPECT_EQ("VLNR", std::string(frame.begin() + 4, frame.begin() + 8));
    EXPECT_EQ(1u, U32At(frame, 8));
    EXPECT_EQ(123456u, U32At(frame, 12));
    EXPECT_EQ(0xA0B0C0D0u, U32At(frame, 16));
    EXPECT_EQ(0, frame[20]) << "fault code";
    EXPECT_EQ(1, frame[21]) << "layout version";
    EXPECT_EQ(0xF4u, U32At(frame, 32));
    EXPECT_EQ(87.5f, SingleAt(frame, 52));
    EXPECT_EQ(12345.678901, DoubleAt(frame, 64));
    EXPECT_EQ(271.25f, SingleAt(frame, 72));
    EXPECT_EQ(88.5f, SingleAt(frame, 76));
    EXPECT_EQ(2600.0f, SingleAt(frame, 80));
    EXPECT_TRUE(SumMatches(frame));
    // Everything else is zero: reserved header bytes and the unread payload.
    for (size_t i = 0; i < frame.size(); ++i) {
        // The ranges are the header fields (0 to 21), the checksum (26 to 29), the first payload
        // word (32 to 35), the speed (52 to 55), and the odometer, heading, coolant and engine
        // speed side by side (64 to 83). A newly written field must be added here. A stray outside
        // temperature of -40 would show up as a nonzero byte elsewhere.
        const bool bField = i < 22 || (i >= 26 && i < 30) || (i >= 32 && i < 36) || (i >= 52 && i < 56) ||
                            (i >= 64 && i < 84);
        if (!bField) {
            EXPECT_EQ(0, frame[i]) << "byte " << i;
        }
    }
}

TEST(VehicleFrames, Kind2CarriesOneFlaggedValue) {
    FrameHeader header;
    header.dwSequence = 7;
    header.dwKind = 2;
    VehicleValues values;
    values.fSpeedKmh = 99; // not a kind-2 value
    // A negative value that a float holds exactly, so the sign bit is tested too and equality can
    // be strict.
    values.fOutsideC = -12.75f;
    Bytes frame;
    BuildKind2Frame(frame, header, values);

    ASSERT_EQ(128u, frame.size());
    EXPECT_EQ(7u, U32At(frame, 0));
    EXPECT_EQ(2u, U32At(frame, 8));
    EXPECT_EQ(0x01, frame[32]);
    EXPECT_EQ(-12.75f, SingleAt(frame, 36));
    EXPECT_TRUE(SumMatches(frame));
    // Only byte 32 and the float at 36 to 39 may be set. Starting at 33 also proves that the flag
    // does not spill into the three bytes after it.
    for (size_t i = 33; i < frame.size(); ++i) {
        if (i < 36 || i >= 40) {
            EXPECT_EQ(0, frame[i]) << "byte " << i;
        }
    }
}

TEST(VehicleSimulator, NumbersEachKindAndMixesThemByPattern) {
    SimulatorOptions options;
    options.dRate = 100;
    std::vector<DatagramKind> kinds;
    const std::vector<Bytes> datagrams = Generate(options, 60, &kinds);

    // Indexed by the frame's kind, 1 or 2; slot 0 stays unused.
    uint32_t dwNext[3] = {0, 0, 0};
    for (size_t n = 0; n < datagrams.size(); ++n) {
        const Bytes& frame = datagrams[n];
        // The options leave the mix at its default, so n = 5, 11, 17 and so on are kind 2. Sixty
        // datagrams make ten full rounds, hence the 50 and 10 checked after the loop.
        const uint32_t dwKind = (n % 6 == 5) ? 2 : 1; // five kind-1 frames, then one kind-2
        ASSERT_EQ(128u, frame.size());
        EXPECT_TRUE(SumMatches(frame)) << "datagram " << n;
        EXPECT_EQ(dwKind, U32At(frame, 8)) << "datagram " << n;
        EXPECT_EQ(dwKind == 1 ? DatagramKind::Kind1 : DatagramKind::Kind2, kinds[n]);
        // Each kind has a count of its own from 0: datagram 5 is number 0 of kind 2, and datagram
        // 6 is number 5 of kind 1.
        EXPECT_EQ(dwNext[dwKind]++, U32At(frame, 0)) << "datagram " << n;
        // Unlike the sequence at byte 0, this number runs on across both kinds.
        EXPECT_EQ(n, U32At(frame, 16));
        // At 100 per second the datagrams are 10 ms apart, so the last one, n = 59, carries 590.
        EXPECT_EQ(n * 10, U32At(frame, 12)) << "vehicle time at 100 per second";
    }
    EXPECT_EQ(50u, dwNext[1]);
    EXPECT_EQ(10u, dwNext[2]);

    // Zero means no kind-2 frames at all, so it must not be used as a divisor or read as "every
    // one".
    options.dwKind2Every = 0;
    for (const Bytes& frame : Generate(options, 30)) {
        EXPECT_EQ(1u, U32At(frame, 8)) << "kind 2 switched off";
    }
}

TEST(VehicleSimulator, SeedRepeatsTheRun) {
    SimulatorOptions options;
    options.dwSeed = 42;
    options.faults.dBadChecksum = 0.1;
    options.faults.dWrongLength = 0.1;
    options.faults.dGarbage = 0.1;
    options.faults.dEmpty = 0.05;
    // Faults are switched on so that the random choices behind them are compared as well: with
    // four rates above zero, equal output means equal draws in equal order, byte for byte.
    const std::vector<Bytes> first = Generate(options, 500);
    EXPECT_EQ(first, Generate(options, 500));
    options.dwSeed = 43;
    EXPECT_NE(first, Generate(options, 500));
}

TEST(VehicleSimulator, EachFaultIsWhatItPromises) {
    // One row per fault, its rate set to 1 so that every datagram shows it.
    struct Row {
        const char* pszLegend;
        // A pointer to the member lets each row name the one rate it raises, while the others keep
        // their defaults.
        double FaultRates::*pdRate;
        DatagramKind kind;
    };
    const Row rows[] = {
        {"bad checksum: a 128-byte frame whose sum is off", &FaultRates::dBadChecksum,
         DatagramKind::BadChecksum},
        {"wrong length: a summed kind-1 frame, not 128 bytes", &FaultRates::dWrongLength,
         DatagramKind::WrongLength},
        {"unknown kind: a summed 128-byte frame of kind 3", &FaultRates::dUnknownKind,
         DatagramKind::UnknownKind},
        {"garbage: 1..200 bytes that are no valid frame", &FaultRates::dGarbage, DatagramKind::Garbage},
        {"empty: no bytes at all", &FaultRates::dEmpty, DatagramKind::Empty},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        SimulatorOptions options;
        options.dwSeed = 9;
        options.faults.*row.pdRate = 1;
        std::vector<DatagramKind> kinds;
        const std::vector<Bytes> datagrams = Generate(options, 300, &kinds);
        bool bShort = false;
        bool bLong = false;
        for (size_t n = 0; n < datagrams.size(); ++n) {
            const Bytes& d = datagrams[n];
            // Stops at the first wrong kind, because the switch below goes by the row and would
            // judge the datagram by the wrong rules.
            ASSERT_EQ(row.kind, kinds[n]);
            switch (row.kind) {
            case DatagramKind::BadChecksum:
                ASSERT_EQ(128u, d.size());
                EXPECT_FALSE(SumMatches(d));
                // With a fault in every datagram the pattern stays at its first step, so all 300
                // are kind 1; otherwise every sixth would be kind 2.
                EXPECT_EQ(1u, U32At(d, 8)) << "faults do not advance the kind pattern";
                // Byte 20 tells the receiver which fault was made: 1 for a bad checksum, 2 for a
                // wrong length, 3 for an unknown kind, and 0 in a good frame.
                EXPECT_EQ(1, d[20]);
                break;
            case DatagramKind::WrongLength:
                // Even a truncated frame keeps its full 32-byte header, so the sum and the header
                // fields can still be read from it.
                ASSERT_GE(d.size(), 32u);
                ASSERT_LE(d.size(), 256u);
                EXPECT_NE(128u, d.size());
                EXPECT_TRUE(SumMatches(d));
                EXPECT_EQ(1u, U32At(d, 8));
                EXPECT_EQ(2, d[20]);
                bShort = bShort || d.size() < 128;
                bLong = bLong || d.size() > 128;
                break;
            case DatagramKind::UnknownKind:
                ASSERT_EQ(128u, d.size());
                EXPECT_TRUE(SumMatches(d));
                EXPECT_EQ(3u, U32At(d, 8));
                EXPECT_EQ(3, d[20]);
                break;
            case DatagramKind::Garbage:
                ASSERT_GE(d.size(), 1u);
                ASSERT_LE(d.size(), 200u);
                // Garbage may be shorter than a header; SumMatches then returns false without
                // reading it, so every length can be checked the same way.
                EXPECT_FALSE(SumMatches(d));
                break;
            default:
                EXPECT_TRUE(d.empty());
                break;
            }
            // Garbage and empty datagrams have no header that could hold a number. For the others
            // the row's fault is the only stream, so its count equals n.
            if (row.kind != DatagramKind::Garbage && row.kind != DatagramKind::Empty) {
                EXPECT_EQ(n, U32At(d, 0)) << "a fault's own stream is numbered too";
            }
        }
        if (row.kind == DatagramKind::WrongLength) {
            // One datagram can be only short or long, so both directions are collected over the
            // whole run and checked here.
            EXPECT_TRUE(bShort && bLong) << "both truncated and extended frames occur";
        }
    }
}

TEST(VehicleSimulator, FaultsLeaveTheValidStreamsWhole) {
    SimulatorOptions options;
    options.dwSeed = 1234;
    options.faults = {0.05, 0.05, 0.05, 0.05, 0.05};
    std::vector<DatagramKind> kinds;
    const std::vector<Bytes> datagrams = Generate(options, 3000, &kinds);

    int iCounts[kDatagramKinds] = {};
    uint32_t dwNext[3] = {0, 0, 0};
    int iKind1InRow = 0;
    for (size_t n = 0; n < datagrams.size(); ++n) {
        ++iCounts[static_cast<int>(kinds[n])];
        // Faulty datagrams are passed over without touching the counters below. If one used up a
        // sequence number or a place in the pattern, the next good frame would give it away.
        if (kinds[n] != DatagramKind::Kind1 && kinds[n] != DatagramKind::Kind2) {
            continue;
        }
        const Bytes& frame = datagrams[n];
        const uint32_t dwKind = U32At(frame, 8);
        ASSERT_TRUE(SumMatches(frame));
        ASSERT_EQ(0, frame[20]);
        EXPECT_EQ(dwNext[dwKind]++, U32At(frame, 0)) << "datagram " << n;
        // This holds in both directions: a kind-2 frame comes after exactly five kind-1 frames,
        // and after five nothing else may follow, however many faults lie between them.
        EXPECT_EQ(dwKind == 2, iKind1InRow == 5) << "datagram " << n;
        iKind1InRow = dwKind == 2 ? 0 : iKind1InRow + 1;
    }
    // Each fault is drawn with probability 0.05: 150 expected of 3000.
    for (int i = static_cast<int>(DatagramKind::BadChecksum); i < kDatagramKinds; ++i) {
        EXPECT_GT(iCounts[i], 75) << DatagramKindName(static_cast<DatagramKind>(i));
        EXPECT_LT(iCounts[i], 300) << DatagramKindName(static_cast<DatagramKind>(i));
    }
}

TEST(VehicleSimulator, ModuleReadsWhatTheSimulatorMeant) {
    // The module's own frame view and parameter extraction judge every kind of datagram the generator
    // makes: the two sides are written apart, so this is where a misread offset would show.
    SimulatorOptions options;
    options.dwSeed = 77;
    options.faults = {0.1, 0.1, 0.1, 0.1, 0.1};
    CVehicleSimulator simulator(options);
    Bytes datagram;
    int iValid = 0;
    for (int n = 0; n < 2000; ++n) {
        const DatagramKind kind = simulator.Next(datagram);
        const VehicleValues& values = simulator.Values();
        // An empty vector may return any pointer from data(), so null is passed explicitly to test
        // the view on null with length 0.
        const CNetworkFrame frame(datagram.empty() ? nullptr : datagram.data(),
                                  static_cast<DWORD>(datagram.size()));
        // IsValid judges the checksum alone. Frames of a wrong length or an unknown kind carry a
        // correct sum and pass, so they have to be turned away later by other checks.
        const bool bValid = kind == DatagramKind::Kind1 || kind == DatagramKind::Kind2 ||
                            kind == DatagramKind::WrongLength || kind == DatagramKind::UnknownKind;
        ASSERT_EQ(bValid, frame.IsValid()) << DatagramKindName(kind) << " at " << n;
        if (kind != DatagramKind::Kind1 && kind != DatagramKind::Kind2) {
            continue;
        }
        ++iValid;
        ASSERT_EQ(kind == DatagramKind::Kind1 ? 1u : 2u, frame.Kind());
        std::vector<tagCRITICALPARAMENTRY> entries;
        CollectParameters(frame, static_cast<DWORD>(datagram.size()), 500, entries);
        if (kind == DatagramKind::Kind2) {
            ASSERT_EQ(1u, entries.size());
            EXPECT_EQ(0, entries[0].nType);
            // Widening a float to double loses nothing, so the value must come through the frame
            // bit for bit.
            EXPECT_EQ(static_cast<double>(values.fOutsideC), entries[0].dValue);
            continue;
        }
        ASSERT_EQ(5u, entries.size());
        // The entries are expected in ascending type order, and the loop compares them by
        // position. The floats are widened to double here, as they are for the kind-2 value.
        const struct {
            int iType;
            double dValue;
        } wanted[] = {{1, values.fSpeedKmh},
                      {2, values.dOdometerKm},
                      {4, values.fEngineRpm},
                      {6, values.fCoolantC},
                      {7, values.fHeadingDeg}};
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(wanted[i].iType, entries[i].nType);
            EXPECT_EQ(wanted[i].dValue, entries[i].dValue) << "type " << wanted[i].iType;
        }
    }
    // Five faults at 0.1 each leave about half of the 2000 datagrams good, some 1000. The lower
    // limit makes sure that the checks in the loop really ran.
    EXPECT_GT(iValid, 800);
}

TEST(VehicleModel, DrivesSmoothlyAndPlausibly) {
    CVehicleModel model(5);
    const double dStep = 0.1;
    // A copy, so that each step compares two separate states and not the model with itself.
    VehicleValues previous = model.Values();
    EXPECT_LT(previous.fSpeedKmh, 1) << "pulls away from standstill";
    const double dOdometerStart = previous.dOdometerKm;
    double dDistance = 0;
    // Both start beyond any speed the model may reach, so the first step replaces them.
    float fSpeedLow = 1e9f;
    float fSpeedHigh = -1e9f;
    for (int i = 1; i <= 6000; ++i) { // ten minutes
        // AdvanceTo takes the time since the start, not a step. Multiplying keeps rounding errors
        // from adding up over 6000 calls.
        model.AdvanceTo(i * dStep);
        const VehicleValues& values = model.Values();
        ASSERT_GE(values.fSpeedKmh, 0);
        ASSERT_LE(values.fSpeedKmh, 160);
        // 1.5 km/h in a tenth of a second is 15 km/h per second, roughly 4.2 m/s², the sharpest
        // change allowed.
        ASSERT_LT(std::fabs(values.fSpeedKmh - previous.fSpeedKmh), 1.5f) << "at " << i * dStep << " s";
        ASSERT_GE(values.dOdometerKm, previous.dOdometerKm);
        ASSERT_GE(values.fHeadingDeg, 0);
        ASSERT_LT(values.fHeadingDeg, 360);
        const float fTurn = std::fabs(values.fHeadingDeg - previous.fHeadingDeg);
        // The heading wraps at 360, so the shorter way round counts: from 359.5 to 0.5 the plain
        // difference is 359, but the turn is 360 - 359 = 1 degree.
        ASSERT_LT(std::min(fTurn, 360 - fTurn), 2.0f) << "at " << i * dStep << " s";
        ASSERT_GE(values.fEngineRpm, 600);
        ASSERT_LE(values.fEngineRpm, 6000);
        ASSERT_GE(values.fCoolantC, previous.fCoolantC) << "the engine only warms up";
        ASSERT_LT(std::fabs(values.fOutsideC - previous.fOutsideC), 0.05f);
        // Mean speed over the step times its seconds, divided by 3600, gives kilometres: a steady
        // 72 km/h adds 72 * 0.1 / 3600 = 0.002 km.
        dDistance += (values.fSpeedKmh + previous.fSpeedKmh) / 2 * dStep / 3600;
        fSpeedLow = std::min(fSpeedLow, values.fSpeedKmh);
        fSpeedHigh = std::max(fSpeedHigh, values.fSpeedKmh);
        previous = values;
    }
    EXPECT_GT(fSpeedHigh - fSpeedLow, 20) << "the speed varies";
    // One percent of the distance is allowed, because averaging the two ends of a step only
    // approximates the speed in between.
    EXPECT_NEAR(dDistance, previous.dOdometerKm - dOdometerStart, dDistance * 0.01)
        << "odometer follows speed";
    EXPECT_GT(previous.fCoolantC, 70) << "warm after ten minutes";
}
