// velunor-records --against over captures of more than one run and of a replay that loops: each datagram
// goes to the run it was sent in, a numbering that steps back starts a new stream, and the counts are
// those of a module fed the same datagrams (worked out by hand below).
#include "tests/helpers/Frames.h"
#include "tests/helpers/TempPath.h"
#include "tools/capture/CaptureWriter.h"
#include "tools/recordfile/RecordFile.h"
#include "tools/simulator/VehicleFrames.h"
#include "tools/velunor-records/RecordsAgainst.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The runs and the datagrams are placed relative to this instant, in nanoseconds. It is a whole
// number of microseconds, so the division by 1000 for the run header loses nothing and a datagram
// can fall exactly on a run's start.
const int64_t kStartNs = 1766000000000000000ll;

// The number is the only input, so a saved frame and a sent datagram of the same number are built
// alike. It also means that the second pass of a loop repeats the first pass's frames, leaving
// only time and order to tell the passes apart.
Bytes Numbered(DWORD dwSequence) {
    vehicle::FrameHeader header;
    header.dwKind = 1;
    header.dwSequence = dwSequence;
    vehicle::VehicleValues values;
    values.fSpeedKmh = static_cast<float>(dwSequence);
    Bytes frame;
    vehicle::BuildKind1Frame(frame, header, values);
    return frame;
}

struct CSent {
    int64_t m_llTimeNs;
    Bytes m_bytes;
    // The loopback address, the one every run header in Against names; a datagram with another
    // destination belongs to no run.
    uint32_t m_dwDestination = 0x7F000001;
};

// Against writes each of these as a run header followed by its records, in this order; the order
// gives the "run 1" and "run 2" of the expected lines.
struct CRun {
    int64_t m_llStartNs;
    std::vector<std::vector<DWORD>> m_records; // saved records, by their frames' numbers
};

// Writes the runs to a record file and the datagrams to a capture, has PrintAgainst compare the
// two, and returns its output line by line. Both inputs are closed at the end of their blocks,
// before they are read, and a status other than 0 fails the test.
std::vector<std::string> Against(const std::vector<CRun>& runs, const std::vector<CSent>& sent, bool bQuiet) {
    const std::string strFile = UniqueTempPath("velunor-against", ".vrec");
    const std::string strCapture = UniqueTempPath("velunor-against", ".pcap");
    const std::string strOut = UniqueTempPath("velunor-against", ".txt");
    {
        std::ofstream file(strFile, std::ios::binary);
        auto put = [&file](const std::vector<unsigned char>& bytes) {
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        };
        put(EncodeFileHeader());
        for (size_t r = 0; r < runs.size(); ++r) {
            CRunHeader run;
            run.m_strToolVersion = "velunor-host 2.0.0";
            run.m_strAddress = "127.0.0.1";
            run.m_dwPort = 3100;
            run.m_qwWallMicros = static_cast<uint64_t>(runs[r].m_llStartNs / 1000);
            // The id ties each record to its run, so it must differ between runs: 100 for the
            // first, 101 for the second.
            run.m_qwRunId = 100 + r;
            put(EncodeRun(run));
            for (size_t n = 0; n < runs[r].m_records.size(); ++n) {
                std::vector<Bytes> frames;
                for (const DWORD dwNumber : runs[r].m_records[n]) {
                    frames.push_back(Numbered(dwNumber));
                }
                CSavedRecord record;
                record.m_qwRunId = run.m_qwRunId;
                // Record numbers start at 0 again in every run.
                record.m_dwNumber = static_cast<uint32_t>(n);
                record.m_bytes = ExpectedRecord(frames, 1000, 0);
                put(EncodeRecord(record));
            }
        }
    }
    {
        capture::CCaptureWriter writer;
        writer.Open(strCapture);
        for (const CSent& one : sent) {
            capture::CCapturedDatagram datagram;
            datagram.llTimeNs = one.m_llTimeNs;
            // Every datagram has the same source address and port, so a restarted sender or a
            // second run shows only in the times and the frame numbers.
            datagram.dwSource = 0x7F000001;
            datagram.wSourcePort = 40000;
            datagram.dwDestination = one.m_dwDestination;
            datagram.wDestinationPort = 3100;
            datagram.pbyPayload = one.m_bytes.data();
            datagram.dwLength = static_cast<uint32_t>(one.m_bytes.size());
            EXPECT_TRUE(writer.Write(datagram));
        }
        writer.Close();
    }
    std::FILE* pOut = std::fopen(strOut.c_str(), "w");
    EXPECT_EQ(0, PrintAgainst(ReadRecordFile(strFile, false), strFile, strCapture, bQuiet, pOut));
    // Closing flushes the output, which is read back through a second stream just below.
    std::fclose(pOut);
    std::vector<std::string> lines;
    std::ifstream text(strOut);
    for (std::string strLine; std::getline(text, strLine);) {
        lines.push_back(strLine);
    }
    fs::remove(strFile);
    fs::remove(strCapture);
    fs::remove(strOut);
    return lines;
}

