// velunor-vehicle on the wire: what a listener on 127.0.0.1 receives, and how a run is stopped.
#include "link/NetworkFrame.h"
#include "platform/Platform.h"
#include "tests/helpers/Network.h"
#include "tests/unit/tools/velunor-vehicle/Receiver.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/DynamicLibrary.h"
#include "tools/os/StopSignal.h"
#include "tools/simulator/VehicleFrames.h"
#include "tools/simulator/VehicleSender.h"
#include "tools/simulator/VehicleSimulator.h"
#include "tools/velunor-vehicle/VehicleProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <vector>

using namespace vehicle;

namespace {

// Sends simulated datagrams to a CReceiver by three routes: VehicleProgram on a second thread, the
// built program as a child process, and RunVehicle with a stop flag. The first is compared with a
// CVehicleSimulator given the same options, the second by the frames' own numbering, and the third
// by the counts in its summary. In each the receiver is bound before sending starts, so early
// datagrams wait in its buffer. The last test uses no network and checks that signals reach the
// flag installed for them.
typedef std::vector<unsigned char> Bytes;

// Reads four bytes, lowest first, whatever the byte order of the host: 01 02 00 00 gives 513. The
// casts come before the shifts because a byte of 0x80 or more moved up 24 bits would not fit a
// signed int. The caller makes sure that nOffset + 3 is inside the vector.
uint32_t U32At(const Bytes& bytes, size_t nOffset) {
    return static_cast<uint32_t>(bytes[nOffset]) | static_cast<uint32_t>(bytes[nOffset + 1]) << 8 |
           static_cast<uint32_t>(bytes[nOffset + 2]) << 16 | static_cast<uint32_t>(bytes[nOffset + 3]) << 24;
}

} // namespace

TEST(VehicleSend, ListenerReceivesTheSeededRun) {
    // Each row runs the program to a port of its own and compares what arrived with what the generator
    // makes from the same seed.
    struct Row {
        const char* pszLegend;
        std::vector<std::string> faultArgs;
        SimulatorOptions simulator;
    };
    // These options have to say the same as the command line of their row, seed, rate and fault
    // shares alike, or the two runs produce different datagrams. The faulty set is a copy, so it
    // keeps the rate of 1000.
    SimulatorOptions clean;
    clean.dwSeed = 7;
    clean.dRate = 1000;
    SimulatorOptions faulty = clean;
    faulty.dwSeed = 11;
    faulty.faults.dBadChecksum = 0.2;
    faulty.faults.dGarbage = 0.2;
    faulty.faults.dEmpty = 0.2;
    const Row rows[] = {
        {"valid frames only: 50 of kind 1 and 10 of kind 2", {"--seed", "7"}, clean},
        {"with faults, zero-byte datagrams among them",
         {"--seed", "11", "--bad-checksum", "0.2", "--garbage", "0.2", "--empty", "0.2"},
         faulty},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        const unsigned short wPort = FreeUdpPort();
        ASSERT_NE(0, wPort);
        CReceiver receiver(wPort);
        ASSERT_TRUE(receiver.IsReady());

        std::vector<std::string> args = {"--port", std::to_string(wPort), "--count", "60", "--rate", "1000",
                                         "--quiet"};
        args.insert(args.end(), row.faultArgs.begin(), row.faultArgs.end());
        std::ostringstream out;
        std::ostringstream err;
        std::atomic<bool> stop(false);
        std::future<int> sender =
            std::async(std::launch::async, [&] { return VehicleProgram(args, out, err, stop); });
        // A datagram of zero bytes counts as one received, so the row with empty datagrams can
        // reach 60 too.
        std::vector<Bytes> received = receiver.Collect(60, &sender);
        ASSERT_EQ(std::future_status::ready, sender.wait_for(std::chrono::seconds(20))) << "hang guard";
        // Fetching the status waits for the sender's thread, after which out and err are no longer
        // written and can be read.
        EXPECT_EQ(kExitOk, sender.get()) << err.str();
        EXPECT_NE(std::string::npos, out.str().find("60 datagrams to 127.0.0.1:" + std::to_string(wPort)))
            << out.str();

        // A second generator in this process serves as the model: with the same seed, 60 calls of
        // Next have to give the 60 datagrams the program sent.
        CVehicleSimulator simulator(row.simulator);
        std::vector<Bytes> expected(60);
        for (Bytes& datagram : expected) {
            simulator.Next(datagram);
        }
        ASSERT_EQ(60u, received.size());
        // Sorting both sides compares contents and not order of arrival. Duplicates still count,
        // since equal datagrams stay side by side.
        std::sort(received.begin(), received.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(received == expected) << "the datagrams that arrived are not the seeded run's";
    }
}

TEST(VehicleSend, ProgramRunDeliversBothKindsNumbered) {
    // The built program, as a user starts it. Its datagrams wait in the listener's socket buffer.
    const unsigned short wPort = FreeUdpPort();
    ASSERT_NE(0, wPort);
    CReceiver receiver(wPort);
    ASSERT_TRUE(receiver.IsReady());
    // The program is looked for in the folder of the test executable, and quoted because that path
    // may contain spaces.
    const std::string strProgram = CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() +
                                                        CChildProcess::ProgramName("velunor-vehicle"));
    CChildProcess child;
    ASSERT_TRUE(child.Start(strProgram + " --port " + std::to_string(wPort) + " --count 60 --rate 2000"));
    std::string strOutput;
    for (std::string strLine; child.ReadLine(strLine);) {
        strOutput += strLine + "\n";
    }
    EXPECT_EQ(kExitOk, child.Wait()) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("kind 1 50, kind 2 10")) << strOutput;
    // The child has ended by now, so no future is passed. Collect returns as soon as it has taken
    // 60 datagrams from the buffer; if some were lost it goes on until its 20 s guard.
    const std::vector<Bytes> received = receiver.Collect(60);

    // Two full kind-1 batches of 25 and two kind-2 batches of 5, each kind numbered without a gap, and
    // every frame valid to the module.
    ASSERT_EQ(60u, received.size());
    // Indexed by kind directly, so slot 0 stays empty. The ASSERT on dwKind keeps the index within
    // the array.
    std::vector<uint32_t> sequences[3];
    for (const Bytes& datagram : received) {
        // The size is settled first, since both the frame and U32At read from the datagram's
        // bytes.
        ASSERT_EQ(128u, datagram.size());
        const CNetworkFrame frame(datagram.data(), static_cast<DWORD>(datagram.size()));
        ASSERT_TRUE(frame.IsValid());
        const DWORD dwKind = frame.Kind();
        ASSERT_TRUE(dwKind == 1 || dwKind == 2);
        sequences[dwKind].push_back(U32At(datagram, 0));
    }
    for (uint32_t dwKind = 1; dwKind <= 2; ++dwKind) {
        // Once sorted, 50 numbers that equal their positions 0 to 49 can have neither a gap nor a
        // duplicate. Arrival order does not matter.
        std::sort(sequences[dwKind].begin(), sequences[dwKind].end());
        const size_t nWanted = dwKind == 1 ? 50 : 10;
        ASSERT_EQ(nWanted, sequences[dwKind].size()) << "kind " << dwKind;
        for (uint32_t i = 0; i < nWanted; ++i) {
            EXPECT_EQ(i, sequences[dwKind][i]) << "kind " << dwKind;
        }
    }

    CChildProcess refused;
    // The 2>&1 sends the error text into the output that ReadLine reads, where the refusal is
    // looked for.
    ASSERT_TRUE(refused.Start(strProgram + " --port " + std::to_string(wPort) + " --rate fast 2>&1"));
    std::string strRefusal;
    for (std::string strLine; refused.ReadLine(strLine);) {
        strRefusal += strLine;
    }
    EXPECT_EQ(kExitError, refused.Wait()) << "a bad value ends the program with status 2";
    EXPECT_NE(std::string::npos, strRefusal.find("--rate wants a number from 0.01 to 1000000, not 'fast'"))
        << strRefusal;
}

