// Whole replays to a listener on 127.0.0.1: the window, the filters, the passes and the capture of what
// was sent. Built where the capture reader is (not on Windows).
#include "tests/helpers/Fixtures.h"
#include "tests/helpers/Network.h"
#include "tests/helpers/TempPath.h"
#include "tests/unit/tools/velunor-vehicle/Receiver.h"
#include "tools/capture/CaptureReader.h"
#include "tools/capture/CaptureWriter.h"
#include "tools/simulator/VehicleOptions.h"
#include "tools/velunor-vehicle/VehicleProgram.h"
#include "tools/velunor-vehicle/VehicleReplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

using namespace vehicle;

namespace {

// Runs VehicleProgram on small captures and compares what reaches a CReceiver, and what the
// program prints, with what the capture holds. WriteTestCapture makes a file whose payloads carry
// their own index, Replay runs the program on a second thread while the calling thread collects,
// and Indices turns the payloads back into numbers. The receiver has to be bound before Replay is
// called, because UDP sent to an unbound port is lost. The refusal test needs no listener and
// calls VehicleProgram directly; the test of time stepping back takes its captures from the
// fixtures.
typedef std::vector<unsigned char> Bytes;

// Datagram i is stamped this plus i * 10 ms, so the file spans 70 ms. The tests give --start and
// --end in seconds from the first stamp, not as absolute times.
const int64_t kCaptureStartNs = 1766000000000000000ll;

// Eight datagrams 10 ms apart, to ports 3100 and 3200 in turn, from 10.0.0.1 and 10.0.0.2 in pairs; the
// payload's first byte is the datagram's index.
std::string WriteTestCapture() {
    // The caller owns the file and removes it once its last replay is done.
    const std::string strPath = UniqueTempPath("velunor-replay-test", ".pcap");
    capture::CCaptureWriter writer;
    writer.Open(strPath);
    for (int i = 0; i < 8; ++i) {
        // Length and first byte both follow from i: datagram 3 is 43 bytes long, starts with 3 and
        // is 0xA3 from there on. A truncated or padded payload therefore shows in its size alone.
        Bytes payload(40 + i, static_cast<unsigned char>(0xA0 + i));
        payload[0] = static_cast<unsigned char>(i);
        capture::CCapturedDatagram datagram;
        datagram.llTimeNs = kCaptureStartNs + i * 10000000ll;
        datagram.dwSource = i / 2 % 2 == 0 ? 0x0A000001u : 0x0A000002u;
        datagram.wSourcePort = 40000;
        datagram.dwDestination = 0x0A000063u;
        datagram.wDestinationPort = i % 2 == 0 ? 3100 : 3200;
        // Only a pointer goes into the datagram, so payload has to stay alive and unresized until
        // Write returns.
        datagram.pbyPayload = payload.data();
        datagram.dwLength = static_cast<uint32_t>(payload.size());
        EXPECT_TRUE(writer.Write(datagram));
    }
    writer.Close();
    return strPath;
}

// An empty datagram has no first byte to read. It becomes -1, which matches no index, so it fails
// the comparison instead of reading past the end.
std::vector<int> Indices(const std::vector<Bytes>& datagrams) {
    std::vector<int> indices;
    for (const Bytes& datagram : datagrams) {
        indices.push_back(datagram.empty() ? -1 : datagram[0]);
    }
    return indices;
}

// The program as a user runs it, in this process, to a listener; gives the exit status.
int Replay(std::vector<std::string> args, CReceiver& receiver, size_t nExpected, std::vector<Bytes>& received,
           std::string& strOut, std::string& strErr) {
    // Nothing sets this flag: a replay here ends by itself once its passes are sent.
    std::atomic<bool> stop(false);
    std::ostringstream out, err;
    // The lambda holds references to this function's locals and parameters, which is sound only
    // because program.get() below waits for the thread before they go away.
    std::future<int> program =
        std::async(std::launch::async, [&] { return VehicleProgram(args, out, err, stop); });
    // Passing the future lets a run that sends too little end the wait: once the program has
    // finished, the first receive that times out after 100 ms stops the collecting. Without it,
    // one missing datagram would cost the full 20 s guard.
    received = receiver.Collect(nExpected, &program);
    // The program's thread writes to out and err until it ends, so the status is fetched before
    // either text is read.
    const int iStatus = program.get();
    strOut = out.str();
    strErr = err.str();
    return iStatus;
}

// Each row adds its options to the same basic command line and names the indices that must arrive,
// in order, and a piece of the summary that must be printed.
TEST(VehicleReplay, SendsTheSelectedDatagramsInCaptureOrder) {
    const std::string strCapture = WriteTestCapture();
    struct Row {
        const char* pszLegend;
        std::vector<std::string> args;
        std::vector<int> expected;
        const char* pszSelected; // part of the summary
    };
    // The window row keeps the stamps at 20, 30 and 40 ms: 0.015 s falls between datagrams 1 and
    // 2, and 0.04 s is exactly datagram 4's stamp, so the end is inclusive. The other five are
    // counted as outside. In the last row datagrams 0, 1, 4 and 5 lie at 0, 10, 40 and 50 ms,
    // which at speed 2 fall due at 0, 5, 20 and 25 ms.
    const Row rows[] = {
        {"everything, as fast as possible",
         {"--speed", "0"},
         {0, 1, 2, 3, 4, 5, 6, 7},
         "selected per pass: 8 "},
        {"to one port", {"--speed", "0", "--replay-port", "3200"}, {1, 3, 5, 7}, "4 to another port"},
        {"from one address",
         {"--speed", "0", "--replay-from", "10.0.0.2"},
         {2, 3, 6, 7},
         "4 from another address"},
        {"a window of capture time",
         {"--speed", "0", "--start", "0.015", "--end", "0.04"},
         {2, 3, 4},
         "5 outside --start/--end"},
        {"three passes of one port",
         {"--speed", "0", "--loop", "3", "--replay-port", "3100"},
         {0, 2, 4, 6, 0, 2, 4, 6, 0, 2, 4, 6},
         "3 pass(es)"},
        {"with the capture's timing, twice as fast",
         {"--speed", "2", "--replay-from", "10.0.0.1"},
         {0, 1, 4, 5},
         "timing: the latest datagram went out"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        // Each row gets its own socket, so a datagram left unread by one row cannot be counted in
        // the next.
        const uint16_t wPort = FreeUdpPort();
        CReceiver receiver(wPort);
        ASSERT_TRUE(receiver.IsReady());
        std::vector<std::string> args = {"--replay", strCapture, "--port", std::to_string(wPort), "--quiet"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::vector<Bytes> received;
        std::string strOut, strErr;
        EXPECT_EQ(kExitOk, Replay(args, receiver, row.expected.size(), received, strOut, strErr)) << strErr;
        // Compared as they arrived, without sorting, since the order of sending is part of what is
        // tested.
        EXPECT_EQ(row.expected, Indices(received));
        EXPECT_NE(std::string::npos, strOut.find(row.pszSelected)) << strOut;
        for (const Bytes& datagram : received) {
            EXPECT_EQ(40u + datagram[0], datagram.size()); // whole payloads, no more
        }
    }
    std::remove(strCapture.c_str());
}

// --pcap-out while replaying keeps what went out: the payloads, to the listener's port, in sending order.
TEST(VehicleReplay, KeepsWhatItSendsAsACapture) {
    const std::string strCapture = WriteTestCapture();
    const std::string strSent = UniqueTempPath("velunor-replay-sent", ".pcap");
    const uint16_t wPort = FreeUdpPort();
    CReceiver receiver(wPort);
    ASSERT_TRUE(receiver.IsReady());
    std::vector<Bytes> received;
    std::string strOut, strErr;
    // Speed 4 squeezes the 70 ms of capture into 17.5 ms. This is an ASSERT because everything
    // below reads the file that the run writes.
    ASSERT_EQ(kExitOk, Replay({"--replay", strCapture, "--port", std::to_string(wPort), "--speed", "4",
                               "--pcap-out", strSent, "--quiet"},
                              receiver, 8, received, strOut, strErr))
        << strErr;
    capture::CCaptureReader reader;
    reader.Open(strSent);
    capture::CCapturedDatagram datagram;
    std::vector<Bytes> kept;
    std::vector<int64_t> times;
    // The same datagram object is filled on each round, so its payload is copied into kept before
    // the next call.
    while (reader.Next(datagram)) {
        kept.emplace_back(datagram.pbyPayload, datagram.pbyPayload + datagram.dwLength);
        times.push_back(datagram.llTimeNs);
        EXPECT_EQ(0x7F000001u, datagram.dwSource);
        EXPECT_EQ(0x7F000001u, datagram.dwDestination);
        EXPECT_EQ(wPort, datagram.wDestinationPort);
        EXPECT_NE(0, datagram.wSourcePort);
    }
    EXPECT_EQ(received, kept);
    ASSERT_EQ(8u, times.size());
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_LE(times[i - 1], times[i]) << "stamped in sending order, " << i; // a monotonic clock's order
    }
    std::remove(strCapture.c_str());
    std::remove(strSent.c_str());
}

TEST(VehicleReplay, SaysWhyItCannotReplay) {
    std::atomic<bool> stop(false);
    const std::string strCapture = WriteTestCapture();
    struct Row {
        const char* pszLegend;
        std::vector<std::string> args;
        const char* pszError;
    };
    // The inner block below closes both streams, so the text is flushed to disk before the program
    // opens the file. Opening the second stream without writing is enough to create a file of 0
    // bytes.
    const std::string strText = UniqueTempPath("velunor-replay-text", ".pcap");
    const std::string strEmpty = UniqueTempPath("velunor-replay-empty", ".pcap");
    {
        std::ofstream text(strText);
        text << "No.     Time           Source                Destination\n";
        std::ofstream empty(strEmpty);
    }
    // The first five rows fail before any datagram is read. The last two read the capture but
    // select nothing from it: its ports are 3100 and 3200, and it ends at 0.07 s, well before a
    // start at 5 s.
    const Row rows[] = {
        {"no such file", {"--replay", ::testing::TempDir() + "velunor-no-such.pcap"}, "does not exist"},
        {"a device", {"--replay", "/dev/null"}, "is a character device"},
        {"a folder", {"--replay", ::testing::TempDir()}, "is a directory"},
        {"a text file", {"--replay", strText}, "is a text file"},
        {"an empty file", {"--replay", strEmpty}, "is empty (0 bytes)"},
        {"nothing selected", {"--replay", strCapture, "--replay-port", "9"}, "nothing to replay"},
        {"a window after the end", {"--replay", strCapture, "--start", "5"}, "nothing to replay"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        std::ostringstream rowOut, rowErr;
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--port", std::to_string(FreeUdpPort()), "--quiet"});
        EXPECT_EQ(kExitError, VehicleProgram(args, rowOut, rowErr, stop));
        EXPECT_NE(std::string::npos, rowErr.str().find(row.pszError)) << rowErr.str();
        // A capture that was never read gets no summary; one that was read says what it held.
        const bool bRead = std::string(row.pszError) == "nothing to replay";
        // Checked both ways: the summary lines have to be absent in the rows that could not read a
        // capture and present in the two that could.
        EXPECT_EQ(bRead, rowOut.str().find("capture: ") != std::string::npos) << rowOut.str();
        EXPECT_EQ(bRead, rowOut.str().find("replayed ") != std::string::npos) << rowOut.str();
    }
    std::remove(strCapture.c_str());
    std::remove(strText.c_str());
    std::remove(strEmpty.c_str());
}

// editcap -t -100 and mergecap -a: the capture's 90 datagrams, then the same 100 s earlier. Every one is
// sent, in the file's order, and the one step back is said; the model is the reader's own reading of the
// two halves.
TEST(VehicleReplay, SendsEveryDatagramOfACaptureWhoseTimeStepsBack) {
    const std::string strFixtures = CaptureFixture("");
    capture::CCaptureReader reader;
    reader.Open(strFixtures + "simulator-faults.pcap");
    std::vector<Bytes> half;
    std::vector<int64_t> times;
    capture::CCapturedDatagram datagram;
    while (reader.Next(datagram)) {
        half.emplace_back(datagram.pbyPayload, datagram.pbyPayload + datagram.dwLength);
        times.push_back(datagram.llTimeNs);
    }
    ASSERT_EQ(90u, half.size());
    std::vector<Bytes> expected = half;
    // The source is half, not expected itself: inserting a vector's own range into it is
    // undefined, as growing it invalidates the iterators.
    expected.insert(expected.end(), half.begin(), half.end());
    // From the last stamp of the first half to the first stamp of the second, which is the first
    // half's start less 100 s. The step is thus 100 s plus the span of one half; a span of 2 s
    // would give 102 s. Packets count from 1, so it falls at packet 91.
    const int64_t llStepNs = times.back() - (times.front() - 100000000000ll);

    const unsigned short wPort = FreeUdpPort();
    CReceiver receiver(wPort);
    std::vector<Bytes> received;
    std::string strOut, strErr;
    EXPECT_EQ(kExitOk, Replay({"--replay", strFixtures + "step-back.pcap", "--port", std::to_string(wPort),
                               "--speed", "20", "--quiet"},
                              receiver, expected.size(), received, strOut, strErr))
        << strErr;
    // Empty datagrams arrive too, as empty ones.
    EXPECT_EQ(expected, received);
    EXPECT_NE(std::string::npos, strOut.find("replayed 180 datagrams")) << strOut;
    // Stamps 100 s before the first one must not be taken for datagrams outside the window when no
    // window was given.
    EXPECT_NE(std::string::npos, strOut.find("selected per pass: 180 (left out: 0 outside --start/--end"))
        << strOut;
    char szStep[160];
    std::snprintf(szStep, sizeof(szStep), "time steps back: 1 (the largest %.6f s, at packet 91)",
                  static_cast<double>(llStepNs) / 1e9);
    EXPECT_NE(std::string::npos, strOut.find(szStep)) << strOut;
}

// --speed 0 warns once, however many passes; a rate cap silences the warning and is named in the summary.
TEST(VehicleReplay, WarnsOfSpeedZeroOnceAndNamesItsRateCap) {
    const std::string strCapture = WriteTestCapture();
    struct Row {
        std::vector<std::string> options;
        bool bWarned;
        const char* pszSpeed;
    };
    // Each expected text ends in a line break, so the first row also proves that no rate cap is
    // named after the speed.
    const Row rows[] = {
        {{"--speed", "0", "--loop", "3"}, true, "speed 0 (as fast as possible)\n"},
        {{"--speed", "0", "--loop", "3", "--pps", "2000"},
         false,
         "speed 0 (as fast as possible), at most 2000/s\n"},
        {{"--mbps", "50"}, false, "speed 1, at most 50 Mbit/s\n"},
    };
    for (const Row& row : rows) {
        const unsigned short wPort = FreeUdpPort();
        CReceiver receiver(wPort);
        std::vector<std::string> args = {"--replay", strCapture, "--port", std::to_string(wPort), "--quiet"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // In the first two rows options[1] is the value of --speed, with three passes of 8 making
        // 24. In the last it is the value of --mbps, so the single pass of 8 applies.
        const size_t nExpected = row.options[1] == "0" ? 24 : 8;
        std::vector<Bytes> received;
        std::string strOut, strErr;
        EXPECT_EQ(kExitOk, Replay(args, receiver, nExpected, received, strOut, strErr)) << strErr;
        EXPECT_EQ(nExpected, received.size());
        const size_t nWarning = strErr.find("--speed 0 sends as fast as the socket takes them");
        EXPECT_EQ(row.bWarned, nWarning != std::string::npos) << strErr;
        // The second search is only valid after a hit: npos + 1 wraps to 0 and would search the
        // whole text again.
        if (row.bWarned) {
            EXPECT_EQ(std::string::npos, strErr.find("--speed 0 sends", nWarning + 1))
                << "warned once: " << strErr;
        }
        EXPECT_NE(std::string::npos, strOut.find(row.pszSpeed)) << strOut;
    }
    std::remove(strCapture.c_str());
}

} // namespace
