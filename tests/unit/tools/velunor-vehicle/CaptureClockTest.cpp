// The capture's time as the replay follows it, and the rate cap, as tables of stamps and sends.
#include "tools/velunor-vehicle/CaptureClock.h"
#include "tools/velunor-vehicle/RateCap.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vehicle;

namespace {

TEST(CaptureClock, MovesAStepBackUpToItsPredecessorAndKeepsTheSpacingAfterIt) {
    struct Row {
        const char* pszLegend;
        std::vector<int64_t> stamps; // after a first packet at 100
        std::vector<int64_t> placed;
        uint64_t qwSteps;
        int64_t llLargest;
        uint64_t qwLargestPacket; // packets count from 1, in the order given
    };
    const Row rows[] = {
        {"in order", {100, 110, 130}, {100, 110, 130}, 0, 0, 0},
        {"a file put after itself, 100 earlier",
         {100, 110, 120, 10, 20, 30},
         {100, 110, 120, 120, 130, 140},
         1,
         110,
         4},
        {"two steps, the later one larger", {100, 150, 140, 145, 60}, {100, 150, 150, 155, 155}, 2, 85, 5},
        {"equal stamps are no step", {100, 100, 100}, {100, 100, 100}, 0, 0, 0},
        {"before the first packet of another kind", {90, 95}, {100, 105}, 1, 10, 1},
    };
    for (const Row& row : rows) {
        CCaptureClock clock;
        clock.Start(100);
        std::vector<int64_t> placed;
        for (size_t i = 0; i < row.stamps.size(); ++i) {
            placed.push_back(clock.Place(row.stamps[i], i + 1));
        }
        EXPECT_EQ(row.placed, placed) << row.pszLegend;
        EXPECT_EQ(row.qwSteps, clock.Steps()) << row.pszLegend;
        EXPECT_EQ(row.llLargest, clock.LargestStepNs()) << row.pszLegend;
        EXPECT_EQ(row.qwLargestPacket, clock.LargestStepPacket()) << row.pszLegend;
    }
}

TEST(RateCap, LetsTheNextDatagramGoNoSoonerThanTheCapAllows) {
    struct Row {
        const char* pszLegend;
        double dPps;
        double dMbps;
        uint32_t dwLength;
        uint64_t qwEarliestAfterSendAt1000;
    };
    const Row rows[] = {
        {"1,000 a second", 1000, 0, 128, 2000},
        {"3,000 a second: the gap rounded up", 3000, 0, 128, 1334},
        {"1 Mbit/s: (128 + 28) * 8 bits", 0, 1, 128, 1000 + 1248},
        {"both: the slower wins", 10000, 1, 128, 1000 + 1248},
        {"an empty datagram still has its headers", 0, 1, 0, 1000 + 224},
    };
    for (const Row& row : rows) {
        CRateCap cap(row.dPps, row.dMbps);
        EXPECT_TRUE(cap.Capped()) << row.pszLegend;
        EXPECT_EQ(0u, cap.EarliestUs()) << row.pszLegend;
        cap.Sent(1000, row.dwLength);
        EXPECT_EQ(row.qwEarliestAfterSendAt1000, cap.EarliestUs()) << row.pszLegend;
    }
    EXPECT_FALSE(CRateCap(0, 0).Capped());
}

TEST(RateCap, KeepsItsRateWhenEachSendIsALittleLateAndAfterAStall) {
    // 5,000 a second, each datagram going out 40 us after it was let go (the send and the wake-up): a
    // second holds 5,000 of them, not 5,000 gaps of 240 us.
    CRateCap cap(5000, 0);
    uint64_t qwSentUs = 1000;
    for (int i = 0; i < 5000; ++i) {
        cap.Sent(qwSentUs, 128);
        qwSentUs = cap.EarliestUs() + 40;
    }
    EXPECT_EQ(1000u + 1000000u, cap.EarliestUs());
    // Held 3 s: the next one goes a gap after the late one, no sooner; no burst of those the stall missed.
    cap.Sent(4000000, 128);
    EXPECT_EQ(4000200u, cap.EarliestUs());
    cap.Sent(4000200, 128);
    EXPECT_EQ(4000400u, cap.EarliestUs());
}

} // namespace
