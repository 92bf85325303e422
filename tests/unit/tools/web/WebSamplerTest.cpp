// What the web view keeps of the module's values: per type and interval the last, the extremes and every
// kind of non-finite value with its exact bits, and the sum of the finite ones; the history behind the
// late page and the CSV.
#include "tools/web/WebSampler.h"
#include "tools/web/WebHistory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint64_t Bits(double dValue) {
    uint64_t qwBits = 0;
    std::memcpy(&qwBits, &dValue, sizeof(qwBits));
    return qwBits;
}

const uint64_t kSignallingNaN = 0x7FF0000000000001ull;
const uint64_t kQuietNaNWithPayload = 0xFFF8DEADBEEF0001ull;
const uint64_t kPlusInfinity = 0x7FF0000000000000ull;
const uint64_t kMinusInfinity = 0xFFF0000000000000ull;

std::vector<CWebSample> TakeAll(CWebSampler& sampler, std::vector<CWebSum>* pSums = nullptr) {
    std::vector<CWebSample> samples;
    std::vector<CWebSum> sums;
    sampler.Take(samples, sums);
    if (pSums != nullptr) {
        *pSums = sums;
    }
    return samples;
}

} // namespace

TEST(WebSampler, KeepsTheLastTheExtremesAndEachKindOfNonFiniteValueInTheirOrder) {
    CWebSampler sampler;
    // Type 1: a spike up and down among ordinary values, then the non-finite values, each twice.
    const uint64_t aqwValues[] = {
        Bits(5),       Bits(9),       Bits(-3),       Bits(6), kSignallingNaN, kQuietNaNWithPayload,
        kPlusInfinity, kPlusInfinity, kMinusInfinity, Bits(4)};
    for (uint32_t i = 0; i < sizeof(aqwValues) / sizeof(aqwValues[0]); ++i) {
        sampler.Add(1, 100 + i, aqwValues[i]);
    }
    sampler.Add(2, 500, Bits(1.5));     // one value: last, smallest and largest at once, kept once
    sampler.Add(3, 600, kPlusInfinity); // no finite value: no sum
    std::vector<CWebSum> sums;
    const std::vector<CWebSample> samples = TakeAll(sampler, &sums);

    struct Expected {
        int iType;
        uint32_t dwTick;
        uint64_t qwBits;
    };
    const Expected aExpected[] = {
        {1, 101, Bits(9)},        // the largest
        {1, 102, Bits(-3)},       // the smallest
        {1, 104, kSignallingNaN}, // the first NaN, its bits untouched
        {1, 106, kPlusInfinity},  // the first +infinity
        {1, 108, kMinusInfinity}, // the first -infinity
        {1, 109, Bits(4)},        // the last
        {2, 500, Bits(1.5)},      {3, 600, kPlusInfinity},
    };
    ASSERT_EQ(samples.size(), sizeof(aExpected) / sizeof(aExpected[0]));
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i].m_iType, aExpected[i].iType);
        EXPECT_EQ(samples[i].m_dwTick, aExpected[i].dwTick);
        EXPECT_EQ(samples[i].m_qwBits, aExpected[i].qwBits);
    }
    // The finite values' sums, placed by the first finite value: 5 + 9 - 3 + 6 + 4 and 1.5.
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0].m_iType, 1);
    EXPECT_EQ(sums[0].m_dwFirstTick, 100u);
    EXPECT_EQ(sums[0].m_dwCount, 5u);
    EXPECT_EQ(sums[0].m_dSum, 21.0);
    EXPECT_EQ(sums[1].m_iType, 2);
    EXPECT_EQ(sums[1].m_dwCount, 1u);
    EXPECT_EQ(sums[1].m_dSum, 1.5);
    // The interval is over: the next starts empty, and a value that only is NaN is kept as the last.
    EXPECT_TRUE(TakeAll(sampler, &sums).empty());
    EXPECT_TRUE(sums.empty());
    sampler.Add(1, 900, kQuietNaNWithPayload);
    sampler.Add(1, 901, Bits(2.5));
    const std::vector<CWebSample> next = TakeAll(sampler, &sums);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].m_qwBits, kQuietNaNWithPayload);
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums[0].m_dwFirstTick, 901u);
    EXPECT_EQ(sums[0].m_dSum, 2.5);
}

TEST(WebSampler, CountsTheValuesOfTypesBeyondWhatItKeeps) {
    CWebSampler sampler;
    for (int iType = 0; iType < static_cast<int>(CWebSampler::kMaxTypes) + 3; ++iType) {
        sampler.Add(iType, 1, Bits(iType));
    }
    sampler.Add(0, 2, Bits(7)); // a known type is still kept
    EXPECT_EQ(sampler.Refused(), 3u);
    EXPECT_EQ(TakeAll(sampler).size(), static_cast<size_t>(CWebSampler::kMaxTypes) + 1);
}

TEST(WebHistory, ForgetsTheOldestPastItsBoundAndSaysSoInTheCsv) {
    CWebHistory history(3);
    history.Append({{1, 10, Bits(1)}, {1, 20, Bits(0.1)}});
    history.Append({{2, 30, kPlusInfinity}, {2, 40, kMinusInfinity}, {3, 50, kSignallingNaN}});
    EXPECT_EQ(history.Size(), 3u);
    EXPECT_EQ(history.Forgotten(), 2u);
    EXPECT_EQ(history.Csv(), "# the oldest 2 sample(s) of the run were not kept\n"
                             "type,tick,value,bits\n"
                             "2,30,inf,7ff0000000000000\n"
                             "2,40,-inf,fff0000000000000\n"
                             "3,50,nan,7ff0000000000001\n");
    CWebHistory exact;
    exact.Append({{4, 1, Bits(0.1)}, {4, 2, Bits(-0.0)}});
    EXPECT_EQ(exact.Csv(), "type,tick,value,bits\n4,1,0.10000000000000001,3fb999999999999a\n"
                           "4,2,-0,8000000000000000\n");
}

