// Records from real datagrams on 127.0.0.1, fetched by the host's notify thread as a host fetches them.
// Ticks come from the support library, which the host shares with the module, so a test can fix the clock
// both of them read.
#include "tests/system/RecordCheck.h"

#include <cstring>

namespace {

class Records : public CModuleTest {};

const DWORD kTick = 0x00C0FFEEu;

} // namespace

TEST_F(Records, AFullKind1BatchArrivesByteForByteWithItsValuesInTheTable) {
    BrennikSetTickOverride(1, kTick);
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    const std::vector<Bytes> frames = TestFrames(1, 100, VELUNOR_KIND1_BATCH);
    Send(frames);
    ASSERT_TRUE(m_host.WaitForRecords(1, kWaitMs));

    const std::vector<CHostRecord> records = m_host.Records().Take();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1, records[0].m_iIndex);
    EXPECT_EQ(kTick, records[0].m_dwTick);
    EXPECT_EQ(3308u, records[0].m_dwSize);
    EXPECT_EQ(ExpectedRecord(frames, kTick, 0), records[0].m_bytes);

    // Every frame's five values reached the table at once, in the order of their type codes.
    ASSERT_TRUE(m_host.Parameters().WaitFor(frames.size(), kWaitMs));
    const std::vector<CHostParameters> updates = m_host.Parameters().Take();
    ASSERT_EQ(frames.size(), updates.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes& frame = frames[i];
        float fType1, fType4, fType6, fType7;
        double dType2;
        std::memcpy(&fType1, &frame[52], 4);
        std::memcpy(&dType2, &frame[64], 8);
        std::memcpy(&fType7, &frame[72], 4);
        std::memcpy(&fType6, &frame[76], 4);
        std::memcpy(&fType4, &frame[80], 4);
        const std::pair<int, double> expected[] = {
            {1, fType1}, {2, dType2}, {4, fType4}, {6, fType6}, {7, fType7}};
        EXPECT_EQ(kTick, updates[i].m_dwTick);
        ASSERT_EQ(5u, updates[i].m_entries.size()) << "frame " << i;
        for (size_t j = 0; j < 5; ++j) {
            EXPECT_EQ(expected[j].first, updates[i].m_entries[j].nType) << "frame " << i;
            EXPECT_EQ(expected[j].second, updates[i].m_entries[j].dValue) << "frame " << i;
            EXPECT_EQ(kTick, updates[i].m_entries[j].dwTick);
        }
    }
    tagCRITICALPARAMENTRY latest{};
    ASSERT_TRUE(m_host.Table().GetParameter(2, &latest));
    EXPECT_EQ(40000.25 + 124, latest.dValue) << "the table keeps the last frame's value";
}

TEST_F(Records, AFrameMoreThan1000msAfterTheFirstClosesTheBatchEarly) {
    BrennikSetTickOverride(1, kTick);
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    const std::vector<Bytes> frames = TestFrames(1, 0, 2);
    SendAndWaitForParameters({frames[0]});
    BrennikSetTickOverride(1, kTick + 1001);
    Send({frames[1]});
    ASSERT_TRUE(m_host.WaitForRecords(1, kWaitMs));
    const CHostRecord record = m_host.Records().Take().front();
    EXPECT_EQ(kTick, record.m_dwTick) << "a record carries its first frame's tick";
    EXPECT_EQ(ExpectedRecord(frames, kTick, 0), record.m_bytes);
}

TEST_F(Records, TwoSensorsShareTheLinkAndTheLowerIndexHearsFirst) {
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(5).m_iResult);
    ASSERT_EQ(1, m_host.Startup(2).m_iResult);
    const std::vector<Bytes> frames = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
    Send(frames);
    ASSERT_TRUE(m_host.WaitForRecords(2, kWaitMs));
    const std::vector<CHostRecord> records = m_host.Records().Take();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(2, records[0].m_iIndex) << "sensor 2's data-ready message comes first";
    EXPECT_EQ(5, records[1].m_iIndex);
    EXPECT_EQ(records[0].m_dwTick, records[1].m_dwTick);
    EXPECT_EQ(ExpectedRecord(frames, records[0].m_dwTick, 1), records[0].m_bytes);
    EXPECT_EQ(records[0].m_bytes, records[1].m_bytes);
}

