// The batcher: closing by count and by a late frame (strict, wrap-safe), refusal of other lengths, Reset.
#include "link/FrameQueue.h"
#include "tests/helpers/Frames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test starts with an empty queue that closes at 25 frames of 128 bytes, kind 0. Add passes
// the frame's true size; tests that need a false length or a null pointer call AddFrame directly.
class FrameQueueTest : public ::testing::Test {
protected:
    FrameQueueTest() { m_queue.SetUp(25, 128, 0); }

    bool Add(const Bytes& frame, DWORD dwTick) {
        return m_queue.AddFrame(frame.data(), static_cast<DWORD>(frame.size()), dwTick);
    }
    Bytes Contents() const { return Bytes(m_queue.Data(), m_queue.Data() + m_queue.Length()); }

    CFrameQueue m_queue;
};

// A payload of 96 bytes makes the 128-byte frame the queues here are set up for. The low byte of
// the serial fills the payload, so frames with different serials differ and a swap or an overwrite
// shows in the contents.
Bytes Frame(uint32_t dwSerial) {
    return MakeFrame(1, Bytes(96, static_cast<unsigned char>(dwSerial)), dwSerial);
}

} // namespace

TEST(FrameQueueDefaults, NotSetUpUntilTold) {
    CFrameQueue queue;
    EXPECT_EQ(0u, queue.Count());
    EXPECT_EQ(0u, queue.FirstTick());
    EXPECT_EQ(0u, queue.FrameSize());
    EXPECT_EQ(-1, queue.Kind());
    EXPECT_EQ(0u, queue.Length());
    EXPECT_FALSE(queue.IsClosed());
    const Bytes frame = Frame(1);
    EXPECT_FALSE(queue.AddFrame(frame.data(), 128, 0)); // frame size 0 accepts no frame

    // The frames block holds 131,072 bytes from the start: 1,024 frames of 128 never move it.
    queue.SetUp(1024, 128, 1);
    EXPECT_EQ(1, queue.Kind());
    ASSERT_TRUE(queue.AddFrame(frame.data(), 128, 0));
    // Taken after the first frame is in, so the loop starts at 1 and adds the other 1,023. An
    // equal pointer afterwards shows that the block did not move.
    const unsigned char* pbyBlock = queue.Data();
    for (int i = 1; i < 1024; ++i) {
        ASSERT_TRUE(queue.AddFrame(frame.data(), 128, 0));
    }
    EXPECT_EQ(pbyBlock, queue.Data());
    EXPECT_EQ(131072u, queue.Length());
    EXPECT_TRUE(queue.IsClosed());
}

TEST_F(FrameQueueTest, TwentyFiveFramesTenMillisecondsApartCloseOnTheLast) {
    Bytes expected;
    for (uint32_t i = 0; i < 25; ++i) {
        const Bytes frame = Frame(i);
        expected.insert(expected.end(), frame.begin(), frame.end());
        ASSERT_TRUE(Add(frame, 1000 + 10 * i));
        // The last tick is 1240, only 240 ms after the first, so the age limit plays no part and
        // the count alone closes the batch.
        EXPECT_EQ(i == 24, m_queue.IsClosed()) << "after frame " << i + 1;
    }
    EXPECT_EQ(25u, m_queue.Count());
    EXPECT_EQ(3200u, m_queue.Length());
    EXPECT_EQ(1000u, m_queue.FirstTick());
    EXPECT_EQ(expected, Contents()); // back to back, in arrival order
}

