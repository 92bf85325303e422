// The host tool's tally of the records it fetched, per sensor and kind.
#include "tools/velunor-host/HostTally.h"
#include "tests/helpers/NumberedFrames.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

// Each sensor has its own kind-1 and kind-2 streams: a tally that mixed them would see gaps everywhere.
TEST(HostTally, KeepsOneStreamPerSensorAndKind) {
    CHostTally tally;
    const auto add = [&tally](int iIndex, int iBatcherKind, const std::vector<long long>& numbers) {
        CHostRecord record{iIndex, 1000, 0, Record(iBatcherKind, numbers)};
        record.m_dwSize = static_cast<DWORD>(record.m_bytes.size());
        return tally.AddRecord(record).m_sequence.Missing();
    };
    EXPECT_EQ(0u, add(0, 0, Numbers(0, 25)));
    EXPECT_EQ(0u, add(0, 1, Numbers(0, 5)));
    EXPECT_EQ(0u, add(1, 0, Numbers(0, 25)));
    EXPECT_EQ(0u, add(0, 0, Numbers(25, 25)));
    EXPECT_EQ(0u, add(1, 1, Numbers(0, 5)));
    EXPECT_EQ(4u, add(1, 0, Numbers(29, 2))) << "sensor 1's kind-1 stream went on from 24";
    EXPECT_EQ(0u, add(0, 1, Numbers(5, 5)));

    const std::map<int, CSensorTally> sensors = tally.Sensors();
    ASSERT_EQ(2u, sensors.size());
    const CSensorTally& first = sensors.at(0);
    EXPECT_EQ(2u, first.m_aqwRecords[0]);
    EXPECT_EQ(2u, first.m_aqwRecords[1]);
    EXPECT_EQ(60u, first.m_qwFrames);
    EXPECT_EQ(0u, first.m_qwMissing);
    const CSensorTally& second = sensors.at(1);
    EXPECT_EQ(4u, second.m_qwMissing);
    EXPECT_EQ(1u, second.m_qwClosedByAge) << "the record of 2 kind-1 frames";
    EXPECT_EQ(4u, tally.Missing());
}
