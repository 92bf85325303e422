// Last-error slots, thread ids and the per-thread message queues of Windows, over std::thread primitives.
#include "PostRhythm.h"
#include "WinApi.h"
#include "platform/Immortal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

// The messages of one queue, oldest first, in a ring that grows to its high-water mark and then stays: a
// post and a fetch in steady state never touch the heap.
class MessageRing {
public:
    size_t size() const { return m_nCount; }
    bool empty() const { return m_nCount == 0; }
    void clear() { m_nCount = 0; }
    const MSG& at(size_t nIndex) const { return m_slots[(m_nHead + nIndex) % m_slots.size()]; }

    void push_back(const MSG& msg) {
        if (m_nCount == m_slots.size()) {
            std::vector<MSG> grown(m_slots.empty() ? 16 : 2 * m_slots.size());
            for (size_t i = 0; i < m_nCount; ++i) {
                grown[i] = at(i);
            }
            m_slots.swap(grown);
            m_nHead = 0;
        }
        m_slots[(m_nHead + m_nCount) % m_slots.size()] = msg;
        ++m_nCount;
    }

    // Removes the message at nIndex; the ones after it move up, so the order stays.
    void erase(size_t nIndex) {
        if (nIndex == 0) {
            m_nHead = (m_nHead + 1) % m_slots.size();
        } else {
            for (size_t i = nIndex; i + 1 < m_nCount; ++i) {
                m_slots[(m_nHead + i) % m_slots.size()] = at(i + 1);
            }
        }
        --m_nCount;
    }

private:
    std::vector<MSG> m_slots;
    size_t m_nHead = 0;
    size_t m_nCount = 0;
};

struct MessageQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    MessageRing messages;
    bool bClosed = false; // its thread has ended; posts now fail as if it never had a queue
    velunor::posix::CPostRhythm rhythm;
    std::atomic<uint64_t> qwPosts{0}; // changed under the mutex, read without it by a watching waiter
};

// Every live queue by the id of the thread that owns it.
class QueueDirectory {
public:
    void Add(DWORD dwThreadId, const std::shared_ptr<MessageQueue>& pQueue) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queues[dwThreadId] = pQueue;
    }

    // Only the entry of this very queue: the id may already name a newer thread.
    void Remove(DWORD dwThreadId, const MessageQueue* pQueue) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_queues.find(dwThreadId);
        if (it != m_queues.end() && it->second.get() == pQueue) {
            m_queues.erase(it);
        }
    }

    std::shared_ptr<MessageQueue> Find(DWORD dwThreadId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_queues.find(dwThreadId);
        return it != m_queues.end() ? it->second : nullptr;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> m_queues;
};

QueueDirectory& Directory() {
    return ImmortalInstance<QueueDirectory>();
}

// Owns the calling thread's queue and takes it out of the directory at thread exit, while the thread's id
// is still its own: the kernel may hand the id to a new thread as soon as this one has gone.
class QueueOwner {
public:
    QueueOwner() : m_dwThreadId(GetCurrentThreadId()), m_pQueue(std::make_shared<MessageQueue>()) {
        Directory().Add(m_dwThreadId, m_pQueue);
    }

    ~QueueOwner() {
        {
            std::lock_guard<std::mutex> lock(m_pQueue->mutex);
            m_pQueue->bClosed = true;
            m_pQueue->messages.clear();
        }
        Directory().Remove(m_dwThreadId, m_pQueue.get());
    }

    QueueOwner(const QueueOwner&) = delete;
    QueueOwner& operator=(const QueueOwner&) = delete;

    MessageQueue& Queue() { return *m_pQueue; }

private:
    DWORD m_dwThreadId;
    std::shared_ptr<MessageQueue> m_pQueue;
};

MessageQueue& OwnQueue() {
    thread_local QueueOwner owner;
    return owner.Queue();
}

DWORD TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ullMs =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ullMs); // wraps after 49.7 days, as GetTickCount does
}

typedef std::chrono::steady_clock Clock;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One step of a wait that does not sleep: lets the core's other thread run, and costs little power.
void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// Waits under the queue's lock until a post may have come: a post wakes it, as may nothing at all. When
// the posts keep a beat, it sleeps only until shortly before the next is due and then watches the post
// count without sleeping, to the end of the watch: the post then finds the waiter already running.
void WaitForPost(MessageQueue& queue, std::unique_lock<std::mutex>& lock) {
    const velunor::posix::CWatchWindow window = queue.rhythm.Next();
    const int64_t llNow = NowNs();
    if (!window.Valid() || llNow >= window.m_llUntilNs) {
        queue.arrived.wait(lock);
        return;
    }
    if (llNow < window.m_llFromNs) {
        queue.arrived.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(window.m_llFromNs)));
        return;
    }
    const uint64_t qwPosts = queue.qwPosts.load(std::memory_order_relaxed);
    lock.unlock();
    while (queue.qwPosts.load(std::memory_order_acquire) == qwPosts && NowNs() < window.m_llUntilNs) {
        CpuRelax();
    }
    lock.lock();
}

