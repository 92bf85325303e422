// The record store's slot rule and its hand-out order, and the sensor's StoreRecord with its data-ready
// message to the host thread.
#include "sensors/RecordStore.h"
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "module/SensorAccess.h"
#include "sensors/VehicleData.h"
#include "tests/helpers/FailingAllocation.h"
#include "tests/helpers/Network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

// A record whose bytes tell which one it is, so a mixed-up slot shows.
std::vector<unsigned char> Record(DWORD dwId, size_t nSize) {
    // The bytes count up from the id times 31, cut to one byte: record 1 begins 31, 32 and record
    // 2 begins 62, 63. Because 31 is odd, two records start alike only when their ids differ by a
    // multiple of 256.
    std::vector<unsigned char> bytes(nSize);
    for (size_t i = 0; i < nSize; ++i) {
        bytes[i] = static_cast<unsigned char>(dwId * 31u + i);
    }
    return bytes;
}

// When bTaken is false, bytes stays empty and dwTick shows what the refused call left in the
// caller's variable.
struct Taken {
    bool bTaken;
    std::vector<unsigned char> bytes;
    DWORD dwTick;
};

Taken TakeFrom(CRecordStore& store) {
    // Take is not told how long the buffer is, so it must hold the largest record used with this
    // helper, which is the 109 bytes of Fill's record 99.
    std::vector<unsigned char> buffer(4096, 0xEE);
    DWORD dwSize = 0xDEADu, dwTick = 0xBEEFu;
    // Braced members are initialised from left to right, so Take has already written dwTick when
    // the last member copies it. Moving dwTick ahead of the call would capture the 0xBEEF preset.
    Taken taken{store.Take(buffer.data(), &dwSize, &dwTick), {}, dwTick};
    if (taken.bTaken) {
        // Cutting the buffer to the reported size lets one vector comparison check both length and
        // content. A size reported too large would leave 0xEE filler in the result.
        buffer.resize(dwSize);
        taken.bytes = buffer;
    }
    return taken;
}

int ChooseSlot(std::initializer_list<int> pending, DWORD dwCapacity) {
    const std::vector<int> slots(pending);
    // For an empty list data() may be null, so the nothing-pending case reaches the rule as a
    // count of 0 with no array to rely on.
    return CRecordStore::ChooseSlot(slots.data(), slots.size(), dwCapacity);
}

// Fills slots 0..count-1; record i carries tick 1000 + i and a size of its own.
void Fill(CRecordStore& store, DWORD dwCount) {
    for (DWORD i = 0; i < dwCount; ++i) {
        const std::vector<unsigned char> bytes = Record(i, 10 + i);
        // A failed ASSERT leaves only Fill, not the test that called it, which then goes on with
        // fewer records than it asked for.
        ASSERT_TRUE(store.Store(bytes.data(), static_cast<DWORD>(bytes.size()), 1000 + i));
    }
}

} // namespace

TEST(RecordStore, SlotRuleStartsAtTheLowestPendingSlot) {
    struct Case {
        const char* pszLegend;
        // The list only refers to its elements. Initialising the cases array directly keeps those
        // elements alive as long as the array, so the loop below goes over the cases by reference.
        std::initializer_list<int> pending;
        int iExpected;
    };
    const Case cases[] = {
        {"nothing pending", {}, 0},
        {"one record waiting in slot 0", {0}, 1},
        {"the run {0} ends at the gap, so slot 1", {0, 2}, 1},
        {"the scan starts at slot 1; slot 0 stays empty", {1}, 2},
        {"just past the run 3,4 despite 7", {3, 4, 7}, 5},
        {"past slot 99 wraps to 0", {97, 98, 99}, 0},
        {"a run through the middle", {10, 11, 12, 13}, 14},
    };
    for (const Case& c : cases) {
        // Only the run that begins at the lowest pending slot counts: {3, 4, 7} gives 4 + 1 = 5,
        // and {97, 98, 99} steps past the end of 100 slots to 0.
        EXPECT_EQ(c.iExpected, ChooseSlot(c.pending, 100)) << c.pszLegend;
    }
}