// Both ends are included: Numbers(0, 24) gives 25 numbers, one full kind-1 batch.
std::vector<DWORD> Numbers(DWORD dwFirst, DWORD dwLast) {
    std::vector<DWORD> numbers;
    for (DWORD i = dwFirst; i <= dwLast; ++i) {
        numbers.push_back(i);
    }
    return numbers;
}

// Frames numbered as given, 10 ms apart from llStartNs on.
void Send(std::vector<CSent>& sent, int64_t llStartNs, const std::vector<DWORD>& numbers) {
    // Datagrams are appended, so the order of the calls is the order of packets in the capture,
    // and the expected packet numbers, which count from 1, depend on it.
    for (size_t i = 0; i < numbers.size(); ++i) {
        sent.push_back(CSent{llStartNs + static_cast<int64_t>(i) * 10000000, Numbered(numbers[i])});
    }
}

// The columns fixed at 0 hold for all cases here. The other four must add up to the number sent,
// as in 60 = 50 saved + 0 never received + 0 not saved + 10 open.
std::string Totals(const std::string& strWhose, uint64_t qwSent, uint64_t qwSaved, uint64_t qwNever,
                   uint64_t qwNotSaved, uint64_t qwOpen) {
    return "against    " + strWhose + ": " + std::to_string(qwSent) +
           " datagram(s) sent: " + std::to_string(qwSaved) +
           " saved, 0 refused, 0 dropped with their batch, 0 dropped or lost, " + std::to_string(qwNever) +
           " never received, " + std::to_string(qwNotSaved) + " in records not saved, " +
           std::to_string(qwOpen) + " in the batch open at the end";
}

// Compares whole lines, so a wrong count or extra text at the end of a line fails; text from
// within a line goes into a case's pieces instead.
bool Has(const std::vector<std::string>& lines, const std::string& strLine) {
    return std::find(lines.begin(), lines.end(), strLine) != lines.end();
}

