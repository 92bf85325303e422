// Last-error slots, thread ids and the per-thread message queues of Windows, over std::thread primitives.
#include "WinApi.h"
#include "platform/Immortal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <time.h>
#include <unistd.h>

namespace {

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

struct MessageQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<MSG> messages;
    bool bClosed = false; // its thread has ended; posts now fail as if it never had a queue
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

bool Matches(const MSG& msg, UINT uMin, UINT uMax) {
    // Windows hands out WM_QUIT whatever the filter says.
    if (msg.message == WM_QUIT || (uMin == 0 && uMax == 0)) {
        return true;
    }
    return msg.message >= uMin && msg.message <= uMax;
}

// The first message that passes the filter, oldest first; the caller holds the queue's mutex.
std::deque<MSG>::iterator FindMatch(MessageQueue& queue, UINT uMin, UINT uMax) {
    auto it = queue.messages.begin();
    while (it != queue.messages.end() && !Matches(*it, uMin, uMax)) {
        ++it;
    }
    return it;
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
    const auto it = FindMatch(queue, uMsgFilterMin, uMsgFilterMax);
    if (it == queue.messages.end()) {
        return FALSE;
    }
    *pMsg = *it;
    if ((uRemoveMsg & PM_REMOVE) != 0) {
        queue.messages.erase(it);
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
    auto it = queue.messages.end();
    queue.arrived.wait(lock, [&] {
        it = FindMatch(queue, uMsgFilterMin, uMsgFilterMax);
        return it != queue.messages.end();
    });
    *pMsg = *it;
    queue.messages.erase(it);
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