TEST(RecordStore, RecordsComeBackFromSlotsInOrderWithTheirOwnTicksAndSizes) {
    CRecordStore store(100);
    // The three records are 10, 11 and 12 bytes long, which is where the length of 11 for slot 1
    // comes from.
    Fill(store, 3);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), store.PendingSlots());
    EXPECT_EQ(11u, store.SlotLength(1));

    for (DWORD i = 0; i < 3; ++i) {
        const Taken taken = TakeFrom(store);
        ASSERT_TRUE(taken.bTaken);
        EXPECT_EQ(Record(i, 10 + i), taken.bytes) << "record " << i;
        EXPECT_EQ(1000 + i, taken.dwTick);
        // A slot's length drops to 0 as soon as its record is handed out, so SlotLength also tells
        // whether the slot is occupied.
        EXPECT_EQ(0u, store.SlotLength(static_cast<int>(i))); // freed, ready for reuse
    }

    // Empty again: nothing to take, the outputs keep what they held, and the next record goes to slot 0.
    unsigned char byBuffer = 0x5A;
    DWORD dwSize = 77, dwTick = 88;
    // A one-byte buffer is enough here only because an empty store writes nothing through its
    // pointers.
    EXPECT_FALSE(store.Take(&byBuffer, &dwSize, &dwTick));
    EXPECT_EQ(0x5A, byBuffer);
    EXPECT_EQ(77u, dwSize);
    EXPECT_EQ(88u, dwTick);
    const std::vector<unsigned char> bytes = Record(9, 4);
    ASSERT_TRUE(store.Store(bytes.data(), 4, 9));
    EXPECT_EQ((std::vector<int>{0}), store.PendingSlots());
}

TEST(RecordStore, AfterSlot99TheNewRecordGoesToSlot0AndIsHandedOutFirst) {
    CRecordStore store(100);
    Fill(store, 100);
    // Taking goes from the lowest slot up, so 97 calls free slots 0 to 96 and leave a run that
    // touches the end of the store.
    for (int i = 0; i < 97; ++i) {
        ASSERT_TRUE(TakeFrom(store).bTaken);
    }
    ASSERT_EQ((std::vector<int>{97, 98, 99}), store.PendingSlots());

    const std::vector<unsigned char> newest = Record(500, 20);
    ASSERT_TRUE(store.Store(newest.data(), 20, 500));
    EXPECT_EQ((std::vector<int>{0, 97, 98, 99}), store.PendingSlots());

    // Lowest slot first, not oldest first.
    EXPECT_EQ(500u, TakeFrom(store).dwTick);
    // Slot 97 still holds Fill's record 97, whose tick is 1000 + 97. The wrapped record moved
    // nothing that was already waiting.
    EXPECT_EQ(1097u, TakeFrom(store).dwTick);
    EXPECT_EQ(1098u, TakeFrom(store).dwTick);
    const Taken last = TakeFrom(store);
    EXPECT_EQ(1099u, last.dwTick);
    EXPECT_EQ(Record(99, 109), last.bytes);
}

TEST(RecordStore, AFullStoreRefusesTheNewcomerAndKeepsWhatWaits) {
    CRecordStore store(100);
    Fill(store, 100);
    const std::vector<unsigned char> extra = Record(777, 50);
    // A full store drops the new record rather than the oldest one. The loop below then finds all
    // 100 original records with their own bytes and ticks.
    EXPECT_FALSE(store.Store(extra.data(), 50, 777));
    EXPECT_EQ(100u, store.PendingCount());

    for (DWORD i = 0; i < 100; ++i) {
        const Taken taken = TakeFrom(store);
        ASSERT_TRUE(taken.bTaken);
        EXPECT_EQ(1000 + i, taken.dwTick);
        EXPECT_EQ(Record(i, 10 + i), taken.bytes) << "slot " << i;
    }
    EXPECT_FALSE(TakeFrom(store).bTaken);
}