TEST_F(FrameQueueTest, ALateSecondFrameClosesTheBatch) {
    // The age is the unsigned difference of the ticks, which stays right across the wrap:
    // 0x00000100 - 0xFFFFFF00 is 0x200, or 512 ms, and 0x000002E9 - 0xFFFFFF00 is 0x3E9, or 1,001
    // ms. Comparing the ticks themselves would get these rows wrong.
    const struct {
        const char* legend;
        DWORD dwFirst, dwSecond;
        bool bClosed;
    } cases[] = {
        {"exactly the age limit stays open", 5000, 6000, false},
        {"one millisecond more closes", 5000, 6001, true},
        {"across the wrap, 512 ms, stays open", 0xFFFFFF00u, 0x00000100u, false},
        {"across the wrap, 1,001 ms, closes", 0xFFFFFF00u, 0x000002E9u, true},
        {"same tick", 7, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        // The rows share the fixture's queue, so each must drop the batch of the row before it.
        m_queue.Reset();
        ASSERT_TRUE(Add(Frame(1), c.dwFirst));
        EXPECT_FALSE(m_queue.IsClosed()); // a first frame is never late
        ASSERT_TRUE(Add(Frame(2), c.dwSecond));
        EXPECT_EQ(c.bClosed, m_queue.IsClosed());
        EXPECT_EQ(2u, m_queue.Count()); // the late frame belongs to the batch
        EXPECT_EQ(256u, m_queue.Length());
        EXPECT_EQ(c.dwFirst, m_queue.FirstTick());
    }
}

TEST_F(FrameQueueTest, OtherLengthsAreRefusedWithoutAChange) {
    const Bytes frame = Frame(1);
    const Bytes longer = MakeFrame(1, Bytes(97, 0));
    // On an empty batch a refused frame must not become the first one.
    EXPECT_FALSE(m_queue.AddFrame(frame.data(), 127, 500));
    EXPECT_EQ(0u, m_queue.Count());
    // Still 0 and not 500: the refused frame left no tick behind from which a later age would be
    // measured.
    EXPECT_EQ(0u, m_queue.FirstTick());
    ASSERT_TRUE(Add(frame, 1000));
    ASSERT_TRUE(Add(frame, 1010));
    const Bytes before = Contents();
    // The same refusals on a batch in progress: a length too short, one too long, and a null
    // pointer with the right length. Count, first tick and bytes must all stay as they were.
    EXPECT_FALSE(m_queue.AddFrame(frame.data(), 127, 1020));
    EXPECT_FALSE(Add(longer, 1030));
    EXPECT_FALSE(m_queue.AddFrame(nullptr, 128, 1040));
    EXPECT_EQ(2u, m_queue.Count());
    EXPECT_EQ(1000u, m_queue.FirstTick());
    EXPECT_EQ(before, Contents());
    EXPECT_FALSE(m_queue.IsClosed());
}

TEST_F(FrameQueueTest, ResetStartsANewBatchAndKeepsTheSetUp) {
    for (uint32_t i = 0; i < 25; ++i) {
        // Ticks 100 to 124 keep the batch young, so it closes by count.
        ASSERT_TRUE(Add(Frame(i), 100 + i));
    }
    ASSERT_TRUE(m_queue.IsClosed());
    const unsigned char* pbyBlock = m_queue.Data();
    m_queue.Reset();
    EXPECT_FALSE(m_queue.IsClosed());
    EXPECT_EQ(0u, m_queue.Count());
    EXPECT_EQ(0u, m_queue.FirstTick());
    EXPECT_EQ(0u, m_queue.Length());
    EXPECT_EQ(128u, m_queue.FrameSize());
    EXPECT_EQ(0, m_queue.Kind());
    // Reset empties the batch but keeps its block, so the next batch needs no new one.
    EXPECT_EQ(pbyBlock, m_queue.Data());

    const Bytes next = Frame(77);
    ASSERT_TRUE(Add(next, 7777));
    EXPECT_EQ(7777u, m_queue.FirstTick());
    EXPECT_EQ(1u, m_queue.Count());
    EXPECT_EQ(next, Contents());
    // The age is measured from the new first frame, not the old one.
    ASSERT_TRUE(Add(next, 8777));
    // 8777 - 7777 is exactly 1,000 ms, which is still open. Measured from the old first tick, 100,
    // it would be 8,677 ms and the batch would close.
    EXPECT_FALSE(m_queue.IsClosed());
}

TEST(FrameQueueLimits, TheCountLimitClosesOnItsFrame) {
    const Bytes frame = Frame(1);
    // With a limit of 1 the very first frame closes the batch, though a first frame can never be
    // late.
    for (DWORD dwLimit : {1u, 5u}) {
        SCOPED_TRACE("count limit " + std::to_string(dwLimit));
        CFrameQueue queue;
        queue.SetUp(dwLimit, 128, 1);
        for (DWORD i = 1; i <= dwLimit; ++i) {
            // Ticks advance by 1 ms, at most 4 ms in a batch, so only the count can close it.
            ASSERT_TRUE(queue.AddFrame(frame.data(), 128, 2000 + i));
            EXPECT_EQ(i == dwLimit, queue.IsClosed()) << "after frame " << i;
        }
        EXPECT_EQ(dwLimit, queue.Count());
    }
}
