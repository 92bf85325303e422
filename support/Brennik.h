// The classes that the module imports from the host's support library, Brennik, as the module sees them.
#pragma once

#include "platform/Platform.h"
#include <velunor/VelunorVC.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#if defined(BRENNIK_BUILD)
#define BRENNIK_API VELUNOR_EXPORT
#else
#define BRENNIK_API VELUNOR_IMPORT
#endif

// The record time that the support library fills from a tick: the UTC calendar time at which the tick
// counter showed that value. 12 bytes, little-endian, no padding.
struct tagTIMEKOVRA {
    WORD wYear;
    BYTE byMonth;  // 1..12
    BYTE byDay;    // 1..31
    BYTE byHour;   // 0..23
    BYTE byMinute; // 0..59
    BYTE bySecond; // 0..59
    BYTE byReserved;
    WORD wMilliseconds;
    WORD wReserved;
};
static_assert(sizeof(tagTIMEKOVRA) == 12, "the record reserves 12 bytes for its time");

// A lock between threads. Recursive, like a Windows critical section. A host's library may give a lock
// that is not, so its users never take it twice: with BRENNIK_STRICT_LOCKS=1 in the environment, a thread
// that enters a lock it already holds ends the process with a message, so that such a use shows at once.
class BRENNIK_API CCritical {
public:
    CCritical();
    virtual ~CCritical();
    CCritical(const CCritical&) = delete;
    CCritical& operator=(const CCritical&) = delete;
    void Enter();
    void Leave();

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner; // the holder, for the strict check; written under m_mutex
    int m_iDepth;                         // the holder's entries; under m_mutex
};

// Holds a CCritical for one scope, also when a failure is thrown through it.
class CCriticalGuard {
public:
    explicit CCriticalGuard(CCritical& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CCriticalGuard() { m_lock.Leave(); }
    CCriticalGuard(const CCriticalGuard&) = delete;
    CCriticalGuard& operator=(const CCriticalGuard&) = delete;

private:
    CCritical& m_lock;
};

// A worker thread whose body is the virtual Run. The thread exists from construction but runs its body
// only after ResumeThread.
class BRENNIK_API CBaseThread {
public:
    enum : DWORD { kResumeFailed = 0xFFFFFFFFu };

    // The stack size and priority are accepted for the host's interface; the defaults are what the module
    // passes, and this stand-in runs every thread with the platform's defaults.
    explicit CBaseThread(DWORD dwStackSize = 0xFFFFFFFFu, int nPriority = 0);
    virtual ~CBaseThread();
    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    // Whether the thread was created.
    virtual bool IsInitialized() const;

protected:
    virtual void Run() = 0;

public:
    // Handles one message taken from the thread's queue by PumpMessages. The base ignores it.
    virtual int ProcessMessage(tagMSG* pMsg);
    // Asks the thread to stop and waits up to dwMilliseconds for its body to return. Non-zero when the
    // body has returned (or never ran and never will); 0 when it is still running after the wait.
    virtual int TerminateThread(DWORD dwMilliseconds);

    // Lets the body run. The previous suspend count (1, then 0), or on failure the value that the first
    // data field holds (kResumeFailed in this library; another library may hold another value there).
    DWORD ResumeThread();
    // The thread's id for PostThreadMessageA; 0 when it was not created.
    DWORD ThreadId() const;
    // Posts to the thread's queue and tells its next PumpMessages to look: the way to reach the thread
    // at once. A message posted by id alone is still handled, within kPumpEvery passes.
    BOOL PostToThread(UINT uMsg, WPARAM wParam, LPARAM lParam);

    // PumpMessages looks into the system queue on a pass after a PostToThread, and on every
    // kPumpEvery-th pass whatever happened: under Wine one look is a round trip to the server.
    enum : unsigned { kPumpEvery = 64 };

protected:
    int IsActive();
    void SetActive(int nActive);
    // Takes every message queued for the calling thread and hands it to ProcessMessage. WM_QUIT stops it.
    // Once per pass of the body; it skips the queue when nothing was posted through PostToThread since
    // the last look, but for every kPumpEvery-th pass.
    void PumpMessages();

public:
    struct Control;

protected:
    DWORD m_dwResumeFailure; // what ResumeThread reports on failure; callers compare with this field

private:
    friend struct CBaseThreadEntry;
    std::shared_ptr<Control> m_pControl; // shared with the thread, so it outlives this object if need be
};

// The host's clock.
class BRENNIK_API CSystemTime {
public:
    CSystemTime();
    CSystemTime(const CSystemTime& other);
    CSystemTime& operator=(const CSystemTime& other);
    virtual ~CSystemTime();

    // Milliseconds since boot, 32 bits, wrapping after about 49.7 days.
    static DWORD GetTickCount();
    // The UTC calendar time of a tick, taken as the time at which the counter showed it in the current
    // wrap period. The result is a pure function of the tick within one process.
    static bool TimeStampToKovraTime(const DWORD& dwTick, tagTIMEKOVRA* pTime);
};

// The host's table of critical parameters: its declaration is public, for hosts. On Linux the OS layer
// has brought it in already, with the visibility that exports it.
#ifndef VELUNOR_PARAMETER_TABLE_API
#define VELUNOR_PARAMETER_TABLE_API BRENNIK_API
#endif
#include <velunor/CriticalParameterTable.h>

// A single-writer, multiple-reader guard of the host. The module creates none.
class BRENNIK_API CSWMRG {
public:
    explicit CSWMRG(const char* pszName = nullptr);
    virtual ~CSWMRG();
    CSWMRG(const CSWMRG&) = delete;
    CSWMRG& operator=(const CSWMRG&) = delete;

private:
    char m_szName[64];
};
