#include "support/Brennik.h"

#include "support/BrennikHost.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

// The state that the thread and its owner share. The thread holds its own reference, so the control
// survives an owner that is destroyed while the thread is still on its way out.
struct CBaseThread::Control {
    std::mutex mutex;
    std::condition_variable changed;
    bool resumed = false;
    bool cancelled = false; // the body must never start
    bool finished = false;  // the body has returned, or will never run
    bool created = false;   // the thread was started; it is never joined
    std::atomic<int> active{1};
    std::atomic<DWORD> threadId{0};
    std::atomic<bool> posted{true}; // the first pass looks
    unsigned passesSinceLook = 0;   // the thread's own
};

namespace {

std::atomic<int> g_iStrictStops{0};
std::atomic<int> g_iFailResume{0};
std::atomic<DWORD> g_dwResumeFailure{CBaseThread::kResumeFailed};

void ThreadMain(std::shared_ptr<CBaseThread::Control> pControl, CBaseThread* pThread,
                void (*pfnRun)(CBaseThread*)) {
    {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // gives the thread its message queue
    }
    // Published only once the queue exists, so a post to this id never fails for want of one.
    pControl->threadId = GetCurrentThreadId();
    bool run = false;
    {
        std::unique_lock<std::mutex> lock(pControl->mutex);
        pControl->changed.notify_all(); // the id is known
        pControl->changed.wait(lock, [&] { return pControl->resumed || pControl->cancelled; });
        run = !pControl->cancelled;
    }
    if (run) {
        try {
            pfnRun(pThread);
        } catch (...) {
            // A body that lets a failure out ends the thread, not the process.
        }
    }
    // From here on the thread touches nothing of its owner.
    std::lock_guard<std::mutex> lock(pControl->mutex);
    pControl->finished = true;
    pControl->changed.notify_all();
}

} // namespace

// The thread function's way to the protected body.
struct CBaseThreadEntry {
    static void Invoke(CBaseThread* pThread) { pThread->Run(); }
};

CBaseThread::CBaseThread(DWORD, int)
    : m_dwResumeFailure(g_dwResumeFailure.load()), m_pControl(std::make_shared<Control>()) {
    try {
        // Let go at once, while the thread cannot have ended: it waits for a resume or a cancel, and only
        // this owner gives either. The Windows build's thread runtime frees the record of a thread that is
        // let go after its function has returned while the exiting thread still uses it; the record then
        // passes to a new thread, and two live threads share one thread id.
        std::thread(ThreadMain, m_pControl, this, &CBaseThreadEntry::Invoke).detach();
        m_pControl->created = true;
        std::unique_lock<std::mutex> lock(m_pControl->mutex);
        m_pControl->changed.wait(lock, [&] { return m_pControl->threadId.load() != 0; });
    } catch (const std::system_error&) {
        m_pControl->finished = true; // no thread: IsInitialized reports it
    }
}

CBaseThread::~CBaseThread() {
    if (!m_pControl->created) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_pControl->mutex);
        if (!m_pControl->resumed) {
            m_pControl->cancelled = true;
            m_pControl->changed.notify_all();
        }
        m_pControl->active = 0;
    }
    // Never joined here: the owner may be unloading under a loader lock that the exiting thread needs.
}

bool CBaseThread::IsInitialized() const {
    return m_pControl->created;
}

int CBaseThread::ProcessMessage(tagMSG*) {
    return 0;
}

int CBaseThread::TerminateThread(DWORD dwMilliseconds) {
    if (!m_pControl->created) {
        return 1;
    }
    std::unique_lock<std::mutex> lock(m_pControl->mutex);
    m_pControl->active = 0;
    if (!m_pControl->resumed) {
        m_pControl->cancelled = true;
    }
    m_pControl->changed.notify_all();
    if (dwMilliseconds == INFINITE) {
        m_pControl->changed.wait(lock, [&] { return m_pControl->finished; });
    } else {
        m_pControl->changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                                     [&] { return m_pControl->finished; });
    }
    const bool bFinished = m_pControl->finished;
    lock.unlock();
    if (!bFinished && g_iStrictStops.load() != 0) {
        std::fprintf(stderr, "Brennik: a thread was still running after a stop wait of %lu ms\n",
                     static_cast<unsigned long>(dwMilliseconds));
        std::fflush(stderr);
        std::abort();
    }
    // Never joined: once the body has returned, what is left of the thread runs only this library's code,
    // and a body still running past the wait keeps the shared control alive by itself.
    return bFinished ? 1 : 0;
}

DWORD CBaseThread::ResumeThread() {
    if (!m_pControl->created || g_iFailResume.load() != 0) {
        return m_dwResumeFailure;
    }
    std::lock_guard<std::mutex> lock(m_pControl->mutex);
    if (m_pControl->cancelled) {
        return m_dwResumeFailure;
    }
    const DWORD dwPrevious = m_pControl->resumed ? 0u : 1u;
    m_pControl->resumed = true;
    m_pControl->changed.notify_all();
    return dwPrevious;
}

DWORD CBaseThread::ThreadId() const {
    return m_pControl->threadId;
}

int CBaseThread::IsActive() {
    return m_pControl->active;
}

void CBaseThread::SetActive(int nActive) {
    m_pControl->active = nActive;
}

BOOL CBaseThread::PostToThread(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const BOOL bPosted = PostThreadMessageA(ThreadId(), uMsg, wParam, lParam);
    if (bPosted) {
        // After the post: a pass that sees the flag finds the message already queued.
        m_pControl->posted.store(true, std::memory_order_release);
    }
    return bPosted;
}

void CBaseThread::PumpMessages() {
    Control& control = *m_pControl;
    // A plain load first: the flag's cache line stays shared while nothing is posted.
    const bool bPosted = control.posted.load(std::memory_order_relaxed) &&
                         control.posted.exchange(false, std::memory_order_acquire);
    if (!bPosted && ++control.passesSinceLook < kPumpEvery) {
        return;
    }
    control.passesSinceLook = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            SetActive(0);
            return;
        }
        ProcessMessage(&msg);
    }
}

int BrennikSetStrictStops(int bStrict) {
    return g_iStrictStops.exchange(bStrict != 0 ? 1 : 0);
}

void BrennikSetResumeFailure(int bFail, DWORD dwFailureValue) {
    g_dwResumeFailure = bFail ? dwFailureValue : static_cast<DWORD>(CBaseThread::kResumeFailed);
    g_iFailResume = bFail ? 1 : 0;
}
