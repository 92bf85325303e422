// The host tool's readable output, written into a list of lines instead of the standard output.
#include "tests/helpers/Frames.h"
#include "tools/os/ModuleKey.h"
#include "tools/velunor-host/HostOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ReadableOutput : public ::testing::Test {
protected:
    ReadableOutput()
        : m_pOutput(CHostOutput::Create(
              false, [this](const std::string& strLine) { m_lines.push_back(strLine); },
              [this](const std::string& strLine) { m_errors.push_back(strLine); })) {}

    std::vector<std::string> LinesStartingWith(const char* pszStart) const {
        std::vector<std::string> lines;
        for (const std::string& strLine : m_lines) {
            if (strLine.rfind(pszStart, 0) == 0) {
                lines.push_back(strLine);
            }
        }
        return lines;
    }

    static bool Has(const std::string& strLine, const char* pszText) {
        return strLine.find(pszText) != std::string::npos;
    }

    std::vector<std::string> m_lines;
    std::vector<std::string> m_errors;
    std::unique_ptr<CHostOutput> m_pOutput;
};

tagCRITICALPARAMENTRY Entry(int iType, double dValue, DWORD dwTick) {
    tagCRITICALPARAMENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.nType = iType;
    entry.dValue = dValue;
    entry.dwTick = dwTick;
    return entry;
}

// A record of numbered frames (the vehicle's "VLNR" frames), or of unnumbered ones when bNumbered is false.
CHostRecord Record(int iIndex, int iBatcherKind, DWORD dwFirst, int iCount, bool bNumbered = true) {
    std::vector<Bytes> frames;
    for (int i = 0; i < iCount; ++i) {
        Bytes frame = MakeFrame(static_cast<uint32_t>(iBatcherKind + 1), Bytes(96, 0), dwFirst + i);
        if (bNumbered) {
            std::memcpy(frame.data() + 4, "VLNR", 4);
        }
        frames.push_back(frame);
    }
    CHostRecord record{iIndex, 500, 0, ExpectedRecord(frames, 500, iBatcherKind, Bytes(12, 0))};
    record.m_dwSize = static_cast<DWORD>(record.m_bytes.size());
    return record;
}

} // namespace

// 100 updates a second for 2.5 s of the module's tick, across the tick's wrap: three lines, at the first
// update and then once a second, each with the latest value of every type.
TEST_F(ReadableOutput, ShowsAtMostOneParametersLineASecondOfTheModulesTick) {
    const DWORD dwStart = 0xFFFFFE00u;
    for (DWORD i = 0; i <= 250; ++i) {
        const DWORD dwTick = dwStart + 10 * i;
        // A kind-2 frame's one value every sixth update.
        const tagCRITICALPARAMENTRY entry =
            i % 6 == 5 ? Entry(0, -static_cast<double>(i), dwTick) : Entry(1, static_cast<double>(i), dwTick);
        CParameterEvent event;
        event.Assign(&entry, 1, dwTick);
        m_pOutput->Parameters(event);
    }
    const std::vector<std::string> lines = LinesStartingWith("parameters ");
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("parameters tick 4294966784: type 1 = 0 (first update)", lines[0]);
    EXPECT_EQ("parameters tick 488: type 0 = -95, type 1 = 100 (100 updates in 1.0 s)", lines[1]);
    EXPECT_EQ("parameters tick 1488: type 0 = -197, type 1 = 200 (100 updates in 1.0 s)", lines[2]);

    m_pOutput->Finish(CHostRunSummary());
    const std::vector<std::string> last = LinesStartingWith("           last values: ");
    ASSERT_EQ(1u, last.size());
    EXPECT_EQ("           last values: type 0 = -245, type 1 = 250", last[0]);
}

TEST_F(ReadableOutput, RecordLinesSayHowTheBatchClosedAndWhatIsMissing) {
    CHostTally tally;
    const CHostRecord records[] = {
        Record(0, 0, 0, 25),       // frames 0..24
        Record(0, 0, 28, 3),       // 25..27 lost before it, and a late frame closed it
        Record(0, 1, 0, 5, false), // another sender's frames, without numbers
        Record(1, 0, 0, 25),       // sensor 1's own stream
    };
    for (const CHostRecord& record : records) {
        m_pOutput->Record(record, tally.AddRecord(record));
    }
    const std::vector<std::string> lines = LinesStartingWith("record ");
    ASSERT_EQ(4u, lines.size());
    const char* const apszExpected[] = {
        "sensor 0: kind-1 batch, 25 frames, 3308 bytes, tick 500, "
        "closed by count, frames #0..#24, none missing",
        "sensor 0: kind-1 batch, 3 frames, 492 bytes, tick 500, "
        "closed by age (a late frame), frames #28..#30, 3 MISSING",
        "sensor 0: kind-2 batch, 5 frames, 748 bytes, tick 500, "
        "closed by count, frames not numbered",
        "sensor 1: kind-1 batch, 25 frames, 3308 bytes, tick 500, "
        "closed by count, frames #0..#24, none missing",
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(std::string("record     ") + apszExpected[i], lines[i]);
    }

    CHostRunSummary summary;
    summary.m_qwRecords = 4;
    summary.m_sensors = tally.Sensors();
    m_pOutput->Finish(summary);
    const std::vector<std::string> sensors = LinesStartingWith("           sensor ");
    ASSERT_EQ(2u, sensors.size());
    EXPECT_EQ(
        "           sensor 0: 2 kind-1 batches, 1 kind-2 batch (1 closed by age), 33 frames, 3 missing; "
        "health not asked",
        sensors[0]);
    const std::vector<std::string> head = LinesStartingWith("summary ");
    ASSERT_EQ(1u, head.size());
    EXPECT_TRUE(Has(head[0], ", 3 frame(s) missing")) << head[0];
    EXPECT_TRUE(m_errors.empty());
}

// The settings' words reach the ready line as they are, a registry key's backslashes included; only what
// could reach the terminal as a control is escaped.
TEST_F(ReadableOutput, ReadyShowsTheSettingsKeyAsItIs) {
    const std::string strKey = std::string("HKEY_USERS\\") + kModuleSettingsKey;
    CHostReady ready;
    ready.m_nStarted = 1;
    ready.m_bListening = true;
    ready.m_dwPort = 3100;
    ready.m_strAddress = "127.0.0.1";
    ready.m_strSettings = "registry: no key " + strKey + ": defaults (Address=127.0.0.1, Port=3100)";
    m_pOutput->Ready(ready);
    ready.m_strSettings = "registry: key found, Address=\x1b[2J\x1b, Port=3100";
    m_pOutput->Ready(ready);
    const std::vector<std::string> lines = LinesStartingWith("ready ");
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(Has(lines[0], ("; registry: no key " + strKey + ": defaults").c_str())) << lines[0];
    EXPECT_TRUE(Has(lines[1], "Address=\\x1b[2J\\x1b, Port=3100")) << lines[1];
}
