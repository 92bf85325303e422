// Thread message queues: who has one, what a post does, and how the receiving calls pick and wait.
#include "platform/posix/WinApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kGuard = 5s; // a blocked call that has not returned by then never will

// Whole milliseconds, rounded down. The lower bounds in the tests leave about 5 ms of slack below
// the time slept or waited.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs the body on a thread of its own: it starts without a queue, and its queue ends with it.
void OnFreshThread(const std::function<void()>& body) {
    // The join keeps whatever the body captured by reference alive while it runs. An ASSERT that
    // fails in the body leaves just the body; the test itself goes on after the join.
    std::thread thread(body);
    thread.join();
}

void MakeQueue() {
    MSG msg;
    // PM_NOREMOVE makes the queue without taking a message from it.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

// Posts to the thread until it takes the post (its queue may not exist yet) or the guard time is up.
bool PostUntilTaken(DWORD dwThread, UINT uMsg, WPARAM wParam = 0) {
    const auto deadline = Clock::now() + kGuard;
    while (Clock::now() < deadline) {
        // Any refusal leads to another try, whatever its cause, so a thread that has ended costs
        // the full guard time before false comes back.
        if (PostThreadMessageA(dwThread, uMsg, wParam, 0)) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Takes the worker through three states: running without a queue, with a queue, and ended. The
// promises fix the order: the id is published, the first post is refused, and the worker then
// makes its queue and reports it before the second post.
TEST(MessageQueue, PostingNeedsTheQueueOfALiveThread) {
    std::promise<DWORD> idKnown;
    std::promise<void> makeQueue;
    std::promise<void> queueMade;
    // Written by the worker and read after the join, so it needs no lock.
    MSG received{};
    std::thread worker([&] {
        idKnown.set_value(GetCurrentThreadId());
        // Holds the worker back until the post to a thread without a queue has been checked;
        // otherwise the queue might already exist by then.
        makeQueue.get_future().wait();
        MakeQueue();
        queueMade.set_value();
        GetMessageA(&received, nullptr, 0, 0);
    });
    const DWORD dwWorker = idKnown.get_future().get();

    // Clears the last error, so that the code checked below must come from this post and not from
    // an earlier call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(PostThreadMessageA(dwWorker, WM_USER, 0, 0)) << "the thread has no queue yet";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

    makeQueue.set_value();
    queueMade.get_future().wait();
    // The negative lParam shows that the sign survives the trip through the queue.
    EXPECT_TRUE(PostThreadMessageA(dwWorker, WM_USER + 3, 0x1234, -5));
    // The worker ends once GetMessageA has taken the post, so from here on its id belongs to no
    // live thread.
    worker.join();
    EXPECT_EQ(received.message, static_cast<UINT>(WM_USER + 3));
    EXPECT_EQ(received.wParam, static_cast<WPARAM>(0x1234));
    EXPECT_EQ(received.lParam, static_cast<LPARAM>(-5));
    EXPECT_EQ(received.hwnd, nullptr);

    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(PostThreadMessageA(dwWorker, WM_USER, 0, 0)) << "the thread has ended";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    EXPECT_FALSE(PostThreadMessageA(0, WM_USER, 0, 0)) << "no thread has id 0";
}

TEST(MessageQueue, EachReceivingCallGivesTheThreadAQueue) {
    struct Case {
        const char* pszLegend;
        std::function<void()> receive; // returns once a WM_QUIT has come in
    };
    const Case cases[] = {
        {"PeekMessageA",
         [] {
             MSG msg{};
             PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
             // The filter lets just WM_QUIT through. The peek before the loop has already made the
             // queue, so the post can arrive between two tries.
             while (!PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
                 Sleep(1);
             }
         }},
        {"GetMessageA",
         [] {
             MSG msg{};
             // GetMessageA returns 0 for WM_QUIT and -1 on an error; either ends the loop.
             while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
             }
         }},
        {"MsgWaitForMultipleObjects",
         [] { MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT); }},
    };
    for (const Case& c : cases) {
        std::promise<DWORD> idKnown;
        std::thread worker([&] {
            idKnown.set_value(GetCurrentThreadId());
            c.receive();
        });
        // The id is known before the call under test has made the queue, so the first posts may be
        // refused. The repeated tries cover that gap, and the post succeeds only if the receiving
        // call gave the thread a queue.
        EXPECT_TRUE(PostUntilTaken(idKnown.get_future().get(), WM_QUIT)) << c.pszLegend;
        worker.join();
    }
}

TEST(MessageQueue, ThreadIdsDifferAmongLiveThreads) {
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    // Sized in advance, so the threads write to separate elements of a vector that does not move.
    // The ids are read after the joins.
    std::vector<DWORD> ids(kThreads);
    std::promise<void> release;
    // The threads wait on copies of one shared future, which is set after the last of them has
    // been created. None can therefore end and free its id while others are still being created.
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&ids, released, i] {
            ids[i] = GetCurrentThreadId();
            EXPECT_EQ(GetCurrentThreadId(), ids[i]) << "the id is stable within a thread";
            released.wait();
        });
    }
    release.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The set merges equal ids, so 16 threads and the main one must leave 17 entries.
    std::set<DWORD> distinct(ids.begin(), ids.end());
    distinct.insert(GetCurrentThreadId());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
    EXPECT_EQ(distinct.count(0), 0u);
}

