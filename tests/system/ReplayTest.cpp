// A vehicle's traffic replayed from a capture gives the module's records that the live traffic gave: the
// same frames in the same batches. Captures made by the simulator (--pcap-out) and by tcpdump, kept in
// the tree and made during the test.
#include "tests/helpers/TempPath.h"
#include "tests/system/HostFixture.h"
#include "tools/os/ChildProcess.h"
#include "tools/velunor-vehicle/VehicleProgram.h"

#include <atomic>
#include <cstdio>
#include <sstream>

namespace {

const std::string kFixtures = VELUNOR_SOURCE_DIR "/tests/fixtures/capture/";

// The simulator runs that the kept captures hold (tests/fixtures/capture/README.md).
const std::vector<std::string> kFaultyRun = {
    "--seed",         "14",   "--count",        "90",   "--rate",    "200",  "--bad-checksum", "0.05",
    "--wrong-length", "0.04", "--unknown-kind", "0.04", "--garbage", "0.05", "--empty",        "0.03"};
const std::vector<std::string> kTcpdumpRun = {"--seed",         "15",   "--count", "90",  "--rate", "200",
                                              "--bad-checksum", "0.03", "--empty", "0.02"};

// What a record holds apart from its times: the batcher kind, the frame count and the frames.
struct CBatch {
    DWORD dwBatcher;
    DWORD dwFrames;
    Bytes frames;
    bool operator==(const CBatch& other) const {
        return dwBatcher == other.dwBatcher && dwFrames == other.dwFrames && frames == other.frames;
    }
};

std::ostream& operator<<(std::ostream& out, const CBatch& batch) {
    return out << "batcher " << batch.dwBatcher << ", " << batch.dwFrames << " frames, first datagram #"
               << (batch.frames.size() >= 20 ? GetU32(batch.frames, 16) : 0);
}

class Replay : public CModuleTest {
protected:
    void SetUp() override {
        CModuleTest::SetUp();
        OpenModule();
        ASSERT_EQ(1, m_host.Startup(0).m_iResult);
    }

    // Runs velunor-vehicle in this process against the module's port.
    void RunVehicle(std::vector<std::string> args) {
        args.insert(args.end(), {"--port", std::to_string(m_wPort), "--quiet"});
        std::atomic<bool> stop(false);
        std::ostringstream out, err;
        ASSERT_EQ(vehicle::kExitOk, vehicle::VehicleProgram(args, out, err, stop)) << err.str();
    }

    // The records of everything sent so far. Then the link's two batchers are emptied for the next run: a
    // wrong-length frame of each kind drops the batch it was collecting, and 25 marker frames make one
    // last record, whose arrival says that everything before it has been through the pipeline.
    std::vector<CBatch> TakeBatches() {
        Bytes cut1 = TestFrame(1, 9000);
        cut1.resize(100);
        SealFrame(cut1);
        Bytes cut2 = TestFrame(2, 9001);
        cut2.resize(100);
        SealFrame(cut2);
        std::vector<Bytes> flush = {cut1, cut2};
        const std::vector<Bytes> markers = TestFrames(1, 9100, 25);
        flush.insert(flush.end(), markers.begin(), markers.end());
        Send(flush);
        const auto hasMarker = [&markers](const std::vector<CHostRecord>& records) {
            return !records.empty() && records.back().m_bytes.size() > 104 + 128 &&
                   Bytes(records.back().m_bytes.begin() + 104, records.back().m_bytes.begin() + 104 + 128) ==
                       markers[0];
        };
        EXPECT_TRUE(m_host.Records().WaitUntil(hasMarker, kWaitMs));
        std::vector<CHostRecord> records = m_host.Records().Take();
        std::vector<CBatch> batches;
        for (size_t i = 0; i + 1 < records.size(); ++i) {
            const std::vector<unsigned char>& bytes = records[i].m_bytes;
            const DWORD dwFrames = RecordField(bytes, 76);
            batches.push_back(CBatch{RecordField(bytes, 84), dwFrames,
                                     Bytes(bytes.begin() + 104, bytes.begin() + 104 + dwFrames * 128)});
        }
        return batches;
    }

    // The live run's records, with both kinds among them.
    std::vector<CBatch> Live(const std::vector<std::string>& run) {
        RunVehicle(run);
        const std::vector<CBatch> live = TakeBatches();
        size_t nKind2 = 0;
        for (const CBatch& batch : live) {
            nKind2 += batch.dwBatcher;
        }
        EXPECT_LT(0u, live.size() - nKind2) << "no kind-1 record";
        EXPECT_LT(0u, nKind2) << "no kind-2 record";
        return live;
    }

    std::vector<CBatch> Replayed(const std::string& strCapture, const char* pszSpeed = "1") {
        RunVehicle({"--replay", strCapture, "--speed", pszSpeed});
        return TakeBatches();
    }
};

TEST_F(Replay, TheSimulatorsOwnCaptureReplaysAsItRanLive) {
    const std::string strCapture = UniqueTempPath("velunor-replay-live", ".pcap");
    std::vector<std::string> run = kFaultyRun;
    run.insert(run.end(), {"--pcap-out", strCapture});
    const std::vector<CBatch> live = Live(run);
    EXPECT_EQ(live, Replayed(strCapture));
    // Faster than live still gives the same batches: no batch of this run spans near 1000 ms.
    EXPECT_EQ(live, Replayed(strCapture, "4"));
    std::remove(strCapture.c_str());
}

// The kept captures against a live run of the same simulator command.
TEST_F(Replay, TheKeptCapturesReplayAsTheirRunsGoLive) {
    struct Row {
        const char* pszLegend;
        std::vector<std::string> run;
        std::string strCapture;
    };
    const Row rows[] = {
        {"the simulator's --pcap-out, every fault", kFaultyRun, kFixtures + "simulator-faults.pcap"},
        {"tcpdump -i lo (Ethernet), with ICMP between the datagrams", kTcpdumpRun,
         kFixtures + "tcpdump-lo.pcap"},
        {"tcpdump -i any (Linux cooked v2)", kTcpdumpRun, kFixtures + "tcpdump-any.pcap"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        EXPECT_EQ(Live(row.run), Replayed(row.strCapture));
    }
}

// tcpdump capturing the live run on the loopback device while it happens (needs tcpdump and the right to
// capture, as root has).
TEST_F(Replay, WhatTcpdumpCapturesOfALiveRunReplaysTheSame) {
    const std::string strCapture = UniqueTempPath("velunor-replay-tcpdump", ".pcap");
    CChildProcess tcpdump;
    // -c ends it after the run's 90 datagrams; timeout bounds it should any be missed.
    ASSERT_TRUE(tcpdump.Start("timeout 30 tcpdump -i lo -U -n -c 90 -w " + CChildProcess::Quote(strCapture) +
                              " udp dst port " + std::to_string(m_wPort) + " 2>&1"));
    std::string strLine;
    bool bListening = false;
    std::string strOutput;
    while (!bListening && tcpdump.ReadLine(strLine)) {
        bListening = strLine.find("listening on") != std::string::npos;
        strOutput += strLine + "\n";
    }
    if (!bListening) {
        tcpdump.Wait();
        GTEST_SKIP() << "tcpdump cannot capture here: " << strOutput;
    }
    const std::vector<CBatch> live = Live(kTcpdumpRun);
    EXPECT_EQ(0, tcpdump.Wait());
    EXPECT_EQ(live, Replayed(strCapture));
    std::remove(strCapture.c_str());
}

} // namespace
