// The values a valid frame yields for the host's parameter table: row order, exact widening, the double
// bit for bit, and fields that a short datagram cannot hold left out without a read past its end.
#include "link/Parameters.h"
#include "tests/helpers/Frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

const Kind1Values kValues{1.5f, -2.75, 4.25f, 6.5f, 7.125f};

std::vector<tagCRITICALPARAMENTRY> Collect(const Bytes& frame, DWORD dwTick = 4242) {
    const Bytes exact(frame.begin(), frame.end()); // a block of the datagram's size, for the sanitizer
    const CNetworkFrame view(exact.data(), static_cast<DWORD>(exact.size()));
    std::vector<tagCRITICALPARAMENTRY> entries;
    CollectParameters(view, static_cast<DWORD>(exact.size()), dwTick, entries);
    return entries;
}

std::vector<int> Types(const std::vector<tagCRITICALPARAMENTRY>& entries) {
    std::vector<int> types;
    for (const auto& entry : entries) {
        types.push_back(entry.nType);
    }
    return types;
}

uint64_t Bits(const double& dValue) {
    uint64_t qwBits;
    std::memcpy(&qwBits, &dValue, sizeof(qwBits));
    return qwBits;
}

double ValueOfType(int iType, const Kind1Values& values) {
    switch (iType) {
    case 1:
        return values.fType1;
    case 2:
        return values.dType2;
    case 4:
        return values.fType4;
    case 6:
        return values.fType6;
    default:
        return values.fType7;
    }
}

} // namespace