TEST(MessageQueue, AFullQueueRefusesPostsUntilOneIsTaken) {
    OnFreshThread([] {
        MakeQueue();
        const DWORD dwSelf = GetCurrentThreadId();
        int nAccepted = 0;
        // The bound makes the loop end even if the queue never refused a post; the refusal itself
        // is checked after it. The wParam numbers the posts from 0, which later shows which one
        // comes out first.
        while (nAccepted < VELUNOR_POSIX_QUEUE_LIMIT &&
               PostThreadMessageA(dwSelf, WM_USER, static_cast<WPARAM>(nAccepted), 0)) {
            ++nAccepted;
        }
        EXPECT_EQ(nAccepted, VELUNOR_POSIX_QUEUE_LIMIT);

        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(PostThreadMessageA(dwSelf, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));

        MSG msg{};
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 0u) << "the oldest comes first";
        EXPECT_TRUE(PostThreadMessageA(dwSelf, WM_USER + 1, 0, 0)) << "one slot is free again";
        // The single free slot went to the post just before, so the queue is full again.
        EXPECT_FALSE(PostThreadMessageA(dwSelf, WM_USER, 0, 0));

        int nDrained = 0;
        // One old message was taken and one late post added, so the count is again the limit. The
        // peek that ends the loop finds nothing and must leave msg alone, since the check below
        // reads the last message taken from it.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ++nDrained;
        }
        EXPECT_EQ(nDrained, VELUNOR_POSIX_QUEUE_LIMIT);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1)) << "the late post went last";
    });
}