bool Matches(const MSG& msg, UINT uMin, UINT uMax) {
    // Windows hands out WM_QUIT whatever the filter says.
    if (msg.message == WM_QUIT || (uMin == 0 && uMax == 0)) {
        return true;
    }
    return msg.message >= uMin && msg.message <= uMax;
}

// The index of the first message that passes the filter, oldest first, or the count when none does; the
// caller holds the queue's mutex.
size_t FindMatch(MessageQueue& queue, UINT uMin, UINT uMax) {
    size_t nIndex = 0;
    while (nIndex < queue.messages.size() && !Matches(queue.messages.at(nIndex), uMin, uMax)) {
        ++nIndex;
    }
    return nIndex;
}

} // namespace

DWORD GetLastError() {
    return t_dwLastError;
}

void SetLastError(DWORD dwError) {
    t_dwLastError = dwError;
}

DWORD GetCurrentThreadId() {
    // Kernel thread ids are unique among live threads and fit in 32 bits (pid_max is at most 2^22).
    thread_local const DWORD dwId = static_cast<DWORD>(gettid());
    return dwId;
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

BOOL PostThreadMessageA(DWORD idThread, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const std::shared_ptr<MessageQueue> pQueue = Directory().Find(idThread);
    if (pQueue == nullptr) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(pQueue->mutex);
        if (pQueue->bClosed) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (pQueue->messages.size() >= VELUNOR_POSIX_QUEUE_LIMIT) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        MSG msg{};
        msg.message = uMsg;
        msg.wParam = wParam;
        msg.lParam = lParam;
        msg.time = TickCount();
        pQueue->messages.push_back(msg);
        pQueue->rhythm.OnPost(NowNs());
        pQueue->qwPosts.fetch_add(1, std::memory_order_release);
    }
    pQueue->arrived.notify_all();
    return TRUE;
}

BOOL PeekMessageA(LPMSG pMsg, HWND /*hWnd*/, UINT uMsgFilterMin, UINT uMsgFilterMax, UINT uRemoveMsg) {
    MessageQueue& queue = OwnQueue();
    if (pMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(queue.mutex);
    const size_t nIndex = FindMatch(queue, uMsgFilterMin, uMsgFilterMax);
    if (nIndex == queue.messages.size()) {
        return FALSE;
    }
    *pMsg = queue.messages.at(nIndex);
    if ((uRemoveMsg & PM_REMOVE) != 0) {
        queue.messages.erase(nIndex);
    }
    return TRUE;
}

BOOL GetMessageA(LPMSG pMsg, HWND /*hWnd*/, UINT uMsgFilterMin, UINT uMsgFilterMax) {
    MessageQueue& queue = OwnQueue();
    if (pMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::unique_lock<std::mutex> lock(queue.mutex);
    size_t nIndex = FindMatch(queue, uMsgFilterMin, uMsgFilterMax);
    while (nIndex == queue.messages.size()) {
        WaitForPost(queue, lock);
        nIndex = FindMatch(queue, uMsgFilterMin, uMsgFilterMax);
    }
    *pMsg = queue.messages.at(nIndex);
    queue.messages.erase(nIndex);
    return pMsg->message == WM_QUIT ? FALSE : TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* /*pHandles*/, BOOL /*bWaitAll*/,
                                DWORD dwMilliseconds, DWORD dwWakeMask) {
    MessageQueue& queue = OwnQueue();
    if (nCount != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Every message here is a posted one; a mask without the posted-message bits waits for nothing.
    const bool bWantsPosted = (dwWakeMask & (QS_POSTMESSAGE | 0x0100u /* QS_ALLPOSTMESSAGE */)) != 0;
    std::unique_lock<std::mutex> lock(queue.mutex);
    const auto ready = [&] { return bWantsPosted && !queue.messages.empty(); };
    if (dwMilliseconds == INFINITE) {
        queue.arrived.wait(lock, ready);
        return WAIT_OBJECT_0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    return queue.arrived.wait_until(lock, deadline, ready) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
