// The one byte-order helper: every width both ways, at an odd address, with the bytes spelled out.
#include "link/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct SByteOrderCase {
    const char* legend;
    uint64_t qwValue;
    unsigned char abyBytes[8]; // little-endian, least significant first
};

// The distinct bytes would show a swapped order, and the set high bits a byte that is
// sign-extended while the value is put together.
const SByteOrderCase kCases[] = {
    {"zero", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"one in the lowest byte", 1, {1, 0, 0, 0, 0, 0, 0, 0}},
    {"distinct bytes", 0x0807060504030201ull, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"high bits set in every byte", 0xF0E0D0C0B0A09080ull, {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0}},
    {"all ones", ~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

} // namespace

// The narrower widths use the low end of the same value: for 0x0807060504030201 the 16-bit load
// must give 0x0201, and the 16-bit store must write 1, 2.
TEST(ByteOrderTest, ReadsAndWritesEveryWidthLittleEndianAtAnyAlignment) {
    for (const SByteOrderCase& c : kCases) {
        SCOPED_TRACE(c.legend);
        unsigned char abyBuffer[1 + 8 + 1];
        unsigned char* pbyAt = abyBuffer + 1; // odd address: no aligned access is assumed
        std::memcpy(pbyAt, c.abyBytes, 8);
        EXPECT_EQ(static_cast<uint16_t>(c.qwValue), LoadLe16(pbyAt));
        EXPECT_EQ(static_cast<uint32_t>(c.qwValue), LoadLe32(pbyAt));
        EXPECT_EQ(c.qwValue, LoadLe64(pbyAt));

        for (int width : {2, 4, 8}) {
            // Refilled for each width, so that bytes left by the load checks or by the previous
            // width cannot pass for a correct store. The byte behind the field moves with the
            // width: index 3 of the buffer for width 2, index 9, its last, for width 8.
            std::memset(abyBuffer, 0x5A, sizeof(abyBuffer));
            if (width == 2) {
                StoreLe16(pbyAt, static_cast<uint32_t>(c.qwValue));
            } else if (width == 4) {
                StoreLe32(pbyAt, static_cast<uint32_t>(c.qwValue));
            } else {
                StoreLe64(pbyAt, c.qwValue);
            }
            EXPECT_EQ(0, std::memcmp(pbyAt, c.abyBytes, static_cast<size_t>(width))) << "width " << width;
            EXPECT_EQ(0x5A, abyBuffer[0]) << "width " << width << " wrote before its field";
            EXPECT_EQ(0x5A, pbyAt[width]) << "width " << width << " wrote past its field";
        }
    }
}

// Of 0x12345678 only 0x5678 is stored, as 0x78, 0x56; the upper half is dropped.
TEST(ByteOrderTest, A16BitStoreKeepsOnlyTheLowBits) {
    unsigned char aby[2];
    StoreLe16(aby, 0x12345678u);
    EXPECT_EQ(0x5678u, LoadLe16(aby));
}
