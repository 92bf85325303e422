// Our stand-in of the host's support library: what the module relies on from each class.
#include "support/BrennikHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// A thread that records what happens to it. The fields are atomic because the test's thread reads
// them while the body runs.
class CCountingThread : public CBaseThread {
public:
    std::atomic<int> runs{0};
    std::atomic<int> messages{0};
    std::atomic<int> passes{0};
    std::atomic<int> passesAtMessage{0};
    std::atomic<bool> release{false};
    std::atomic<DWORD> runThreadId{0};

    int ProcessMessage(tagMSG* pMsg) override {
        if (pMsg->message == WM_USER + 1) {
            // Stored before the count goes up: a test waits for the count and then reads this
            // value.
            passesAtMessage = passes.load();
            ++messages;
        }
        return 0;
    }

    // The stop belongs in this class's destructor: Run uses the fields declared here, and they are
    // gone once the base destructor starts.
    ~CCountingThread() override { TerminateThread(2000); }

protected:
    void Run() override {
        // The id first: a test that sees the run counted reads it at once.
        runThreadId = GetCurrentThreadId();
        ++runs;
        while (IsActive()) {
            PumpMessages();
            // The pass is counted after the pump, so a message handled during a pass sees the
            // number of passes finished before it.
            ++passes;
            if (release) {
                SetActive(0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

} // namespace

TEST(BaseThread, BodyRunsOnlyAfterResume) {
    CCountingThread thread;
    ASSERT_TRUE(thread.IsInitialized());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, thread.runs.load());
    // As in Win32, the result is the suspend count before the call: 1 for a thread created
    // suspended, 0 for one already running.
    EXPECT_EQ(1u, thread.ResumeThread());
    EXPECT_EQ(0u, thread.ResumeThread());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (thread.runs.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(1, thread.runs.load());
    EXPECT_EQ(thread.ThreadId(), thread.runThreadId.load());
    EXPECT_NE(0, thread.TerminateThread(1000));
}

TEST(BaseThread, NeverResumedThreadNeverRuns) {
    int runs = 0;
    {
        // Stopped before it was ever resumed: a later resume fails instead of starting the body.
        // The count is copied out because the thread is destroyed with the block.
        CCountingThread thread;
        EXPECT_NE(0, thread.TerminateThread(1000));
        EXPECT_EQ(CBaseThread::kResumeFailed, thread.ResumeThread());
        runs = thread.runs.load();
    }
    EXPECT_EQ(0, runs);
}

TEST(BaseThread, MessagesReachProcessMessageAndQuitStops) {
    CCountingThread thread;
    thread.ResumeThread();
    for (int i = 0; i < 3; ++i) {
        // A new thread has no message queue until it first asks for messages, so early posts can
        // fail and are repeated.
        while (!PostThreadMessageA(thread.ThreadId(), WM_USER + 1, 0, 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // No retry is needed here, since the posts above prove that the queue exists. Posted messages
    // keep their order, so the three come before the quit.
    ASSERT_TRUE(PostThreadMessageA(thread.ThreadId(), WM_QUIT, 0, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (thread.messages.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(3, thread.messages.load());
    EXPECT_NE(0, thread.TerminateThread(1000));
}

TEST(BaseThread, APostThroughTheThreadIsHandledOnTheNextPass) {
    CCountingThread thread;
    thread.ResumeThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Well past the first look, at a pass count that is no multiple of the periodic look.
    while (thread.passes.load() < static_cast<int>(CBaseThread::kPumpEvery) + 5 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A pass may finish between this read and the post, so the message can come a pass later than
    // the next; the check below allows for a difference of 2.
    const int iPostedAt = thread.passes.load();
    ASSERT_TRUE(thread.PostToThread(WM_USER + 1, 0, 0));
    while (thread.messages.load() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(1, thread.messages.load());
    // A post by id alone would wait for the periodic look, up to kPumpEvery passes.
    EXPECT_LE(thread.passesAtMessage.load() - iPostedAt, 2);
    EXPECT_NE(0, thread.TerminateThread(1000));
}

TEST(BaseThread, TerminateWaitsAboutTheTimeForABusyBody) {
    class CBusyThread : public CBaseThread {
    public:
        std::atomic<bool> stop{false};
        ~CBusyThread() override {
            // The flag has to be set first, because the body looks at nothing else; the other way
            // round the wait would last its full 5000 ms.
            stop = true;
            TerminateThread(5000);
        }

    protected:
        void Run() override {
            while (!stop) { // ignores the stop request on purpose
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };
    CBusyThread thread;
    thread.ResumeThread();
    const auto start = std::chrono::steady_clock::now();
    // A result of 0 means that the time ran out with the body still running. The lower bound of
    // 150 ms leaves room for coarse timers, the upper one for a slow machine.
    EXPECT_EQ(0, thread.TerminateThread(200));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

// Many short-lived threads, each stopped once its body has returned, by several owners at once. A thread
// runtime that loses track of such threads hands one id to two live threads (which a strict lock reads as
// a second entry by its holder), or crashes or hangs on the records it shares between them.
TEST(BaseThread, ThreadsStoppedAfterTheirBodyReturnedKeepTheirOwnIds) {
    struct CLiveIds {
        std::mutex mutex;
        std::set<std::thread::id> ids;
        std::atomic<int> shared{0};
    };
    class CQuickThread : public CBaseThread {
    public:
        explicit CQuickThread(CLiveIds& live) : m_live(live) {}
        ~CQuickThread() override { TerminateThread(INFINITE); }

    protected:
        void Run() override {
            const std::thread::id id = std::this_thread::get_id();
            {
                std::lock_guard<std::mutex> guard(m_live.mutex);
                // The set holds the ids of threads now inside Run, so a failed insert means that
                // two live threads have the same id.
                if (!m_live.ids.insert(id).second) {
                    ++m_live.shared;
                }
            }
            std::this_thread::yield();
            std::lock_guard<std::mutex> guard(m_live.mutex);
            // The second look catches an id that changed while other threads ran.
            if (std::this_thread::get_id() != id) {
                ++m_live.shared;
            }
            // Erased before the body returns, because the system may give the id of an ended
            // thread to a new one, and a leftover entry would then look like a clash.
            m_live.ids.erase(id);
        }

    private:
        CLiveIds& m_live;
    };
    const int kOwners = 4, kThreadsPerOwner = 400;
    CLiveIds live;
    std::vector<std::thread> owners;
    for (int i = 0; i < kOwners; ++i) {
        owners.emplace_back([&] {
            for (int j = 0; j < kThreadsPerOwner; ++j) {
                CQuickThread thread(live);
                ASSERT_TRUE(thread.IsInitialized());
                thread.ResumeThread();
                ASSERT_NE(0, thread.TerminateThread(INFINITE));
            }
        });
    }
    // The owners refer to live, a local, so they must be joined before it is read and destroyed.
    for (std::thread& owner : owners) {
        owner.join();
    }
    EXPECT_EQ(0, live.shared.load());
}

TEST(Critical, RecursiveOnOneThreadExclusiveAcrossThreads) {
    // The call returns the former setting, which the end of the test puts back for those that
    // follow.
    const int bStrictBefore = BrennikSetStrictLocks(0); // the lenient mode that a recursive host lock gives
    CCritical lock;
    lock.Enter();
    lock.Enter();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        CCriticalGuard guard(lock);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    // Two entries need two leaves: after this first one the lock is still held, and the other
    // thread keeps waiting.
    lock.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    lock.Leave();
    other.join();
    EXPECT_TRUE(entered.load());
    BrennikSetStrictLocks(bStrictBefore);
}

// The switch that every test run uses: a second entry by the holder ends the process, loudly. Entries by
// turns, and by another thread once the holder has left, stay fine.
TEST(Critical, StrictModeEndsTheProcessOnASecondEntryByTheHolder) {
    // The death test runs its block in a child process, so the strict setting made there does not
    // reach this one and is set again below.
    EXPECT_DEATH(
        {
            BrennikSetStrictLocks(1);
            CCritical lock;
            lock.Enter();
            lock.Enter();
        },
        "entered again by the thread that holds it");
    const int bStrictBefore = BrennikSetStrictLocks(1);
    CCritical lock;
    for (int i = 0; i < 3; ++i) {
        CCriticalGuard guard(lock);
    }
    std::thread other([&] { CCriticalGuard guard(lock); });
    other.join();
    CCriticalGuard guard(lock);
    BrennikSetStrictLocks(bStrictBefore);
}

TEST(SystemTime, TickOverrideAndKovraTime) {
    BrennikSetTickOverride(1, 0xFFFFFFF0u);
    EXPECT_EQ(0xFFFFFFF0u, CSystemTime::GetTickCount());
    BrennikSetTickOverride(0, 0);
    const DWORD now = CSystemTime::GetTickCount();
    EXPECT_NE(0xFFFFFFF0u, now);

    tagTIMEKOVRA a, b, c;
    // The filler shows up a byte that the conversion leaves unwritten, such as in the two reserved
    // fields, which must come out as 0.
    std::memset(&a, 0xAA, sizeof(a));
    const DWORD t1 = 100000, t2 = 101234;
    ASSERT_TRUE(CSystemTime::TimeStampToKovraTime(t1, &a));
    ASSERT_TRUE(CSystemTime::TimeStampToKovraTime(t2, &b));
    ASSERT_TRUE(CSystemTime::TimeStampToKovraTime(t1, &c));
    EXPECT_EQ(0, std::memcmp(&a, &c, sizeof(a))); // a pure function of the tick
    EXPECT_GE(a.wYear, 1970);
    EXPECT_GE(a.byMonth, 1);
    EXPECT_LE(a.byMonth, 12);
    EXPECT_LT(a.wMilliseconds, 1000);
    EXPECT_EQ(0, a.byReserved);
    EXPECT_EQ(0, a.wReserved);
    const long ms1 = ((a.byHour * 60L + a.byMinute) * 60L + a.bySecond) * 1000L + a.wMilliseconds;
    const long ms2 = ((b.byHour * 60L + b.byMinute) * 60L + b.bySecond) * 1000L + b.wMilliseconds;
    // Adding a day before the remainder covers a midnight between the two times: from 86399000 to
    // 234 the difference is -86398766, and adding 86400000 gives 1234.
    EXPECT_EQ(1234, (ms2 - ms1 + 86400000L) % 86400000L);
    EXPECT_FALSE(CSystemTime::TimeStampToKovraTime(t1, nullptr));
}

TEST(ParameterTable, KeepsTheLatestEntryPerTypeAndShowsEveryCall) {
    CCriticalParameterTable table;
    struct Seen {
        int calls = 0;
        DWORD lastCount = 0;
        DWORD lastTick = 0;
    } seen;
    // A lambda without captures converts to a plain function pointer, so its state travels through
    // the context pointer.
    table.SetObserver(
        [](void* ctx, const DWORD& count, const tagCRITICALPARAMENTRY*, const DWORD& tick) {
            Seen* s = static_cast<Seen*>(ctx);
            ++s->calls;
            s->lastCount = count;
            s->lastTick = tick;
        },
        &seen);
    const tagCRITICALPARAMENTRY first[] = {{1, 10, 1.0}, {2, 10, 2.0}};
    const tagCRITICALPARAMENTRY second[] = {{1, 20, 3.0}};
    const DWORD two = 2, one = 1, t10 = 10, t20 = 20;
    EXPECT_TRUE(table.UpdateParameters(two, first, t10));
    EXPECT_TRUE(table.UpdateParameters(one, second, t20));
    // A null list is refused before it counts: the observer's calls and UpdateCount both stay at
    // 2.
    EXPECT_FALSE(table.UpdateParameters(one, nullptr, t20));
    tagCRITICALPARAMENTRY got = {};
    ASSERT_TRUE(table.GetParameter(1, &got));
    EXPECT_EQ(3.0, got.dValue);
    EXPECT_EQ(20u, got.dwTick);
    // Type 2 was not in the second update and keeps its 2.0, while type 1 now shows 3.0.
    ASSERT_TRUE(table.GetParameter(2, &got));
    EXPECT_EQ(2.0, got.dValue);
    EXPECT_FALSE(table.GetParameter(0, &got));
    EXPECT_EQ(2, seen.calls);
    EXPECT_EQ(1u, seen.lastCount);
    EXPECT_EQ(20u, seen.lastTick);
    EXPECT_EQ(2u, table.UpdateCount());
}
