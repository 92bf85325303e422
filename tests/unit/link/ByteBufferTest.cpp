// The growable buffer: twice-the-need growth, old bytes kept first, the block kept by Clear, and a failed
// growth that leaves everything as it was.
#include "link/ByteBuffer.h"
#include "tests/helpers/FailingAllocation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> Pattern(size_t nLength, unsigned char bySeed) {
    std::vector<unsigned char> bytes(nLength);
    for (size_t i = 0; i < nLength; ++i) {
        bytes[i] = static_cast<unsigned char>(bySeed + i * 7);
    }
    return bytes;
}

std::vector<unsigned char> Contents(const CByteBuffer& buffer) {
    return std::vector<unsigned char>(buffer.Data(), buffer.Data() + buffer.Length());
}

} // namespace

TEST(ByteBufferTest, GrowsToTwiceTheNeedWithTheOldBytesFirst) {
    CByteBuffer buffer(208);
    const auto head = Pattern(104, 1);
    const auto tail = Pattern(3200, 99);
    ASSERT_TRUE(buffer.Append(head.data(), 104));
    const unsigned char* pbyBefore = buffer.Data();
    ASSERT_TRUE(buffer.Append(tail.data(), 3200));
    EXPECT_EQ(6608u, buffer.Capacity());
    EXPECT_EQ(3304u, buffer.Length());
    auto expected = head;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(expected, Contents(buffer));

    // Filling up to the capacity exactly does not grow; one byte more does.
    const auto rest = Pattern(6608 - 3304, 5);
    const unsigned char* pbyGrown = buffer.Data();
    EXPECT_NE(pbyBefore, pbyGrown);
    ASSERT_TRUE(buffer.Append(rest.data(), static_cast<DWORD>(rest.size())));
    EXPECT_EQ(6608u, buffer.Capacity());
    EXPECT_EQ(pbyGrown, buffer.Data());
    const unsigned char byOne = 0xAB;
    ASSERT_TRUE(buffer.Append(&byOne, 1));
    EXPECT_EQ(2u * 6609u, buffer.Capacity());
    EXPECT_EQ(0xAB, buffer.Data()[6608]);
}

TEST(ByteBufferTest, ClearKeepsTheBlockAndZeroAppendsNothing) {
    CByteBuffer defaults;
    EXPECT_EQ(131072u, defaults.Capacity());
    EXPECT_EQ(0u, defaults.Length());

    CByteBuffer buffer(16);
    const auto bytes = Pattern(40, 3);
    ASSERT_TRUE(buffer.Append(bytes.data(), 40));
    const unsigned char* pbyBlock = buffer.Data();
    const DWORD dwCapacity = buffer.Capacity();
    buffer.Clear();
    EXPECT_EQ(0u, buffer.Length());
    EXPECT_EQ(dwCapacity, buffer.Capacity());
    EXPECT_EQ(pbyBlock, buffer.Data());

    EXPECT_TRUE(buffer.Append(nullptr, 0)); // not read at all
    EXPECT_EQ(0u, buffer.Length());
    ASSERT_TRUE(buffer.Append(bytes.data() + 10, 5));
    EXPECT_TRUE(buffer.Append(nullptr, 0));
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 10, bytes.begin() + 15), Contents(buffer));
    EXPECT_EQ(pbyBlock, buffer.Data());
}

TEST(ByteBufferTest, AFailedGrowthLeavesTheBufferAsItWas) {
    CByteBuffer buffer(208);
    const auto head = Pattern(104, 1);
    const auto tail = Pattern(3200, 99);
    ASSERT_TRUE(buffer.Append(head.data(), 104));
    const unsigned char* pbyBlock = buffer.Data();
    {
        CFailingAllocation failing(6608);
        EXPECT_FALSE(buffer.Append(tail.data(), 3200));
        EXPECT_EQ(1u, failing.Refused());
    }
    EXPECT_EQ(208u, buffer.Capacity());
    EXPECT_EQ(104u, buffer.Length());
    EXPECT_EQ(pbyBlock, buffer.Data());
    EXPECT_EQ(head, Contents(buffer));

    // A count whose total or doubled total has no 32-bit size is refused the same way, without a read.
    EXPECT_FALSE(buffer.Append(head.data(), 0xFFFFFFFFu));
    EXPECT_FALSE(buffer.Append(head.data(), 0x80000000u));
    EXPECT_EQ(104u, buffer.Length());
    EXPECT_EQ(208u, buffer.Capacity());

    // The same append goes through once memory can be had.
    ASSERT_TRUE(buffer.Append(tail.data(), 3200));
    EXPECT_EQ(6608u, buffer.Capacity());
    EXPECT_EQ(3304u, buffer.Length());
}