TEST(MessageQueue, PeekTakesTheOldestMessageInsideTheFilter) {
    // Queue, oldest first: WM_USER+1, WM_USER+5, WM_USER+2, WM_USER+5; wParam is the position.
    const UINT kQueued[] = {WM_USER + 1, WM_USER + 5, WM_USER + 2, WM_USER + 5};
    constexpr int kNone = -1;
    struct Case {
        const char* pszLegend;
        UINT uMin;
        UINT uMax;
        UINT uRemove;
        int nFirst;  // position of the first peek's message, or kNone
        int nSecond; // and of a second peek with the same arguments
    };
    // With PM_REMOVE the second peek sees the queue without the first message. For WM_USER+2 to
    // WM_USER+9 the first peek skips position 0 and takes position 1 (WM_USER+5), the second takes
    // position 2 (WM_USER+2): age decides, not the message number.
    const Case cases[] = {
        {"0,0 means every message", 0, 0, PM_REMOVE, 0, 1},
        {"older messages outside the range are skipped", WM_USER + 2, WM_USER + 9, PM_REMOVE, 1, 2},
        {"both bounds are inclusive", WM_USER + 5, WM_USER + 5, PM_REMOVE, 1, 3},
        {"a one-message range", WM_USER + 2, WM_USER + 2, PM_REMOVE, 2, kNone},
        {"nothing inside the range", WM_USER + 6, WM_USER + 9, PM_REMOVE, kNone, kNone},
        {"PM_NOREMOVE leaves the message in place", WM_USER + 5, WM_USER + 9, PM_NOREMOVE, 1, 1},
    };
    for (const Case& c : cases) {
        // A new thread for each case gives a new queue, so messages left over from one case cannot
        // reach the next.
        OnFreshThread([&] {
            MakeQueue();
            for (size_t i = 0; i < std::size(kQueued); ++i) {
                // The position travels as wParam, because the two WM_USER+5 messages could not be
                // told apart otherwise.
                ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), kQueued[i], i, 0));
            }
            for (const int nExpected : {c.nFirst, c.nSecond}) {
                MSG msg{};
                const BOOL bFound = PeekMessageA(&msg, nullptr, c.uMin, c.uMax, c.uRemove);
                EXPECT_EQ(bFound != FALSE, nExpected != kNone) << c.pszLegend;
                // Without a message msg holds nothing to compare, and kNone (-1) must not be used
                // as an index into kQueued.
                if (bFound && nExpected != kNone) {
                    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(nExpected)) << c.pszLegend;
                    EXPECT_EQ(msg.message, kQueued[nExpected]) << c.pszLegend;
                }
            }
        });
    }
}

TEST(MessageQueue, QuitPassesAnyFilter) {
    OnFreshThread([] {
        MakeQueue();
        ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 3, 0));
        MSG msg{};
        // The range admits just WM_USER, and WM_QUIT lies below it, yet the peek must return it,
        // with its wParam of 3 intact.
        EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, 3u);
    });
}

TEST(MessageQueue, MessagesCarryAMillisecondTick) {
    OnFreshThread([] {
        MakeQueue();
        ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
        Sleep(60);
        ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 1, 0));
        MSG first{};
        MSG second{};
        ASSERT_TRUE(PeekMessageA(&first, nullptr, 0, 0, PM_REMOVE));
        ASSERT_TRUE(PeekMessageA(&second, nullptr, 0, 0, PM_REMOVE));
        // Unsigned subtraction stays right even if the tick wraps round between the two posts. The
        // upper bound is wide enough for a slow machine but still catches a wrong unit: 60 ms
        // counted in microseconds would be 60000.
        const DWORD dwElapsed = second.time - first.time;
        EXPECT_GE(dwElapsed, 55u);
        EXPECT_LT(dwElapsed, 5000u);
    });
}

TEST(MessageQueue, GetMessageWaitsForAMatchingPost) {
    std::promise<DWORD> idKnown;
    std::promise<void> queueMade;
    std::vector<MSG> received;
    std::vector<BOOL> results;
    // The worker runs through std::async because its future can be waited for with a time limit,
    // which a plain join cannot do.
    auto done = std::async(std::launch::async, [&] {
        idKnown.set_value(GetCurrentThreadId());
        MakeQueue();
        queueMade.set_value();
        MSG msg{};
        // Waits past the WM_USER+1 that is already queued.
        results.push_back(GetMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2));
        received.push_back(msg);
        results.push_back(GetMessageA(&msg, nullptr, 0, 0));
        received.push_back(msg);
        results.push_back(GetMessageA(&msg, nullptr, 0, 0));
        received.push_back(msg);
    });
    const DWORD dwWorker = idKnown.get_future().get();
    // Waits until the queue exists, so that the posts below are not refused.
    queueMade.get_future().wait();
    ASSERT_TRUE(PostThreadMessageA(dwWorker, WM_USER + 1, 0, 0));
    const auto start = Clock::now();
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(PostThreadMessageA(dwWorker, WM_USER + 2, 0, 0));
    // Posted after the matching message: WM_QUIT passes any filter, so an earlier one could have
    // ended the first, filtered GetMessageA.
    ASSERT_TRUE(PostThreadMessageA(dwWorker, WM_QUIT, 0, 0));
    if (done.wait_for(kGuard) != std::future_status::ready) {
        PostThreadMessageA(dwWorker, WM_QUIT, 0, 0); // so that the thread can be joined
        FAIL() << "GetMessageA did not return";
    }
    EXPECT_GE(MillisecondsSince(start), 45) << "the first GetMessageA had to wait for the matching post";

    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(results[0], TRUE);
    EXPECT_EQ(received[1].message, static_cast<UINT>(WM_USER + 1)) << "the skipped message stayed queued";
    EXPECT_EQ(results[1], TRUE);
    EXPECT_EQ(received[2].message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(results[2], FALSE) << "WM_QUIT ends the loop";
}

