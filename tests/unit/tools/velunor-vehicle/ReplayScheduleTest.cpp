// The replay's schedule arithmetic, and whether the build replays at all (Windows has no libpcap).
#include "tools/velunor-vehicle/ReplaySchedule.h"
#include "tools/velunor-vehicle/VehicleCommandLine.h"
#include "tools/velunor-vehicle/VehicleProgram.h"
#include "tools/velunor-vehicle/VehicleReplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

using namespace vehicle;

namespace {

TEST(ReplaySchedule, DueTimesFollowTheCaptureScaledBySpeed) {
    struct Row {
        const char* pszLegend;
        double dSpeed;
        std::vector<int64_t> times;  // capture time stamps of one pass, ns
        std::vector<uint64_t> dueUs; // expected, for the pass
    };
    const int64_t kT0 = 1766000000000000000ll;
    const Row rows[] = {
        {"speed 1", 1, {kT0, kT0 + 10000000, kT0 + 25000000}, {0, 10000, 25000}},
        {"speed 2", 2, {kT0, kT0 + 10000000, kT0 + 25000000}, {0, 5000, 12500}},
        {"speed 0.5", 0.5, {kT0, kT0 + 10000000}, {0, 20000}},
        {"as fast as possible", 0, {kT0, kT0 + 10000000, kT0 + 25000000}, {0, 0, 0}},
        {"a stamp that steps back goes out with its predecessor",
         1,
         {kT0, kT0 + 20000000, kT0 + 5000000, kT0 + 30000000},
         {0, 20000, 20000, 30000}},
        {"microseconds round to the nearest", 1, {kT0, kT0 + 1499, kT0 + 1500}, {0, 1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        CReplaySchedule schedule(row.dSpeed);
        schedule.StartPass(row.times[0]);
        for (size_t i = 0; i < row.times.size(); ++i) {
            EXPECT_EQ(row.dueUs[i], schedule.DueUs(row.times[i])) << i;
        }
    }
}

TEST(ReplaySchedule, PassesFollowEachOtherOneMeanGapApart) {
    // Three datagrams 10 ms apart: a pass spans 20 ms and the next starts 10 ms after its last.
    const int64_t kT0 = 5000000000ll;
    CReplaySchedule schedule(1);
    for (uint64_t qwPass = 0; qwPass < 4; ++qwPass) {
        schedule.StartPass(kT0);
        for (int64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(qwPass * 30000 + static_cast<uint64_t>(i) * 10000, schedule.DueUs(kT0 + i * 10000000))
                << "pass " << qwPass << ", datagram " << i;
        }
        schedule.EndPass(kT0 + 20000000, 3);
    }
    // A long run adds no error: a third of a millisecond apart, a million passes on, still exact.
    CReplaySchedule thirds(1);
    for (int iPass = 0; iPass < 1000000; ++iPass) {
        thirds.StartPass(0);
        thirds.EndPass(1000000, 4); // 4 datagrams over 1 ms: passes 4/3 ms apart, in whole nanoseconds
    }
    thirds.StartPass(0);
    EXPECT_EQ(1333333000u, thirds.DueUs(0)); // 1e6 passes of 1,333,333 ns
}

TEST(ReplaySchedule, TheBuildSaysWhetherItReplays) {
    const std::string strUsage = VehicleUsage();
    if (ReplayAvailable()) {
        EXPECT_NE(std::string::npos, strUsage.find("Replay, instead of simulated frames")) << strUsage;
        return;
    }
    EXPECT_NE(std::string::npos, strUsage.find("not in this build")) << strUsage;
    std::atomic<bool> stop(false);
    std::ostringstream out, err;
    EXPECT_EQ(kExitError, VehicleProgram({"--replay", "any.pcap"}, out, err, stop));
    EXPECT_NE(std::string::npos, err.str().find("no libpcap")) << err.str();
}

} // namespace
