// Reading records as the host tool does: how a batch closed, and the frames missing from the vehicle's
// numbered streams.
#include "tools/common/FrameSequence.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/NumberedFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

std::vector<long long> Join(std::initializer_list<std::vector<long long>> parts) {
    std::vector<long long> numbers;
    for (const std::vector<long long>& part : parts) {
        numbers.insert(numbers.end(), part.begin(), part.end());
    }
    return numbers;
}

struct Expected {
    uint64_t qwBefore;
    uint64_t qwInside;
    DWORD dwSteppedBack;
};

} // namespace

TEST(FrameSequence, CountsTheFramesMissingWithinAndAcrossRecords) {
    struct Case {
        const char* pszLegend;
        std::vector<std::vector<long long>> records; // the numbers of each record's frames, in order
        std::vector<Expected> expected; // per record: {missing before it, missing inside it, steps back}
    };
    const Case cases[] = {
        {"no gap", {Numbers(0, 25), Numbers(25, 25)}, {{0, 0, 0}, {0, 0, 0}}},
        {"gap inside a record", {Join({Numbers(0, 10), Numbers(12, 15)})}, {{0, 2, 0}}},
        {"gap across records", {Numbers(0, 25), Numbers(28, 25)}, {{0, 0, 0}, {3, 0, 0}}},
        {"gaps of both sorts at once",
         {Numbers(0, 25), Join({Numbers(26, 5), Numbers(40, 20)})},
         {{0, 0, 0}, {1, 9, 0}}},
        {"the first record may start anywhere: the host may join a running vehicle",
         {Numbers(5000, 5)},
         {{0, 0, 0}}},
        {"frames without VLNR say nothing",
         {Numbers(0, 5), {kUnnumbered, kUnnumbered}, Numbers(5, 5)},
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"unnumbered frames between numbered ones are skipped",
         {{0, 1, kUnnumbered, 2, kUnnumbered, 3}},
         {{0, 0, 0}}},
        {"the number wraps at 2^32", {Numbers(0xFFFFFFFDLL, 5), Numbers(2, 5)}, {{0, 0, 0}, {0, 0, 0}}},
        {"a gap over the wrap: 2^32 - 1 and 0 are lost",
         {Numbers(0xFFFFFFFDLL, 2), Numbers(1, 5)},
         {{0, 0, 0}, {2, 0, 0}}},
        {"a restarted vehicle starts the count afresh",
         {Numbers(900, 5), Numbers(0, 5), Numbers(7, 5)},
         {{0, 0, 0}, {0, 0, 1}, {2, 0, 0}}},
        {"a repeated frame is no gap", {{0, 1, 1, 2}}, {{0, 0, 1}}},
    };
    for (const Case& c : cases) {
        CFrameSequence sequence;
        ASSERT_EQ(c.records.size(), c.expected.size()) << c.pszLegend;
        for (size_t i = 0; i < c.records.size(); ++i) {
            const Bytes record = Record(0, c.records[i]);
            const CSequenceResult result = sequence.Add(record.data(), record.size());
            EXPECT_EQ(c.expected[i].qwBefore, result.m_qwMissingBefore) << c.pszLegend << ", record " << i;
            EXPECT_EQ(c.expected[i].qwInside, result.m_qwMissingInside) << c.pszLegend << ", record " << i;
            EXPECT_EQ(c.expected[i].dwSteppedBack, result.m_dwSteppedBack) << c.pszLegend << ", record " << i;
        }
    }
}

TEST(FrameSequence, NamesTheFirstAndLastNumberAndReadsNoFurtherThanTheRecordHolds) {
    CFrameSequence sequence;
    const Bytes record = Record(1, {kUnnumbered, 0xFFFFFFFFLL, 0, 1, kUnnumbered});
    const CSequenceResult result = sequence.Add(record.data(), record.size());
    EXPECT_EQ(3u, result.m_dwNumbered);
    EXPECT_EQ(0xFFFFFFFFu, result.m_dwFirst);
    EXPECT_EQ(1u, result.m_dwLast);

    // A count beyond the bytes: only the two whole frames are read, and the header alone reads as nothing.
    Bytes cut = Record(0, Numbers(10, 25));
    cut.resize(104 + 2 * 128 + 50);
    CFrameSequence other;
    const CSequenceResult cutResult = other.Add(cut.data(), cut.size());
    EXPECT_EQ(2u, cutResult.m_dwNumbered);
    EXPECT_EQ(11u, cutResult.m_dwLast);
    EXPECT_EQ(0u, other.Add(cut.data(), 104).m_dwNumbered);
    // A frame size too small to hold a number: nothing is read as one.
    PutU32(cut, 80, 4);
    EXPECT_EQ(0u, CFrameSequence().Add(cut.data(), cut.size()).m_dwNumbered);
}

TEST(RecordInfo, TellsABatchClosedByCountFromOneClosedByAge) {
    struct Case {
        const char* pszLegend;
        int iBatcherKind;
        int iFrames;
        bool bKnown;
        bool bByCount;
    };
    const Case cases[] = {
        {"a full kind-1 batch", 0, 25, true, true},
        {"a kind-1 batch of 5 is not full: 5 is the kind-2 limit", 0, 5, true, false},
        {"a kind-1 batch closed by its late second frame", 0, 2, true, false},
        {"a full kind-2 batch", 1, 5, true, true},
        {"a kind-2 batch closed by age", 1, 4, true, false},
        {"a batcher kind the tool does not know", 2, 5, false, false},
    };
    for (const Case& c : cases) {
        const Bytes record = Record(c.iBatcherKind, Numbers(0, c.iFrames));
        const CRecordInfo info = ReadRecordInfo(record.data(), record.size());
        EXPECT_TRUE(info.m_bHeader) << c.pszLegend;
        EXPECT_EQ(static_cast<DWORD>(c.iFrames), info.m_dwFrames) << c.pszLegend;
        EXPECT_EQ(1000u, info.m_dwTick) << c.pszLegend;
        EXPECT_EQ(c.bKnown, info.KnownKind()) << c.pszLegend;
        EXPECT_EQ(c.bByCount, info.ClosedByCount()) << c.pszLegend;
    }
    const Bytes record = Record(0, Numbers(0, 25));
    EXPECT_FALSE(ReadRecordInfo(record.data(), 103).m_bHeader) << "shorter than the header";
}
