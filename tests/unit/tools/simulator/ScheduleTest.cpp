// Pacing of the simulated vehicle: which datagrams are due at a given elapsed time, passed in.
#include "tools/simulator/VehicleSender.h"

#include <gtest/gtest.h>

using namespace vehicle;

// Checks CSendSchedule, which is built from a rate, a count and a duration and then asked with an
// elapsed time and the number already sent. DueBy turns the time into how many datagrams should be
// out, Burst gives how many to send now, and Finished tells when the run ends. DueAtUs goes the
// other way, from a datagram's number, counted from 0, to its time, and WakeUs gives the time to
// sleep until.
TEST(VehicleSchedule, DueDatagramsAtElapsedTimes) {
    struct Row {
        const char* pszLegend;
        double dRate;
        uint64_t qwCount;
        // 0 here or in qwDurationUs sets no limit of that kind.
        uint64_t qwDurationUs;
        uint64_t qwElapsedUs;
        uint64_t qwSent;
        uint64_t qwDue;
        uint64_t qwBurst;
        bool bFinished;
    };
    // Datagram 0 is due at 0, so the number due is the whole intervals elapsed plus one: at 100
    // per second 45000 / 10000 gives 4, so 5 are due and, with 1 sent, the burst is 4. A duration
    // excludes its own end: 0.3 s at 10 per second holds the times 0, 100000 and 200000, but not
    // 300000.
    const Row rows[] = {
        {"the first datagram goes at once", 100, 0, 0, 0, 0, 1, 1, false},
        {"the second one not a microsecond early", 100, 0, 0, 9999, 1, 1, 0, false},
        {"the second one exactly on time", 100, 0, 0, 10000, 1, 2, 1, false},
        {"a loop that woke 35 ms late catches up in one burst", 100, 0, 0, 45000, 1, 5, 4, false},
        {"20000 per second, woken 1 ms after the first", 20000, 0, 0, 1000, 1, 21, 20, false},
        {"far behind: the burst is capped", 20000, 0, 0, 1000000, 1, 20001, CSendSchedule::kMaxBurst, false},
        {"half a datagram per second", 0.5, 0, 0, 1999999, 1, 1, 0, false},
        {"half a datagram per second, second one due", 0.5, 0, 0, 2000000, 1, 2, 1, false},
        {"a count caps what falls due", 100, 60, 0, 3600000000ull, 59, 60, 1, false},
        {"the count reached ends the run", 100, 60, 0, 590000, 60, 60, 0, true},
        {"a duration of 0.3 s at 10 per second holds three", 10, 0, 300000, 299999, 3, 3, 0, false},
        {"the duration over ends the run", 10, 0, 300000, 300000, 3, 3, 0, true},
        {"the duration ends the run even when behind", 10, 0, 300000, 300000, 1, 3, 2, true},
        {"without a limit the run goes on", 1000, 0, 0, 3600000000ull, 5, 3600001, CSendSchedule::kMaxBurst,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        const CSendSchedule schedule(row.dRate, row.qwCount, row.qwDurationUs);
        EXPECT_EQ(row.qwDue, schedule.DueBy(row.qwElapsedUs));
        EXPECT_EQ(row.qwBurst, schedule.Burst(row.qwSent, row.qwElapsedUs));
        // Once the duration is over this is true even while Burst still reports datagrams owed, as
        // with 1 of 3 sent.
        EXPECT_EQ(row.bFinished, schedule.Finished(row.qwSent, row.qwElapsedUs));
    }
}

TEST(VehicleSchedule, NoDriftOverLongRuns) {
    // Times come from the datagram's number, so a rate whose interval is no whole number of microseconds
    // stays exact after hours instead of adding up rounding errors.
    const CSendSchedule third(3, 0, 0);
    EXPECT_EQ(333333u, third.DueAtUs(1));
    EXPECT_EQ(1000000u, third.DueAtUs(3));
    EXPECT_EQ(3600000000ull, third.DueAtUs(3 * 3600));
    // Numbers 0 to 10800 are due by then, the last at exactly one hour, hence the extra one.
    EXPECT_EQ(3u * 3600 + 1, third.DueBy(3600000000ull));

    const CSendSchedule fast(20000, 0, 0);
    EXPECT_EQ(3600000000ull, fast.DueAtUs(20000ull * 3600));
    EXPECT_EQ(20000ull * 3600, fast.DueBy(3600000000ull - 1));

    const CSendSchedule odd(7, 0, 0);
    // Starts at 1 because n - 1 would wrap below zero for datagram 0. DueBy has to agree with the
    // rounded time: datagram 1 falls at 142857.14 us, yet already counts as due at 142857.
    for (uint64_t n = 1; n < 100000; n += 997) {
        EXPECT_LE(odd.DueAtUs(n - 1), odd.DueAtUs(n));
        EXPECT_EQ(n, odd.DueBy(odd.DueAtUs(n) - 1)) << "datagram " << n << " not due a microsecond early";
        EXPECT_EQ(n + 1, odd.DueBy(odd.DueAtUs(n))) << "datagram " << n << " due on time";
    }
}

TEST(VehicleSchedule, WakesForTheNextDatagramOrTheEnd) {
    const CSendSchedule open(100, 0, 0);
    // With 3 sent, the next is number 3, due at 3 * 10000.
    EXPECT_EQ(30000u, open.WakeUs(3));
    const CSendSchedule timed(10, 0, 300000);
    EXPECT_EQ(3u, timed.Limit());
    EXPECT_EQ(200000u, timed.WakeUs(2));
    EXPECT_EQ(300000u, timed.WakeUs(3)) << "all sent: wait for the duration to end";
    EXPECT_EQ(CSendSchedule::kUnlimited, open.Limit());
}

TEST(VehicleSchedule, ARunThatFellFarBehindSkipsTheSlotsItMissed) {
    struct Row {
        const char* pszLegend;
        double dRate;
        uint64_t qwCount;
        uint64_t qwSent;
        uint64_t qwElapsedUs;
        uint64_t qwMissed;
    };
    const Row rows[] = {
        {"on time", 100, 0, 5, 40000, 0},
        {"a loop that woke 35 ms late catches up", 100, 0, 1, 45000, 0},
        {"just at the stall's bound: still caught up", 100, 0, 1, 10000 + CSendSchedule::kStallUs, 0},
        {"held 5 s at 200 a second: the 1000 slots missed are skipped", 200, 0, 1, 5005000, 1001},
        {"a count caps what is skipped", 100, 60, 10, 10000000, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        const CSendSchedule schedule(row.dRate, row.qwCount, 0);
        EXPECT_EQ(row.qwMissed, schedule.Missed(row.qwSent, row.qwElapsedUs));
    }
}