TEST(VehicleSend, StopFlagEndsAnOpenRun) {
    const unsigned short wPort = FreeUdpPort();
    ASSERT_NE(0, wPort);
    CReceiver receiver(wPort);
    ASSERT_TRUE(receiver.IsReady());
    CVehicleOptions options;
    options.m_wPort = wPort;
    options.m_dRate = 1000; // no count, no duration: runs until stopped
    std::atomic<bool> stop(false);
    VehicleSummary summary;
    std::future<bool> run =
        std::async(std::launch::async, [&] { return RunVehicle(options, stop, summary); });
    // No future is passed, as this run does not end by itself: only the 20th datagram or the guard
    // ends the wait. The flag is set after that, so the run is known to have been sending when it
    // is stopped.
    const std::vector<Bytes> received = receiver.Collect(20);
    stop = true;
    ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(20))) << "hang guard";
    // Waiting for the result comes before reading the summary, which the other thread fills in.
    EXPECT_TRUE(run.get()) << summary.strError;
    EXPECT_EQ(20u, received.size());
    EXPECT_TRUE(summary.bStopped);
    // At least 20, not exactly: the sender goes on between the 20th arrival and the moment it sees
    // the flag.
    EXPECT_GE(summary.qwSent, 20u);
    EXPECT_EQ(summary.qwSent, summary.qwByKind[0] + summary.qwByKind[1]);
}

TEST(VehicleStopSignal, TerminationRequestsSetTheFlag) {
    if (VELUNOR_PLATFORM_WINDOWS) {
        GTEST_SKIP() << "console control events cannot be raised from inside a test";
    }
    // Static: the handler holds on to them.
    static std::atomic<bool> s_bFirst(false);
    static std::atomic<bool> s_bSecond(false);
    // Statics keep their values when the test is repeated in one process, so both flags are
    // cleared before each use.
    s_bFirst = false;
    s_bSecond = false;
    InstallStopSignal(&s_bFirst);
    // A signal raised this way is handled before raise returns, so the flag can be checked at once
    // without waiting.
    std::raise(SIGTERM);
    EXPECT_TRUE(s_bFirst.load());
    // A second installation redirects later signals to the new flag. Using SIGINT here and SIGTERM
    // above covers both requests.
    InstallStopSignal(&s_bSecond);
    std::raise(SIGINT);
    EXPECT_TRUE(s_bSecond.load());
    InstallStopSignal(nullptr);
}