TEST(RecordStore, CapacityZeroGivesOneSlot) {
    CRecordStore store(0);
    // A requested capacity of 0 is raised to 1, so even this store can hold a record.
    EXPECT_EQ(1u, store.Capacity());
    const std::vector<unsigned char> first = Record(1, 8), second = Record(2, 8);
    ASSERT_TRUE(store.Store(first.data(), 8, 1));
    EXPECT_FALSE(store.Store(second.data(), 8, 2));
    EXPECT_EQ(first, TakeFrom(store).bytes);
    // The same record that was refused while slot 0 was occupied is accepted once Take has freed
    // that slot.
    ASSERT_TRUE(store.Store(second.data(), 8, 2));
    EXPECT_EQ((std::vector<int>{0}), store.PendingSlots());
}

TEST(RecordStore, NullBytesOrNullOutputsChangeNothing) {
    CRecordStore store(100);
    EXPECT_FALSE(store.Store(nullptr, 10, 1));
    EXPECT_EQ(0u, store.PendingCount());

    const std::vector<unsigned char> bytes = Record(3, 12);
    ASSERT_TRUE(store.Store(bytes.data(), 12, 3));
    unsigned char abyBuffer[16];
    DWORD dwSize = 0, dwTick = 0;
    // Each call leaves out one of the three outputs. The refusal must come before the record is
    // released, or the successful take at the end would find nothing.
    EXPECT_FALSE(store.Take(nullptr, &dwSize, &dwTick));
    EXPECT_FALSE(store.Take(abyBuffer, nullptr, &dwTick));
    EXPECT_FALSE(store.Take(abyBuffer, &dwSize, nullptr));
    EXPECT_EQ(1u, store.PendingCount());
    EXPECT_EQ(bytes, TakeFrom(store).bytes);
}

namespace {

const int kIndex = 7;
const unsigned int kDataReady = WM_USER + 0x51;
const unsigned int kReplyReady = WM_USER + 0x52;

// A started sensor that notifies this test's thread. The link exists, but nothing is sent to its port, so
// every record here comes from the test.
class StoreRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestSocketsInit());
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // gives this thread its queue
        // Messages left on this thread by an earlier test would upset the counts, so they are
        // removed before the sensor can post new ones.
        while (NextMessage(&msg)) {
        }
        m_pSensor = std::make_unique<CVehicleData>(kIndex);
        // The port has to be set before Startup, because the link is created there and takes the
        // port of the sensor that creates it.
        ASSERT_EQ(1, m_pSensor->SetConnection("127.0.0.1", FreeUdpPort()));
        ASSERT_TRUE(
            CSensorAccess::Startup(*m_pSensor, kIndex, GetCurrentThreadId(), kDataReady, kReplyReady, 0));
    }

    void TearDown() override {
        // This is the only sensor, so deleting it must also remove the shared link, as the next
        // line checks. The explicit reset after that keeps a failure here from handing a link to
        // the next test.
        m_pSensor.reset();
        EXPECT_FALSE(m_pVehicleIF);
        m_pVehicleIF.reset();
    }

    static bool NextMessage(MSG* pMsg) {
        // The range includes both ends and the two message numbers are neighbours, so it admits
        // just these two. A reply-ready message would therefore be counted too.
        return PeekMessageA(pMsg, nullptr, kDataReady, kReplyReady, PM_REMOVE) != 0;
    }

    // Counting removes the messages, so a second call reports only what was posted since the
    // first. The tests use this to show that a later step posted nothing.
    static int CountMessages() {
        MSG msg;
        int nCount = 0;
        while (NextMessage(&msg)) {
            ++nCount;
        }
        return nCount;
    }

    Taken Load() {
        std::vector<unsigned char> buffer(VELUNOR_MAX_RECORD_SIZE, 0xEE);
        DWORD dwSize = 0xDEADu, dwTick = 0xBEEFu;
        // Load raises a CFailure when there is no link, so this helper depends on the Startup made
        // in SetUp. The call also has to stay ahead of the dwTick member, which copies what it
        // wrote.
        Taken taken{CSensorAccess::Load(*m_pSensor, buffer.data(), &dwSize, &dwTick), {}, dwTick};
        if (taken.bTaken) {
            buffer.resize(dwSize);
            taken.bytes = buffer;
        }
        return taken;
    }

    CModuleApp m_app;
    std::unique_ptr<CVehicleData> m_pSensor;
};

} // namespace