TEST(MessageQueue, AWaiterOnASteadyBeatGetsEveryPostAndStillWakesForOneAfterAPause) {
    std::promise<DWORD> idKnown;
    std::vector<WPARAM> received;
    auto done = std::async(std::launch::async, [&] {
        // The queue is made before the id is published, so the very first post finds it.
        MakeQueue();
        idKnown.set_value(GetCurrentThreadId());
        MSG msg{};
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            received.push_back(msg.wParam);
        }
    });
    const DWORD dwWorker = idKnown.get_future().get();
    // A beat the waiter learns and watches for, then a pause longer than its watch.
    std::vector<WPARAM> posted;
    // Twelve posts about 3 ms apart. CPostRhythm can call a beat steady after five posts, so
    // several more follow once the beat can be known.
    for (WPARAM i = 0; i < 12; ++i) {
        ASSERT_TRUE(PostThreadMessageA(dwWorker, WM_USER, i, 0));
        posted.push_back(i);
        std::this_thread::sleep_for(3ms);
    }
    // About ten beats long, so that the next post comes well after the moment the beat would lead
    // the waiter to expect. The value 99 tells it apart from 0 to 11.
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(PostThreadMessageA(dwWorker, WM_USER, 99, 0));
    posted.push_back(99);
    ASSERT_TRUE(PostThreadMessageA(dwWorker, WM_QUIT, 0, 0));
    if (done.wait_for(kGuard) != std::future_status::ready) {
        // The future from std::async blocks in its destructor until the worker ends. One more
        // WM_QUIT gives a stuck worker the chance to end before FAIL leaves the test.
        PostThreadMessageA(dwWorker, WM_QUIT, 0, 0);
        FAIL() << "GetMessageA did not return";
    }
    // Compares order and number as well as the values, so a lost, doubled or swapped post fails.
    // The WM_QUIT is not among them, since it ends the worker's loop before the push.
    EXPECT_EQ(posted, received);
}

TEST(MessageQueue, BadArgumentsAreRefused) {
    OnFreshThread([] {
        MakeQueue();
        // One message is waiting during the bad calls, so a call that wrongly took it would be
        // noticed at the end.
        ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
        EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
        EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
        const HANDLE handles[1] = {nullptr};
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_FAILED)
            << "only the queue itself can be waited for";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        MSG msg{};
        EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "the message survived the bad calls";
    });
}

TEST(MessageQueue, MsgWaitReturnsOnAMessageOrAtTheTimeout) {
    OnFreshThread([] {
        auto start = Clock::now();
        // No MakeQueue is needed: this first wait already gives the thread its queue, on which the
        // post below depends.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT), WAIT_TIMEOUT);
        EXPECT_GE(MillisecondsSince(start), 95);

        ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);
        // The posted message is still queued, but the mask asks for keys alone, so the wait runs
        // out its 20 ms.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, 0x0001u /* QS_KEY */), WAIT_TIMEOUT)
            << "a posted message is not keyboard input";
        MSG msg{};
        // Also empties the queue for the last wait, which a leftover message could end at once.
        EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "waiting took nothing from the queue";

        const DWORD dwSelf = GetCurrentThreadId();
        // The clock starts before the poster exists, so its 50 ms sleep lies wholly inside the wait.
        start = Clock::now();
        std::thread poster([dwSelf] {
            std::this_thread::sleep_for(50ms);
            PostThreadMessageA(dwSelf, WM_USER, 0, 0);
        });
        // Has no time limit, so it can return just because the poster's message arrives.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
        EXPECT_GE(MillisecondsSince(start), 45);
        poster.join();
    });
}

} // namespace