TEST(WebHistory, RecentReachesBackFromTheNewestTickAcrossTheWrap) {
    CWebHistory history;
    EXPECT_TRUE(history.Recent(1000).empty());
    history.Append({{1, 0xFFFFF000u, Bits(1)}, {1, 0xFFFFFF00u, Bits(2)}, {1, 0x00000100u, Bits(3)}});
    // 0x100 - 0xFFFFFF00 wraps to 0x200: within 1000 ms; 0xFFFFF000 lies 0x1100 (4352) ms back.
    const std::vector<CWebSample> recent = history.Recent(1000);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].m_dwTick, 0xFFFFFF00u);
    EXPECT_EQ(history.Recent(5000).size(), 3u);
}

// The last minute that a late page is shown ends exactly dwSpanMs before the newest tick: a sample that
// far back is in it, one a millisecond older is not, also where the window spans the tick's wrap.
TEST(WebHistory, RecentKeepsASampleAtTheWindowsEdgeAndNoneBeyondIt) {
    const uint32_t dwSpan = 60000;
    for (const uint32_t dwNewest : {100000u, 0x00000100u}) {
        SCOPED_TRACE(dwNewest);
        CWebHistory history;
        history.Append({{1, dwNewest - dwSpan - 1, Bits(1)},
                        {1, dwNewest - dwSpan, Bits(2)},
                        {2, dwNewest - dwSpan + 1, Bits(3)},
                        {1, dwNewest, Bits(4)}});
        const std::vector<CWebSample> recent = history.Recent(dwSpan);
        ASSERT_EQ(recent.size(), 3u);
        EXPECT_EQ(recent.front().m_dwTick, dwNewest - dwSpan);
        EXPECT_EQ(recent.back().m_dwTick, dwNewest);
        EXPECT_EQ(history.Recent(0).size(), 1u);
    }
}

// A late page's mean starts where its values do: the sums that begin within the span of the newest
// sample, also across the tick's wrap; sums older than the history keeps them go.
TEST(WebHistory, RecentSumsReachBackAsTheSamplesDoAndOldOnesGo) {
    for (const uint32_t dwNewest : {200000u, 0x00000100u}) {
        SCOPED_TRACE(dwNewest);
        CWebHistory history;
        const uint32_t dwKept = CWebHistory::kSumSpanMs;
        history.Append({{1, dwNewest - dwKept - 1, Bits(1)}}, {{1, dwNewest - dwKept - 1, 1, 1.0}});
        history.Append({{1, dwNewest - 1000, Bits(2)}}, {{1, dwNewest - 1000, 1, 2.0}});
        history.Append({{1, dwNewest - 999, Bits(3)}, {2, dwNewest, Bits(4)}},
                       {{1, dwNewest - 999, 1, 3.0}, {2, dwNewest, 1, 4.0}});
        const std::vector<CWebSum> recent = history.RecentSums(999);
        ASSERT_EQ(recent.size(), 2u);
        EXPECT_EQ(recent[0].m_dSum, 3.0);
        EXPECT_EQ(history.RecentSums(1000).size(), 3u);
        EXPECT_EQ(history.RecentSums(dwKept + 10).size(), 3u); // the oldest has gone
    }
}

// A download goes piece by piece, and the pieces make the same file as all at once; samples that go from
// the history while a slow download is under way are said where their rows would have been.
TEST(WebHistory, GivesTheCsvInPiecesAndSaysWhatWentDuringASlowDownload) {
    CWebHistory history(4);
    history.Append(
        {{1, 10, Bits(1)}, {1, 20, Bits(2)}, {1, 30, Bits(3)}, {1, 40, Bits(4)}, {1, 50, Bits(5)}});
    std::string strPieces;
    size_t nPieces = 0;
    CWebCsvCursor cursor;
    for (std::string strPiece; history.NextCsvPiece(cursor, strPiece, 1); strPiece.clear()) {
        EXPECT_FALSE(strPiece.empty());
        strPieces += strPiece;
        ++nPieces;
    }
    EXPECT_EQ(nPieces, 5u); // the header, then a row at a time
    EXPECT_EQ(strPieces, history.Csv());
    EXPECT_EQ(strPieces, "# the oldest 1 sample(s) of the run were not kept\n"
                         "type,tick,value,bits\n1,20,2,4000000000000000\n1,30,3,4008000000000000\n"
                         "1,40,4,4010000000000000\n1,50,5,4014000000000000\n");

    CWebCsvCursor slow;
    std::string strSlow;
    ASSERT_TRUE(history.NextCsvPiece(slow, strSlow, 1));
    ASSERT_TRUE(history.NextCsvPiece(slow, strSlow, 1));                    // 20
    history.Append({{2, 60, Bits(6)}, {2, 70, Bits(7)}, {2, 80, Bits(8)}}); // 20, 30 and 40 go
    while (history.NextCsvPiece(slow, strSlow, 1)) {
    }
    // What the download began with ends it: the samples that came since are not in it.
    EXPECT_EQ(strSlow, "# the oldest 1 sample(s) of the run were not kept\n"
                       "type,tick,value,bits\n1,20,2,4000000000000000\n"
                       "# 2 sample(s) went from the view's memory while this file was sent\n"
                       "1,50,5,4014000000000000\n");
}
