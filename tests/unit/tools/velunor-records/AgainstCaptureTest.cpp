// velunor-records --against over captures as engineers make them with the standard tools (the commands in
// tests/fixtures/capture/README.md): the records are those a module makes of the run's datagrams, taken
// from one clean capture of it, so every count but "saved" must be 0 however the capture was made.
#include "tests/helpers/Fixtures.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/TempPath.h"
#include "tools/capture/CaptureReader.h"
#include "tools/recordfile/RecordFile.h"
#include "tools/velunor-records/RecordsAgainst.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool Sealed(const Bytes& frame) {
    return frame.size() >= 32 && GetU32(frame, 26) == ReferenceChecksum(frame.data() + 32, frame.size() - 32);
}

// A record file of one run to port 3100 whose records are the full batches of the valid 128-byte frames
// of one interface of the capture (those a module makes when no batch closes by age, as at 200 a second).
std::string RecordsOf(const std::string& strCapture, uint32_t dwInterface) {
    capture::CCaptureReader reader;
    reader.Open(strCapture);
    std::vector<Bytes> batches[2];
    std::vector<Bytes> records;
    capture::CCapturedDatagram datagram;
    int64_t llFirstNs = 0;
    while (reader.Next(datagram)) {
        if (datagram.dwInterface != dwInterface) {
            continue;
        }
        llFirstNs = llFirstNs != 0 ? llFirstNs : datagram.llTimeNs;
        const Bytes frame(datagram.pbyPayload, datagram.pbyPayload + datagram.dwLength);
        if (frame.size() != 128 || !Sealed(frame) || (frame[8] != 1 && frame[8] != 2)) {
            continue;
        }
        const int iKind = frame[8] - 1;
        batches[iKind].push_back(frame);
        if (batches[iKind].size() == (iKind == 0 ? 25u : 5u)) {
            records.push_back(ExpectedRecord(batches[iKind], 1000, iKind));
            batches[iKind].clear();
        }
    }
    const std::string strFile = UniqueTempPath("velunor-against", ".vrec");
    std::ofstream file(strFile, std::ios::binary);
    auto put = [&file](const std::vector<unsigned char>& bytes) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put(EncodeFileHeader());
    CRunHeader run;
    run.m_strToolVersion = "velunor-host 2.0.0";
    run.m_strAddress = "127.0.0.1";
    run.m_dwPort = 3100;
    run.m_qwWallMicros = static_cast<uint64_t>(llFirstNs / 1000) - 1000000;
    run.m_qwRunId = 7;
    put(EncodeRun(run));
    for (size_t n = 0; n < records.size(); ++n) {
        CSavedRecord record;
        record.m_qwRunId = run.m_qwRunId;
        record.m_dwNumber = static_cast<uint32_t>(n);
        record.m_bytes = records[n];
        put(EncodeRecord(record));
    }
    return strFile;
}

struct CResult {
    int m_iStatus = 0;
    std::string m_strText;
};

CResult Against(const std::string& strFile, const std::string& strCapture) {
    const std::string strOut = UniqueTempPath("velunor-against", ".txt");
    std::FILE* pOut = std::fopen(strOut.c_str(), "w");
    CResult result;
    result.m_iStatus = PrintAgainst(ReadRecordFile(strFile, false), strFile, strCapture, false, pOut);
    std::fclose(pOut);
    std::ifstream text(strOut);
    result.m_strText.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    fs::remove(strOut);
    return result;
}

struct CCase {
    const char* pszCapture;   // the capture read
    const char* pszRecordsOf; // the clean capture the records are made of, and its interface
    uint32_t dwInterface;
    std::vector<std::string> expected; // what the output holds
    int m_iStatus = 0;                 // 3: the account is incomplete, which it says before its totals
};

std::string Check(const CCase& c) {
    SCOPED_TRACE(c.pszCapture);
    const std::string strFile = RecordsOf(CaptureFixture(c.pszRecordsOf), c.dwInterface);
    const CResult result = Against(strFile, CaptureFixture(c.pszCapture));
    fs::remove(strFile);
    EXPECT_EQ(c.m_iStatus, result.m_iStatus) << result.m_strText;
    const size_t nIncomplete =
        result.m_strText.find("against    the account is incomplete (exit status 3): ");
    const size_t nTotals = result.m_strText.find(" datagram(s) sent: ");
    EXPECT_EQ(c.m_iStatus == 3, nIncomplete != std::string::npos && nIncomplete < nTotals)
        << result.m_strText;
    for (const std::string& strPart : c.expected) {
        EXPECT_NE(std::string::npos, result.m_strText.find(strPart)) << strPart << "\n" << result.m_strText;
    }
    return result.m_strText;
}

