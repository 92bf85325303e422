// The frames a run lost while other programs shared the module's port: what fails the run with its own
// status unless sharers are allowed.
#include "tools/velunor-host/HostOutput.h"

#include <gtest/gtest.h>

namespace {

// Each row states its own qwLost: 0 when there is no sharer, otherwise the larger of one sensor's
// missing numbers (the sensors are not summed) and the simulator's kind-1 frames that were neither
// taken nor dropped by the kernel. With 100 sent, 60 taken and 15 dropped, a shared run has lost
// 25.
struct Case {
    const char* pszLegend;
    size_t nNamedSharers;
    // Either sort of sharer makes the port shared: the row with 0 named and 1 unknown still
    // expects a loss of 40.
    uint32_t dwUnknownSharers;
    uint64_t aqwMissing[2]; // by sensor, 0 and 1
    bool bSimulated;
    uint64_t qwSentKind1;
    uint64_t qwTaken; // valid frames the module took: its parameter updates
    bool bDropsKnown;
    uint64_t qwKernelDrops;
    uint64_t qwLost;
};

CHostRunSummary Summary(const Case& c) {
    CHostRunSummary summary;
    for (size_t i = 0; i < c.nNamedSharers; ++i) {
        // The process ids and the repeated name are filler; the count is checked here, not the
        // entries' text.
        summary.m_sharersSeen.push_back(CPortSharer{static_cast<uint32_t>(100 + i), "thief"});
    }
    summary.m_dwUnknownSharersSeen = c.dwUnknownSharers;
    summary.m_sensors[0].m_qwMissing = c.aqwMissing[0];
    summary.m_sensors[1].m_qwMissing = c.aqwMissing[1];
    summary.m_simulator.m_bRan = c.bSimulated;
    // Only this kind stands for sent frames. If the 1000 garbage datagrams set below counted as
    // well, 100 sent and 60 taken would give 1040 instead of 40.
    summary.m_simulator.m_sent.qwByKind[static_cast<int>(vehicle::DatagramKind::Kind1)] = c.qwSentKind1;
    // Sent datagrams that are no valid frame: not counted as sent frames.
    summary.m_simulator.m_sent.qwByKind[static_cast<int>(vehicle::DatagramKind::Garbage)] = 1000;
    summary.m_qwParameterUpdates = c.qwTaken;
    summary.m_bKernelDropsKnown = c.bDropsKnown;
    summary.m_qwKernelDrops = c.qwKernelDrops;
    return summary;
}

} // namespace

TEST(SharedPortLoss, CountsWhatTheRunLostBeyondTheKernelsDropsOnlyWhenThePortWasShared) {
    const Case cases[] = {
        {"nobody shared the port", 0, 0, {40, 40}, true, 100, 60, true, 0, 0},
        {"numbered frames missing, every sensor missing the same ones",
         1,
         0,
         {7, 7},
         false,
         0,
         0,
         false,
         0,
         7},
        {"the simulated vehicle's frames never taken, none missing",
         1,
         0,
         {0, 0},
         true,
         500,
         180,
         true,
         0,
         320},
        {"the larger of the two", 2, 0, {30, 0}, true, 100, 90, true, 0, 30},
        {"a sharer whose owner cannot be seen", 0, 1, {0, 0}, true, 100, 60, false, 0, 40},
        {"the module's own queue dropped them", 1, 0, {0, 0}, true, 100, 60, true, 40, 0},
        {"the kernel dropped some of them", 1, 0, {0, 0}, true, 100, 60, true, 15, 25},
        {"another sender as well: more taken than sent", 1, 0, {0, 0}, true, 100, 250, true, 0, 0},
        {"shared, nothing lost", 1, 2, {0, 0}, true, 100, 100, true, 0, 0},
    };
    for (const Case& c : cases) {
        // The legend tells which row failed, and a failed row does not stop those after it.
        EXPECT_EQ(c.qwLost, FramesLostToSharers(Summary(c))) << c.pszLegend;
    }
}

TEST(SharedPortLoss, NamesEverySharerSeenTheUnseenOnesCounted) {
    CHostRunSummary summary;
    EXPECT_EQ("", SharersSeenText(summary));
    summary.m_dwUnknownSharersSeen = 2;
    EXPECT_EQ("2 socket(s) of a program that cannot be seen", SharersSeenText(summary));
    // The escape byte in the program's name must come out as the four printable characters \x1b,
    // so that a name cannot act on the terminal.
    summary.m_sharersSeen.push_back(CPortSharer{4242, "nc\x1b"});
    EXPECT_EQ("pid 4242 (nc\\x1b) and 2 socket(s) of a program that cannot be seen",
              SharersSeenText(summary));
}