TEST(ParametersTest, TheMaskChoosesRowsInTableOrder) {
    const struct {
        const char* legend;
        uint32_t dwMask;
        std::vector<int> types;
    } cases[] = {
        {"0xF4: every row", 0xF4, {1, 2, 4, 6, 7}},
        {"0x0B: only bits that are not read", 0x0B, {}},
        {"0x20: bit 5 alone", 0x20, {7}},
        {"0x04: bit 2 alone", 0x04, {1}},
        {"0x90: bits 4 and 7", 0x90, {2, 4}},
        {"all 32 bits", 0xFFFFFFFFu, {1, 2, 4, 6, 7}},
        {"0xF4 in the high byte: the mask is little-endian", 0xF4000000u, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        const auto entries = Collect(MakeKind1Frame(c.dwMask, kValues), 9001);
        EXPECT_EQ(c.types, Types(entries));
        for (const auto& entry : entries) {
            EXPECT_EQ(9001u, entry.dwTick);
            EXPECT_EQ(ValueOfType(entry.nType, kValues), entry.dValue) << "type " << entry.nType;
        }
    }
}

TEST(ParametersTest, SinglesWidenExactly) {
    const float cases[] = {1.5f,
                           0.1f, // not 0.1 as a double: the widened single
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::infinity()};
    for (float fValue : cases) {
        Kind1Values values;
        values.fType1 = fValue;
        const auto entries = Collect(MakeKind1Frame(0x04, values));
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(1, entries[0].nType);
        EXPECT_EQ(Bits(static_cast<double>(fValue)), Bits(entries[0].dValue)) << fValue;
    }
    Kind1Values nan;
    nan.fType7 = std::numeric_limits<float>::quiet_NaN();
    const auto entries = Collect(MakeKind1Frame(0x20, nan));
    ASSERT_EQ(1u, entries.size());
    EXPECT_TRUE(std::isnan(entries[0].dValue));
}

TEST(ParametersTest, TheDoubleArrivesBitForBit) {
    const uint64_t patterns[] = {
        0x7FF0000000000001ull, // signalling NaN
        0xFFF4000000000123ull, // negative signalling NaN with a payload
        0x7FF8DEADBEEF0001ull, // quiet NaN with a payload
        0x8000000000000000ull, // negative zero
        0x0000000000000001ull, // smallest subnormal
        0x400921FB54442D18ull, // pi
    };
    for (uint64_t qwPattern : patterns) {
        Bytes frame = MakeKind1Frame(0x10, kValues);
        for (int i = 0; i < 8; ++i) {
            frame[64 + i] = static_cast<unsigned char>(qwPattern >> (8 * i));
        }
        SealFrame(frame);
        const auto entries = Collect(frame);
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(2, entries[0].nType);
        EXPECT_EQ(qwPattern, Bits(entries[0].dValue)) << std::hex << qwPattern;
    }
}

TEST(ParametersTest, KindTwoReadsBitZeroOfByte32) {
    const struct {
        const char* legend;
        unsigned char byFlags;
        size_t nEntries;
    } cases[] = {
        {"0x01", 0x01, 1},
        {"0xFE: every other bit", 0xFE, 0},
        {"0xFF", 0xFF, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        const auto entries = Collect(MakeKind2Frame(c.byFlags, -3.5f), 77);
        ASSERT_EQ(c.nEntries, entries.size());
        if (c.nEntries == 1) {
            EXPECT_EQ(0, entries[0].nType);
            EXPECT_EQ(77u, entries[0].dwTick);
            EXPECT_EQ(-3.5, entries[0].dValue);
        }
    }
}

TEST(ParametersTest, TheListHoldsTheLatestFrameOnlyAndKeepsItsRoom) {
    std::vector<tagCRITICALPARAMENTRY> entries;
    entries.reserve(24);
    const tagCRITICALPARAMENTRY* pRoom = entries.data();
    const Bytes first = MakeKind1Frame(0xF4, kValues);
    const Bytes second = MakeKind2Frame(0x01, 9.0f);
    const Bytes third = MakeFrame(3, Bytes(96, 0xFF)); // the bytes would be a full mask for kind 1
    Bytes invalid = MakeKind1Frame(0xF4, kValues);
    invalid[27] ^= 0x01;

    CollectParameters(CNetworkFrame(first.data(), 128), 128, 1, entries);
    EXPECT_EQ(5u, entries.size());
    CollectParameters(CNetworkFrame(second.data(), 128), 128, 2, entries);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(0, entries[0].nType);
    EXPECT_EQ(2u, entries[0].dwTick);
    CollectParameters(CNetworkFrame(third.data(), 128), 128, 3, entries);
    EXPECT_TRUE(entries.empty());
    CollectParameters(CNetworkFrame(first.data(), 128), 128, 4, entries);
    CollectParameters(CNetworkFrame(invalid.data(), 128), 128, 5, entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(pRoom, entries.data());
    EXPECT_EQ(24u, entries.capacity());
}

TEST(ParametersTest, AShortFrameLosesOnlyTheFieldsItCannotHold) {
    // Every mask bit that is read is set; the legend names what the length still holds.
    const struct {
        size_t nLength;
        std::vector<int> types;
    } kind1[] = {
        {32, {}},              // no mask
        {35, {}},              // a mask cut short
        {36, {}},              // mask only
        {55, {}},              // the single at 52 one byte short
        {56, {1}},             // up to the single at 52
        {63, {1}},             //
        {71, {1}},             // the double at 64 one byte short
        {72, {1, 2}},          // up to the double
        {75, {1, 2}},          //
        {76, {1, 2, 7}},       // up to the single at 72
        {80, {1, 2, 6, 7}},    // up to the single at 76
        {83, {1, 2, 6, 7}},    // the single at 80 one byte short
        {84, {1, 2, 4, 6, 7}}, // every field
    };
    for (const auto& c : kind1) {
        SCOPED_TRACE("kind 1, " + std::to_string(c.nLength) + " bytes");
        EXPECT_EQ(c.types, Types(Collect(MakeKind1Frame(0xF4, kValues, c.nLength))));
    }
    const struct {
        size_t nLength;
        size_t nEntries;
    } kind2[] = {
        {32, 0}, // no flag byte
        {36, 0}, // the flag but no value
        {39, 0}, // the value one byte short
        {40, 1}, // every field
    };
    for (const auto& c : kind2) {
        SCOPED_TRACE("kind 2, " + std::to_string(c.nLength) + " bytes");
        EXPECT_EQ(c.nEntries, Collect(MakeKind2Frame(0x01, 1.0f, c.nLength)).size());
    }
}
