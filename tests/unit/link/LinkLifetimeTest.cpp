// The link's lifetime against its receive thread: destruction with nothing arriving, and destruction and
// reset while datagrams stream in. Run under ThreadSanitizer and AddressSanitizer too.
#include "link/VehicleIF.h"
#include "support/BrennikHost.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/Network.h"
#include "tests/unit/link/TableSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> Frame(uint32_t dwKind) {
    std::vector<unsigned char> frame(128, 0);
    for (size_t i = 32; i < frame.size(); ++i) {
        frame[i] = static_cast<unsigned char>(i);
    }
    std::memcpy(&frame[8], &dwKind, 4);
    const uint32_t dwMask = dwKind == 1 ? 0xF4u : 0x01u;
    std::memcpy(&frame[32], &dwMask, 4);
    SealFrame(frame);
    return frame;
}

// Counts records and notes any that arrive after its owner said it is gone.
class CGuardedSubscriber : public CRecordSubscriber {
public:
    explicit CGuardedSubscriber(int iIndex) : m_iIndex(iIndex) {}
    int SubscriberIndex() const override { return m_iIndex; }
    bool StoreRecord(const unsigned char* pbyRecord, const DWORD& dwSize, const DWORD&) override {
        if (m_bGone) {
            ++m_lateCalls;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastRecord.assign(pbyRecord, pbyRecord + dwSize);
        ++m_records;
        return true;
    }
    std::atomic<bool> m_bGone{false};
    std::atomic<int> m_lateCalls{0};
    std::atomic<int> m_records{0};

private:
    int m_iIndex;
    std::mutex m_mutex;
    std::vector<unsigned char> m_lastRecord;
};

// Sends frames of both kinds to a port until stopped, at most for a bounded time.
class CStreamer {
public:
    explicit CStreamer(uint16_t wPort) : m_sender(wPort) {
        m_thread = std::thread([this] {
            const std::vector<unsigned char> kind1 = Frame(1), kind2 = Frame(2);
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            for (unsigned n = 0; !m_stop && Clock::now() < deadline; ++n) {
                const std::vector<unsigned char>& frame = n % 6 == 5 ? kind2 : kind1;
                m_sender.Send(frame.data(), frame.size());
                if (n % 64 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    ~CStreamer() {
        m_stop = true;
        m_thread.join();
    }

private:
    CTestSender m_sender;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class LinkLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestSocketsInit()); }
    CCriticalParameterTable m_table;
    CTableSink m_sink{&m_table};
};

} // namespace

TEST_F(LinkLifetimeTest, DestroyedPromptlyWhileTheReceiveThreadWaits) {
    for (int round = 0; round < 5; ++round) {
        auto pLink = std::make_unique<CVehicleIF>(FreeUdpPort());
        ASSERT_TRUE(pLink->IsReceiving());
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the thread block in its receive
        // Closing the socket must wake the blocked receive: the thread then ends within the stop wait, and
        // is not left running past it. Without the wake it would still wait for a datagram.
        EXPECT_TRUE(pLink->StopReceiving()) << "the receive thread was still waiting after the stop wait";
        pLink.reset();
    }
}

TEST_F(LinkLifetimeTest, DestroyedAndResetWhileDatagramsStreamIn) {
    const uint16_t wPort = FreeUdpPort();
    CStreamer streamer(wPort);
    for (int round = 0; round < 30; ++round) {
        CGuardedSubscriber two(2), five(5);
        {
            CVehicleIF link(wPort);
            ASSERT_TRUE(link.Subscribe(&five));
            ASSERT_TRUE(link.Subscribe(&two));
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (two.m_records < 1 && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_GE(two.m_records.load(), 1) << "round " << round;
            if (round % 3 == 0) {
                EXPECT_TRUE(link.Reset()); // the receive thread is replaced while frames keep coming
            }
            if (round % 2 == 0) {
                link.Unsubscribe(&five); // once it returns, no hand-over to five may begin
                five.m_bGone = true;
            }
        }
        two.m_bGone = true;
        five.m_bGone = true;
        EXPECT_EQ(0, two.m_lateCalls.load());
        EXPECT_EQ(0, five.m_lateCalls.load());
    }
}

namespace {

// Holds the receive thread inside a hand-over until released, as a host that blocks in its own code would.
class CBlockingSubscriber : public CRecordSubscriber {
public:
    int SubscriberIndex() const override { return 1; }
    bool StoreRecord(const unsigned char*, const DWORD&, const DWORD&) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bInside = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_bRelease; });
        return true;
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_bInside; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRelease = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bInside = false;
    bool m_bRelease = false;
};

void FeedBatch(uint16_t wPort) {
    CTestSender sender(wPort);
    const std::vector<unsigned char> frame = Frame(2);
    for (int i = 0; i < 5; ++i) {
        sender.Send(frame.data(), frame.size());
    }
}

} // namespace

// A receive thread held in a hand-over past the stop time: nothing that it uses may be freed or changed.
// Under AddressSanitizer a use of freed memory would show here.
TEST_F(LinkLifetimeTest, AThreadThatDoesNotStopInTimeKeepsItsLink) {
    CBlockingSubscriber subscriber;
    CVehicleIFPtr owner; // an owner of our own, as the module's is
    const uint16_t wPort = FreeUdpPort();
    owner.reset(std::make_unique<CVehicleIF>(wPort));
    owner->Subscribe(&subscriber);
    FeedBatch(wPort);
    ASSERT_TRUE(subscriber.WaitInside());
    const DWORD dwThreadId = owner->ReceiveThreadId();

    EXPECT_FALSE(owner->Reset()); // refused: the old thread is still in the pipeline
    owner.reset();                // parks the link instead of freeing it
    EXPECT_FALSE(owner);
    subscriber.Release(); // the thread finishes its hand-over on the parked link, then ends
    // Its queue goes with it: wait for that, so the subscriber outlives every call the thread makes.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (PostThreadMessageA(dwThreadId, WM_USER, 0, 0) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(PostThreadMessageA(dwThreadId, WM_USER, 0, 0));
}

// A reset refused because the receive thread is held: the socket is closed by then, so the link must read
// unhealthy at once, not only once its last datagram has aged; a reset after the thread has come free
// brings reception back.
TEST_F(LinkLifetimeTest, ARefusedResetReadsUnhealthyAndALaterResetRecovers) {
    struct Row {
        const char* legend;
        DWORD now; // one time for datagrams and queries: healthy means "heard since reset"
    };
    const Row rows[] = {
        {"long after boot", 10000},
        {"in the tick counter's first second, where a forgotten tick alone still reads recent", 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        BrennikSetTickOverride(1, row.now);
        CBlockingSubscriber subscriber;
        CVehicleIFPtr owner;
        const uint16_t wPort = FreeUdpPort();
        owner.reset(std::make_unique<CVehicleIF>(wPort));
        owner->Subscribe(&subscriber);
        FeedBatch(wPort);
        ASSERT_TRUE(subscriber.WaitInside());
        EXPECT_TRUE(owner->IsHealthy());

        EXPECT_FALSE(owner->Reset());
        EXPECT_FALSE(owner->IsReceiving());
        EXPECT_FALSE(owner->IsHealthy()) << "a link that hears nothing reads healthy";

        subscriber.Release();
        EXPECT_TRUE(owner->Reset()) << "the thread is free now";
        EXPECT_TRUE(owner->IsReceiving());
        FeedBatch(wPort);
        const auto deadline = Clock::now() + std::chrono::seconds(10); // hang guard only
        while (!owner->IsHealthy() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(owner->IsHealthy());
        owner.reset();
        BrennikSetTickOverride(0, 0);
    }
}