TEST(AgainstCapture, ADatagramCapturedTwiceCountsOnce) {
    const std::vector<CCase> cases = {
        // dumpcap on lo and any at once: each datagram on both, 120 sent.
        {"lo-and-any.pcapng",
         "lo-and-any.pcapng",
         0,
         {": 120 datagram(s) sent: 120 saved, 0 refused, 0 dropped with their batch, 0 dropped or lost, 0 "
          "never received, 0 in records not saved, 0 in the batch open at the end",
          "240 datagram(s) to port 3100; 120 of them are copies of others",
          "120 on both interface 0 (lo, EN10MB (Ethernet)) and interface 1 (any, LINUX_SLL (Linux cooked "
          "v1))",
          "editcap -D"}},
        // mergecap of an Ethernet, a Linux cooked and a raw IP capture of one run: each datagram three times
        // (that run's faults are refused, and its last frames wait in open batches).
        {"mixed-links.pcapng",
         "tcpdump-lo.pcap",
         0,
         {": 90 datagram(s) sent: ", " 0 never received, 0 in records not saved",
          "450 packets: 270 UDP datagrams", "180 of them are copies of others"}},
    };
    for (const CCase& c : cases) {
        Check(c);
    }
}

TEST(AgainstCapture, AFrameCutByTheSnapLengthIsMatchedByWhatWasCaptured) {
    // The run of tcpdump-lo.pcap (90 sent: 60 saved, 3 empty, 2 bad checksums, 25 open at the end), cut by
    // editcap -s: at 96 bytes each frame keeps its first 54 (numbering, kind, checksum); at 50 only 8.
    const std::vector<CCase> cases = {
        {"snap-96.pcap",
         "tcpdump-lo.pcap",
         0,
         {": 90 datagram(s) sent: 60 saved, 3 refused, 0 dropped with their batch, 0 dropped or lost, 0 "
          "never "
          "received, 0 in records not saved, 0 in the batch open at the end, 27 cut short that cannot be "
          "told",
          "87 datagram(s) were cut by the snap length (96 bytes kept): 60 of them matched",
          "the capture keeps only 96 bytes of each packet: 27 datagram(s) and 0 saved frame(s) cannot be "
          "told"},
         3},
        {"snap-50.pcap",
         "tcpdump-lo.pcap",
         0,
         {": 90 datagram(s) sent: 0 saved, 3 refused, ", "87 cut short that cannot be told",
          "60 saved frame(s) cannot be told: the capture keeps only 50 bytes of each packet (capture again "
          "with -s 0)"},
         3},
    };
    for (const CCase& c : cases) {
        const std::string strText = Check(c);
        EXPECT_EQ(std::string::npos, strText.find("not in the capture")) << strText;
        EXPECT_EQ(std::string::npos, strText.find("never received: lost")) << strText;
    }
}

TEST(AgainstCapture, PartsJoinedOutOfOrderAreMatchedAcrossTheSteps) {
    // tcpdump-lo.pcap in three parts of 60 packets, joined last part first: the same account as the whole.
    const CCase c{
        "parts-reversed.pcap",
        "tcpdump-lo.pcap",
        0,
        {"time steps back: 2, the largest 0.295 s (at packet 121)", "read in time order",
         ": 90 datagram(s) sent: 60 saved, 5 refused, 0 dropped with their batch, 0 dropped or lost, 0 "
         "never received, 0 in records not saved, 25 in the batch open at the end"}};
    const std::string strText = Check(c);
    EXPECT_EQ(std::string::npos, strText.find("numbering steps back")) << strText;
}

TEST(AgainstCapture, FragmentsAreRebuiltOrCountedAsNot) {
    // The simulator's capture over a link of MTU 100: the same account as the capture of whole datagrams.
    const std::string strFile = RecordsOf(CaptureFixture("simulator-faults.pcap"), 0);
    const CResult whole = Against(strFile, CaptureFixture("simulator-faults.pcap"));
    const CResult pieces = Against(strFile, CaptureFixture("fragments.pcap"));
    const CResult lost = Against(strFile, CaptureFixture("fragments-lost.pcap"));
    fs::remove(strFile);
    auto totals = [](const std::string& strText) {
        const size_t nAt = strText.find(" datagram(s) sent: ");
        return nAt == std::string::npos ? std::string() : strText.substr(nAt, strText.find('\n', nAt) - nAt);
    };
    EXPECT_EQ(0, pieces.m_iStatus) << pieces.m_strText;
    EXPECT_FALSE(totals(whole.m_strText).empty());
    EXPECT_EQ(totals(whole.m_strText), totals(pieces.m_strText)) << pieces.m_strText;
    EXPECT_NE(std::string::npos,
              pieces.m_strText.find("177 packets: 90 UDP datagrams, 85 of them rebuilt from IPv4 fragments;"))
        << pieces.m_strText;
    // Two pieces lost: their datagrams cannot be told, said first, and the status says so.
    EXPECT_EQ(3, lost.m_iStatus) << lost.m_strText;
    const size_t nIncomplete = lost.m_strText.find(
        "against    the account is incomplete (exit status 3): 2 datagram(s) in IPv4 fragments could not be "
        "rebuilt (a piece missing)");
    EXPECT_LT(nIncomplete, lost.m_strText.find(" datagram(s) sent: ")) << lost.m_strText;
}

} // namespace