TEST_F(StoreRecordTest, EachStoredRecordPostsOneDataReadyMessage) {
    const std::vector<unsigned char> bytes = Record(1, 100);
    for (DWORD i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_pSensor->StoreRecord(bytes.data(), 100, 40 + i));
    }
    for (int i = 0; i < 3; ++i) {
        MSG msg;
        ASSERT_TRUE(NextMessage(&msg)) << "message " << i;
        // The message is posted to a thread and not to a window, so it has no window handle. The
        // host tells sensors apart by the index in wParam.
        EXPECT_EQ(nullptr, msg.hwnd);
        EXPECT_EQ(kDataReady, msg.message);
        EXPECT_EQ(static_cast<WPARAM>(kIndex), msg.wParam);
        EXPECT_EQ(0, msg.lParam);
    }
    EXPECT_EQ(0, CountMessages()); // never merged, never doubled
    EXPECT_EQ(40u, Load().dwTick);
}

TEST_F(StoreRecordTest, EmptyOrMissingRecordsStoreAndPostNothing) {
    const unsigned char byOne = 1;
    // Zero length counts as success whatever the pointer is. A null pointer is a failure only when
    // bytes are claimed, as in the call with 10.
    EXPECT_TRUE(m_pSensor->StoreRecord(&byOne, 0, 5));
    EXPECT_TRUE(m_pSensor->StoreRecord(nullptr, 0, 5));
    EXPECT_FALSE(m_pSensor->StoreRecord(nullptr, 10, 5));
    EXPECT_EQ(0, CountMessages());
    EXPECT_FALSE(Load().bTaken);
}

TEST_F(StoreRecordTest, ARefusedRecordPostsNothing) {
    for (DWORD i = 0; i < CVehicleData::kStoreCapacity; ++i) {
        const std::vector<unsigned char> bytes = Record(i, 16);
        ASSERT_TRUE(m_pSensor->StoreRecord(bytes.data(), 16, i));
    }
    // This count also empties the queue, so the zero expected after the refused record covers that
    // record alone.
    EXPECT_EQ(static_cast<int>(CVehicleData::kStoreCapacity), CountMessages());
    const std::vector<unsigned char> extra = Record(999, 16);
    EXPECT_FALSE(m_pSensor->StoreRecord(extra.data(), 16, 999));
    EXPECT_EQ(0, CountMessages());
    for (DWORD i = 0; i < CVehicleData::kStoreCapacity; ++i) {
        // Slots fill upwards from 0 in an empty store, so the tick doubles as the slot number and
        // the records come out as 0, 1, 2 and so on.
        EXPECT_EQ(i, Load().dwTick);
    }
    EXPECT_FALSE(Load().bTaken);
}