TEST(AgainstRuns, EachRunGetsItsOwnDatagramsAndALoopStartsANewStream) {
    struct Case {
        const char* pszLegend;
        std::vector<CRun> runs;
        std::vector<CSent> sent;
        std::vector<std::string> expected; // lines the output holds
        std::vector<std::string> pieces{}; // and text in them
    };
    std::vector<Case> cases;
    {
        // Two runs, one file, one capture: the second run's sender starts again at #0, 10 s later.
        Case c{"two runs in one file against one capture", {}, {}, {}};
        // The first run's 60 frames fill two batches of 25 and leave #50..#59 open; the second
        // run's 30 fill one and leave 5.
        c.runs = {CRun{kStartNs, {Numbers(0, 24), Numbers(25, 49)}},
                  CRun{kStartNs + 10000000000ll, {Numbers(0, 24)}}};
        Send(c.sent, kStartNs + 1000000, Numbers(0, 59));
        // The first run's last datagram is sent about 0.59 s after its start, long before this run
        // begins at 10 s, so time alone separates the two uses of #0..#29.
        Send(c.sent, kStartNs + 10001000000ll, Numbers(0, 29));
        c.expected = {Totals("run 1, sensor 0", 60, 50, 0, 0, 10),
                      Totals("run 2, sensor 0", 30, 25, 0, 0, 5)};
        cases.push_back(c);
    }
    {
        // One run fed by a replay of #0..#39 twice: the batches run across the loop.
        Case c{"a looped replay, every record saved", {}, {}, {}};
        std::vector<DWORD> twice = Numbers(0, 39);
        const std::vector<DWORD> again = Numbers(0, 39);
        twice.insert(twice.end(), again.begin(), again.end());
        // The second batch takes the 15 frames left of the first pass, #25..#39, and the first 10
        // of the next, #0..#9. The third is then #10..#34, which leaves #35..#39 open: 80 sent, 75
        // saved.
        std::vector<DWORD> middle = Numbers(25, 39);
        const std::vector<DWORD> head = Numbers(0, 9);
        middle.insert(middle.end(), head.begin(), head.end());
        c.runs = {CRun{kStartNs, {Numbers(0, 24), middle, Numbers(10, 34)}}};
        Send(c.sent, kStartNs + 1000000, twice);
        // Packet 41 is the first of the second pass, after the 40 of the first; packets 76..80 are
        // its last five.
        c.expected = {
            Totals("run 1, sensor 0", 80, 75, 0, 0, 5),
            "against    run 1, sensor 0: packet 41: the kind-1 numbering steps back from #39 to #0: a new "
            "stream (a replay that loops, or a restarted sender)",
            "against    run 1, sensor 0: 5 packet(s) 76..80, kind-1 frame(s) #35..39: in the batch still "
            "being collected when the capture ended"};
        cases.push_back(c);
        // Only the first record saved: the batch that spans the loop is said in two ranges, each ascending.
        c.pszLegend = "a looped replay, one record saved";
        // The datagrams stay as they were and only the saved records change, so the 50 frames of
        // the second and third batches, packets 26..75, move from saved to not saved.
        c.runs = {CRun{kStartNs, {Numbers(0, 24)}}};
        const std::string strNotSaved =
            "in a record that the batcher closed but that is not in the file (a full "
            "store, or not fetched)";
        c.expected = {
            Totals("run 1, sensor 0", 80, 25, 0, 50, 5),
            "against    run 1, sensor 0: 15 packet(s) 26..40, kind-1 frame(s) #25..39: " + strNotSaved,
            "against    run 1, sensor 0: 35 packet(s) 41..75, kind-1 frame(s) #0..34: " + strNotSaved};
        cases.push_back(c);
    }
    {
        // One datagram before every run (it counts to the first), the second run's first datagram at the
        // very instant it starts (it is that run's), and five to an address no run listened on (left out).
        Case c{"before every run, at a run's start, to another address", {}, {}, {}};
        c.runs = {CRun{kStartNs, {Numbers(0, 24)}}, CRun{kStartNs + 10000000000ll, {Numbers(0, 24)}}};
        // This #0, sent a second before the first run starts, is needed to complete its batch with
        // #1..#24.
        Send(c.sent, kStartNs - 1000000000ll, Numbers(0, 0));
        Send(c.sent, kStartNs + 1000000, Numbers(1, 24));
        for (DWORD i = 0; i < 5; ++i) {
            // These fall 5 s into the first run, so only their address can keep them out of its
            // count.
            c.sent.push_back(CSent{kStartNs + 5000000000ll + i, Numbered(100 + i), 0x0A000009});
        }
        // If the datagram sent at the start instant went to the earlier run, the totals would be
        // 26 and 24 instead of 25 and 25.
        Send(c.sent, kStartNs + 10000000000ll, Numbers(0, 24));
        c.expected = {Totals("run 1, sensor 0", 25, 25, 0, 0, 0), Totals("run 2, sensor 0", 25, 25, 0, 0, 0)};
        // The 55 are 1 early, 24 in the first run, 5 to the other address and 25 in the second
        // run.
        c.pieces = {
            "; 55 datagram(s) to port 3100; 1 of them came before the first run to their port started",
            "; 5 went to an address that no run to their port listened on: left out"};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        const std::vector<std::string> lines = Against(c.runs, c.sent, false);
        std::string strAll;
        for (const std::string& strLine : lines) {
            strAll += strLine + "\n";
        }
        for (const std::string& strLine : c.expected) {
            EXPECT_TRUE(Has(lines, strLine)) << "missing: " << strLine << "\n" << strAll;
        }
        for (const std::string& strPiece : c.pieces) {
            EXPECT_NE(std::string::npos, strAll.find(strPiece)) << "missing: " << strPiece << "\n" << strAll;
        }
        // --quiet: the totals only, no ranges.
        const std::vector<std::string> quiet = Against(c.runs, c.sent, true);
        // The first expected line of every case must be a totals line, as it is the one looked for
        // in the quiet output too.
        EXPECT_TRUE(Has(quiet, c.expected[0]));
        for (const std::string& strLine : quiet) {
            EXPECT_EQ(std::string::npos, strLine.find(" packet(s) ")) << strLine;
        }
    }
}

} // namespace
