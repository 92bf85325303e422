// What velunor-host tells its web view: the run's totals and losses from its tally, health with the time
// of its last change only, the batch rule's share only when the run's own simulator sends; and the
// parameter writer's tap, which sees every update, also those --parameters keeps from the output.
#include "tools/velunor-host/HostWebSource.h"
#include "tests/helpers/Frames.h"
#include "tools/velunor-host/HostOutput.h"
#include "tools/velunor-host/ParameterWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A record of numbered frames: the vehicle's "VLNR" frames from dwFirst on.
CHostRecord NumberedRecord(int iIndex, DWORD dwFirst, int iCount) {
    std::vector<Bytes> frames;
    for (int i = 0; i < iCount; ++i) {
        Bytes frame = MakeFrame(1, Bytes(96, 0), dwFirst + static_cast<DWORD>(i));
        std::memcpy(frame.data() + 4, "VLNR", 4);
        frames.push_back(frame);
    }
    CHostRecord record{iIndex, 500, 0, ExpectedRecord(frames, 500, 0, Bytes(12, 0))};
    record.m_dwSize = static_cast<DWORD>(record.m_bytes.size());
    return record;
}

tagCRITICALPARAMENTRY Entry(int iType, DWORD dwTick) {
    tagCRITICALPARAMENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.nType = iType;
    entry.dwTick = dwTick;
    entry.dValue = 1.5;
    return entry;
}

} // namespace

TEST(HostWebSource, FillsTheSnapshotFromTheRunsTallies) {
    const std::unique_ptr<CHostOutput> pOutput = CHostOutput::Create(true, [](const std::string&) {});
    CParameterWriter writer(*pOutput, EParameterReport::kNone);
    CHostTally tally;
    tally.AddSensor(0);
    tally.AddSensor(3);
    tally.AddRecord(NumberedRecord(0, 0, 25));
    tally.AddRecord(NumberedRecord(0, 30, 25)); // 5 missing
    tally.AddRecord(NumberedRecord(3, 0, 25));

    for (const bool bSimulated : {true, false}) {
        SCOPED_TRACE(bSimulated);
        CHostWebSource source(tally, writer, 1, bSimulated);
        CWebReady ready;
        ready.m_bKnown = true;
        ready.m_uPort = 1;
        source.SetReady(ready);
        source.NoteHealth(0, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source.NoteHealth(0, true); // no change: the time stays that of the first answer
        CWebStatus status;
        source.FillStatus(status);
        EXPECT_TRUE(status.m_ready.m_bKnown);
        EXPECT_EQ(status.m_qwRecords, 3u);
        EXPECT_EQ(status.m_qwFrames, 75u);
        EXPECT_EQ(status.m_losses.m_qwMissing, 5u);
        EXPECT_EQ(status.m_losses.m_bBatchRuleKnown, bSimulated);
        EXPECT_EQ(status.m_losses.m_qwNeverReceived, bSimulated ? 5u : 0u);
        ASSERT_EQ(status.m_sensors.size(), 2u);
        EXPECT_TRUE(status.m_sensors[0].m_bHealthKnown);
        EXPECT_LT(status.m_sensors[0].m_dHealthSince, 0.015);
        EXPECT_FALSE(status.m_sensors[1].m_bHealthKnown); // sensor 3 was never asked
        EXPECT_EQ(status.m_sensors[1].m_qwFrames, 25u);

        source.NoteHealth(0, false);
        CWebStatus later;
        source.FillStatus(later);
        EXPECT_FALSE(later.m_sensors[0].m_bHealthy);
        EXPECT_GE(later.m_sensors[0].m_dHealthSince, 0.02);
    }
}

// A page that opens late is given each sensor's turns, not its answers: a repeated answer adds none, and a
// flapping sensor keeps a bounded number.
TEST(HostWebSource, KeepsEachSensorsHealthTurnsForALatePage) {
    const std::unique_ptr<CHostOutput> pOutput = CHostOutput::Create(true, [](const std::string&) {});
    CParameterWriter writer(*pOutput, EParameterReport::kNone);
    CHostTally tally;
    CHostWebSource source(tally, writer, 1, true);
    for (const bool bHealthy : {true, true, false, false, true}) {
        source.NoteHealth(0, bHealthy);
    }
    source.NoteHealth(2, false);
    std::vector<CWebHealthTurn> turns;
    source.FillHealthTurns(turns);
    ASSERT_EQ(turns.size(), 4u);
    const std::pair<int, bool> aExpected[] = {{0, true}, {0, false}, {0, true}, {2, false}};
    for (size_t i = 0; i < turns.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(turns[i].m_iIndex, aExpected[i].first);
        EXPECT_EQ(turns[i].m_bHealthy, aExpected[i].second);
    }
    EXPECT_LE(turns[0].m_dSeconds, turns[1].m_dSeconds);

    for (size_t i = 0; i < CHostWebSource::kMaxTurns + 10; ++i) {
        source.NoteHealth(0, i % 2 == 0);
    }
    turns.clear();
    source.FillHealthTurns(turns);
    EXPECT_EQ(turns.size(), CHostWebSource::kMaxTurns + 1);
    EXPECT_FALSE(turns[CHostWebSource::kMaxTurns - 1].m_bHealthy); // the newest: the last answer
}

TEST(ParameterWriter, ItsTapSeesEveryUpdateWhateverTheOutputShows) {
    for (const EParameterReport eReport : {EParameterReport::kNone, EParameterReport::kChanges}) {
        std::vector<std::string> lines;
        const std::unique_ptr<CHostOutput> pOutput =
            CHostOutput::Create(true, [&](const std::string& strLine) { lines.push_back(strLine); });
        std::vector<DWORD> tapped; // on the writer thread, read after Stop
        CParameterWriter writer(*pOutput, eReport, CParameterWriter::kDefaultSlots,
                                [&](const CParameterEvent& event) { tapped.push_back(event.Tick()); });
        ASSERT_TRUE(writer.Start());
        for (DWORD dwTick = 1; dwTick <= 3; ++dwTick) {
            const tagCRITICALPARAMENTRY entry = Entry(4, 100); // the same value each time
            writer.Observe(&entry, 1, dwTick);
        }
        writer.Stop();
        EXPECT_EQ(tapped, (std::vector<DWORD>{1, 2, 3}));
        EXPECT_EQ(writer.Seen(), 3u);
        EXPECT_EQ(writer.Dropped(), 0u);
        // none: nothing shown; changes: the first only, as the value never changed.
        EXPECT_EQ(lines.size(), eReport == EParameterReport::kNone ? 0u : 1u);
    }
}