TEST_F(Records, TheSameIndexTwiceMakesTwoSensorsThatShutdownRemovesEarlierFirst) {
    OpenModule();
    m_host.SetLoadOnNotify(false);
    ASSERT_EQ(1, m_host.Startup(7).m_iResult);
    ASSERT_EQ(1, m_host.Startup(7).m_iResult);
    // The link lists an index once, so only the earlier sensor stores the record.
    Send(TestFrames(2, 0, VELUNOR_KIND2_BATCH));
    ASSERT_TRUE(m_host.Notifications().WaitFor(1, kWaitMs));
    EXPECT_EQ(std::vector<int>{7}, m_host.Notifications().Take());

    // The first Shutdown removes the earlier sensor and its record: the index now reaches the later one,
    // which has nothing, and which the second Shutdown removes.
    ASSERT_EQ(1, m_host.Shutdown(7));
    std::vector<unsigned char> buffer(VELUNOR_MAX_RECORD_SIZE);
    velunor_u32 dwSize = 0, dwTick = 0;
    EXPECT_EQ(0, m_host.Load(buffer.data(), &dwSize, &dwTick, 7));
    EXPECT_EQ(1, m_host.Shutdown(7));
    EXPECT_EQ(0, m_host.Shutdown(7));
}

TEST_F(Records, RecordsFlowAgainFromANewLinkAfterTheLastSensorWent) {
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(3).m_iResult);
    const std::vector<Bytes> first = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
    Send(first);
    ASSERT_TRUE(m_host.WaitForRecords(1, kWaitMs));
    // Part of a batch goes with the link of the last sensor.
    SendAndWaitForParameters(TestFrames(2, 10, 3));
    ASSERT_EQ(1, m_host.Shutdown(3));

    ASSERT_EQ(1, m_host.Startup(3).m_iResult);
    const std::vector<Bytes> second = TestFrames(2, 20, VELUNOR_KIND2_BATCH);
    Send(second);
    ASSERT_TRUE(m_host.WaitForRecords(2, kWaitMs));
    const std::vector<CHostRecord> records = m_host.Records().Take();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(ExpectedRecord(first, records[0].m_dwTick, 1), records[0].m_bytes);
    EXPECT_EQ(ExpectedRecord(second, records[1].m_dwTick, 1), records[1].m_bytes)
        << "the new link began with no batch";
}

TEST_F(Records, ResetSensorDropsTheBatchAndLeavesTheSensorUnhealthyUntilTheNextDatagram) {
    // A fixed clock: a datagram keeps the sensor healthy however slowly the test runs.
    BrennikSetTickOverride(1, kTick);
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    EXPECT_EQ(0, m_host.IsSensorHealthy(1)) << "nothing received yet";
    SendAndWaitForParameters(TestFrames(2, 0, 4));
    TakeLog();
    EXPECT_EQ(1, m_host.IsSensorHealthy(1));
    EXPECT_EQ((LogLines{{0, "[VelunorVC] IsSensorHealthy(), Sensor: 1"}}), TakeLog())
        << "a healthy answer logs one line";

    ASSERT_EQ(1, m_host.ResetSensor(1));
    EXPECT_EQ(0, m_host.IsSensorHealthy(1));
    const std::vector<Bytes> frames = TestFrames(2, 10, VELUNOR_KIND2_BATCH);
    SendAndWaitForParameters({frames[0]});
    EXPECT_EQ(1, m_host.IsSensorHealthy(1));

    Send(std::vector<Bytes>(frames.begin() + 1, frames.end()));
    ASSERT_TRUE(m_host.WaitForRecords(1, kWaitMs));
    EXPECT_EQ(ExpectedRecord(frames, kTick, 1), m_host.Records().Take().front().m_bytes)
        << "the four frames before the reset were dropped";
}