// A record larger than its slot's block, whose growth fails: it is refused like a full store's newcomer,
// the host is told nothing, what waits stays, and the next record is stored as usual.
TEST_F(StoreRecordTest, ARecordWhoseSlotCannotGrowIsRefusedAndPostsNothing) {
    // One byte over the default block is the smallest record that forces its slot to grow.
    const DWORD dwBig = CByteBuffer::kDefaultCapacity + 1;
    const std::vector<unsigned char> first = Record(1, 16), big = Record(2, dwBig), next = Record(3, 748);
    ASSERT_TRUE(m_pSensor->StoreRecord(first.data(), 16, 1));
    EXPECT_EQ(1, CountMessages());
    {
        CFailingAllocation failing(2 * static_cast<std::size_t>(dwBig)); // a slot grows to twice the need
        EXPECT_FALSE(m_pSensor->StoreRecord(big.data(), dwBig, 2));
        // Exactly one refused allocation ties the false result to the failed growth and not to
        // some other check.
        EXPECT_EQ(1u, failing.Refused());
    }
    EXPECT_EQ(0, CountMessages());
    EXPECT_TRUE(m_pSensor->StoreRecord(next.data(), 748, 3));
    EXPECT_EQ(1, CountMessages());
    EXPECT_EQ(first, Load().bytes);
    const Taken taken = Load();
    // The second Load gives record 3 directly after record 1, so the refused record left no
    // half-filled slot between them.
    EXPECT_EQ(next, taken.bytes);
    EXPECT_EQ(3u, taken.dwTick);
    EXPECT_FALSE(Load().bTaken);
}

TEST_F(StoreRecordTest, AFailedPostStillLeavesTheRecordForLoad) {
    // A live thread that has never asked for a message queue: posting to it fails.
    std::promise<DWORD> threadId;
    std::promise<void> release;
    std::thread noQueue([&] {
        threadId.set_value(GetCurrentThreadId());
        // The thread has to stay alive until the post has been tried. Otherwise the post would
        // fail because the thread is gone, not because it has no queue.
        release.get_future().wait();
    });
    const DWORD dwNoQueue = threadId.get_future().get();
    // A second Startup on the running sensor redirects its notifications to the thread without a
    // queue.
    ASSERT_TRUE(CSensorAccess::Startup(*m_pSensor, kIndex, dwNoQueue, kDataReady, kReplyReady, 0));

    const std::vector<unsigned char> bytes = Record(4, 64);
    // False does not always mean that the record was refused: here it is stored first and only the
    // post fails. A caller that retried would store it twice.
    EXPECT_FALSE(m_pSensor->StoreRecord(bytes.data(), 64, 1234));
    release.set_value();
    noQueue.join();

    const Taken taken = Load();
    ASSERT_TRUE(taken.bTaken);
    EXPECT_EQ(bytes, taken.bytes);
    EXPECT_EQ(1234u, taken.dwTick);
}

TEST_F(StoreRecordTest, RecordsStoredOnAnotherThreadArriveWholeAndOnce) {
    // The link's side and the host's side at once: every record must come out once, with its own bytes.
    const DWORD dwRecords = 400;
    std::thread receiver([&] {
        for (DWORD i = 0; i < dwRecords; ++i) {
            const std::vector<unsigned char> bytes = Record(i, 200 + i % 50);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // A full store refuses; the host is draining it, so try again.
            while (!m_pSensor->StoreRecord(bytes.data(), static_cast<DWORD>(bytes.size()), i) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        }
    });
    std::set<DWORD> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The time limit turns a lost record into a failed comparison instead of an endless loop.
    while (seen.size() < dwRecords && std::chrono::steady_clock::now() < deadline) {
        const Taken taken = Load();
        if (!taken.bTaken) {
            std::this_thread::yield();
            continue;
        }
        // Each record's tick is its number, so the set finds duplicates and the expected bytes can
        // be rebuilt from the tick alone. Record 256 starts like record 0 but is 206 bytes long
        // instead of 200.
        EXPECT_TRUE(seen.insert(taken.dwTick).second) << "record " << taken.dwTick << " twice";
        EXPECT_EQ(Record(taken.dwTick, 200 + taken.dwTick % 50), taken.bytes);
    }
    // A record can be loaded before its message is posted, so the count below is complete only
    // after the storing thread has ended.
    receiver.join();
    EXPECT_EQ(dwRecords, seen.size());
    EXPECT_FALSE(Load().bTaken);
    EXPECT_EQ(static_cast<int>(dwRecords), CountMessages());
}
