// The Kovra record, compared whole against one built from its layout in the test, and the output buffer's
// growth as records are built in it.
#include "link/KovraRecord.h"
#include "tests/helpers/FailingAllocation.h"
#include "tests/helpers/Frames.h"

#include <gtest/gtest.h>

namespace {

struct SBatch {
    std::vector<Bytes> frames;
    DWORD dwFirstTick;
};

// Fills the queue with frames of the given kind, ticks from dwFirstTick in steps of dwStep, until it
// closes; distinct payloads so that a frame out of place shows.
SBatch Fill(CFrameQueue& queue, uint32_t dwKind, DWORD dwFirstTick, DWORD dwStep) {
    SBatch batch{{}, dwFirstTick};
    for (uint32_t i = 0; !queue.IsClosed(); ++i) {
        Bytes frame = dwKind == 1
                          ? MakeKind1Frame(0xF4, Kind1Values{1.0f + i, 2.0 * i, 3.0f, 4.0f, 5.0f}, 128, i)
                          : MakeKind2Frame(0x01, 0.5f * i, 128, i);
        frame[100] = static_cast<unsigned char>(0xC0 + i);
        SealFrame(frame);
        EXPECT_TRUE(queue.AddFrame(frame.data(), 128, dwFirstTick + i * dwStep));
        batch.frames.push_back(frame);
    }
    return batch;
}

Bytes Contents(const CByteBuffer& buffer) {
    return Bytes(buffer.Data(), buffer.Data() + buffer.Length());
}

Bytes Slice(const Bytes& bytes, size_t nOffset, size_t nLength) {
    return Bytes(bytes.begin() + nOffset, bytes.begin() + nOffset + nLength);
}

} // namespace

TEST(KovraRecordTest, RecordsMatchTheirLayoutByteForByte) {
    const struct {
        const char* legend;
        uint32_t dwFrameKind;
        DWORD dwLimit;
        int iBatcherKind;
        DWORD dwFirst;
        DWORD dwStep; // ms between frames
        size_t nSize;
        DWORD dwCount;
    } cases[] = {
        {"full kind-1 batch", 1, 25, 0, 123456, 10, 3308, 25},
        {"full kind-2 batch", 2, 5, 1, 223456, 10, 748, 5},
        {"kind-1 batch closed by a late second frame", 1, 25, 0, 323456, 1001, 364, 2},
        {"full kind-1 batch whose first tick is just before the wrap", 1, 25, 0, 0xFFFFFFF0u, 40, 3308, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        CFrameQueue queue;
        queue.SetUp(c.dwLimit, 128, c.iBatcherKind);
        const DWORD dwFirst = c.dwFirst;
        const SBatch batch = Fill(queue, c.dwFrameKind, dwFirst, c.dwStep);
        ASSERT_EQ(c.dwCount, queue.Count());

        CByteBuffer output(208);
        ASSERT_TRUE(AppendKovraRecord(output, queue));
        const Bytes record = Contents(output);
        ASSERT_EQ(c.nSize, record.size());
        EXPECT_EQ(ExpectedRecord(batch.frames, dwFirst, c.iBatcherKind), record);

        // The fixed parts, spelled out, so that a shared misreading of the layout shows as well.
        EXPECT_EQ((Bytes{0x02, 0x00, 0x44, 0x00, 0xFF, 0xFF, 0x00, 0x00}), Slice(record, 0, 8));
        EXPECT_EQ(c.nSize, GetU32(record, 8));
        EXPECT_EQ((Bytes{0x1C, 0x0C, 0x00, 0x00, 0x5C, 0x2B, 0x00, 0x00}), Slice(record, 32, 8));
        EXPECT_EQ(Bytes(16, 0xFF), Slice(record, 52, 16));
        EXPECT_EQ(dwFirst, GetU32(record, 72));
        EXPECT_EQ(c.dwCount, GetU32(record, 76));
        EXPECT_EQ(128u, GetU32(record, 80));
        EXPECT_EQ(static_cast<uint32_t>(c.iBatcherKind), GetU32(record, 84));
        EXPECT_EQ(Bytes(16, 0), Slice(record, 88, 16));
        EXPECT_EQ(batch.frames.front(), Slice(record, 104, 128));
        EXPECT_EQ(Bytes(4, 0), Slice(record, record.size() - 4, 4));
    }
}

TEST(KovraRecordTest, ANegativeBatcherKindIsWrittenAsASignedWord) {
    CFrameQueue queue;
    queue.SetUp(2, 128, -1);
    const SBatch batch = Fill(queue, 1, 50, 1);
    CByteBuffer output(208);
    ASSERT_TRUE(AppendKovraRecord(output, queue));
    EXPECT_EQ(ExpectedRecord(batch.frames, 50, -1), Contents(output));
    EXPECT_EQ(0xFFFFFFFFu, GetU32(Contents(output), 84));
}

TEST(KovraRecordTest, TheOutputBufferGrowsOnlyForTheFirstLargerRecord) {
    CFrameQueue kind1;
    kind1.SetUp(25, 128, 0);
    const SBatch batch1 = Fill(kind1, 1, 1000, 10);
    CFrameQueue kind2;
    kind2.SetUp(5, 128, 1);
    const SBatch batch2 = Fill(kind2, 2, 2000, 10);

    CByteBuffer output(208);
    ASSERT_TRUE(AppendKovraRecord(output, kind2)); // a kind-2 record first
    EXPECT_EQ(748u, output.Length());
    EXPECT_EQ(1488u, output.Capacity());
    output.Clear();
    ASSERT_TRUE(AppendKovraRecord(output, kind1));
    EXPECT_EQ(3308u, output.Length());
    EXPECT_EQ(6608u, output.Capacity());
    const unsigned char* pbyBlock = output.Data();
    output.Clear();
    ASSERT_TRUE(AppendKovraRecord(output, kind1));
    ASSERT_TRUE(AppendKovraRecord(output, kind2)); // after the first, even two records fit
    EXPECT_EQ(pbyBlock, output.Data());
    EXPECT_EQ(6608u, output.Capacity());

    // A record goes after what the buffer holds.
    Bytes both = ExpectedRecord(batch1.frames, 1000, 0);
    const Bytes second = ExpectedRecord(batch2.frames, 2000, 1);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(both, Contents(output));

    CByteBuffer fresh(208);
    ASSERT_TRUE(AppendKovraRecord(fresh, kind1)); // a kind-1 record first
    EXPECT_EQ(6608u, fresh.Capacity());
}

TEST(KovraRecordTest, AFailedAppendStopsTheRecord) {
    CFrameQueue queue;
    queue.SetUp(25, 128, 0);
    Fill(queue, 1, 1000, 10);
    CByteBuffer output(208);
    {
        // The frames need the buffer to grow to 6,608 bytes: that append fails, and nothing follows it.
        CFailingAllocation failing(6608);
        EXPECT_FALSE(AppendKovraRecord(output, queue));
        EXPECT_EQ(1u, failing.Refused());
    }
    EXPECT_EQ(104u, output.Length()); // the record frame and header, but no end word after the failure
    EXPECT_EQ(208u, output.Capacity());
}