// One index started twice: the second sensor has no entry of its own while the first one keeps the index's
// entry. A sensor shut down takes only its own entry with it, never that of a later sensor of its index;
// and a sensor left without an entry reads unhealthy until a reset gives it the free index.
TEST_F(Records, AnIndexStartedTwiceNeverLeavesALaterSensorDeaf) {
    BrennikSetTickOverride(1, kTick); // one time for datagrams and queries: healthy means "heard since"
    OpenModule();
    const std::vector<Bytes> batch = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
    // Sends a batch through the module and counts the records that it made, without a wait on the clock:
    // once SendThrough returns, every record of the batch is stored and announced, and once the notify
    // thread has handled every message before one of the test's own, each of them has been fetched.
    auto recordsOfABatch = [&]() -> size_t {
        m_host.Records().Take();
        if (!SendThrough(m_host, m_wPort, batch) || !DrainNotifications(m_host)) {
            ADD_FAILURE() << "the batch did not come through";
            return 0;
        }
        return m_host.Records().Take().size();
    };
    ASSERT_EQ(1, m_host.Startup(7).m_iResult); // A, with the entry
    ASSERT_EQ(1, m_host.Startup(7).m_iResult); // B, without
    EXPECT_EQ(1u, recordsOfABatch());
    ASSERT_EQ(1, m_host.Shutdown(7)); // A; lookups find B now
    EXPECT_EQ(0, m_host.IsSensorHealthy(7)) << "B hears nothing";
    ASSERT_EQ(1, m_host.Startup(7).m_iResult); // C takes the free entry
    ASSERT_EQ(1, m_host.Shutdown(7));          // B, which must leave C's entry alone
    EXPECT_EQ(1u, recordsOfABatch()) << "C receives";
    EXPECT_EQ(1, m_host.IsSensorHealthy(7));

    ASSERT_EQ(1, m_host.Startup(7).m_iResult); // D, without an entry
    ASSERT_EQ(1, m_host.Shutdown(7));          // C goes with its entry
    EXPECT_EQ(0u, recordsOfABatch());
    EXPECT_EQ(0, m_host.IsSensorHealthy(7)) << "D receives nothing and must not read healthy";
    EXPECT_EQ(1, m_host.ResetSensor(7));
    EXPECT_EQ(1u, recordsOfABatch()) << "the reset gave D the free entry";
    EXPECT_EQ(1, m_host.IsSensorHealthy(7));
}

// The host fetches until nothing waits: one message brings in the records stored before it whose own
// messages went unanswered, and a drain before Shutdown takes what is left.
TEST_F(Records, OneMessageFetchesEverythingWaitingAndADrainTakesTheRest) {
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(4).m_iResult);
    m_host.SetLoadOnNotify(false);
    Send(TestFrames(2, 0, 3 * VELUNOR_KIND2_BATCH));
    ASSERT_TRUE(m_host.Notifications().WaitFor(3, kWaitMs));
    m_host.SetLoadOnNotify(true);
    Send(TestFrames(2, 100, VELUNOR_KIND2_BATCH));
    ASSERT_TRUE(m_host.WaitForRecords(4, kWaitMs));
    const std::vector<CHostRecord> records = m_host.Records().Take();
    ASSERT_EQ(4u, records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t dwFirst = i < 3 ? static_cast<uint32_t>(i * VELUNOR_KIND2_BATCH) : 100;
        EXPECT_EQ(ExpectedRecord(TestFrames(2, dwFirst, VELUNOR_KIND2_BATCH), records[i].m_dwTick, 1),
                  records[i].m_bytes)
            << "in the order stored, record " << i;
    }

    m_host.SetLoadOnNotify(false);
    Send(TestFrames(2, 200, 2 * VELUNOR_KIND2_BATCH));
    ASSERT_TRUE(m_host.Notifications().WaitFor(5, kWaitMs));
    m_host.SetLoadOnNotify(true);
    EXPECT_EQ(2u, m_host.Drain(4));
    EXPECT_EQ(0u, m_host.Drain(4)) << "nothing left";
    EXPECT_EQ(2u, m_host.Records().Size());
    ASSERT_EQ(1, m_host.Shutdown(4));
    m_host.Close();
    EXPECT_EQ(0u, m_host.FetchedWithoutMessage()) << "every record had its message";
}
