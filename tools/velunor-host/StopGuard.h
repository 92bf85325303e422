// The way out of a stop that hangs: once the run stops, a further stop request gives the stop 5 s more,
// then the process ends with kExitStopCutShort, saying so on the standard error with one plain write and
// without flushing the standard output, so that a stuck output (a pipe nobody reads) cannot hold it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class CStopGuard {
public:
    // Watches from now on: the first stop request begins the stop even while the run's own thread is stuck.
    CStopGuard();
    ~CStopGuard();
    CStopGuard(const CStopGuard&) = delete;
    CStopGuard& operator=(const CStopGuard&) = delete;

    // The run stops for a reason of its own (count, duration, an output that failed) or because of the
    // requests so far: a request after this one is a further one.
    void Stopping();

private:
    void Run();
    // Under m_mutex.
    void BeginStop(int iBaseline);

    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bDone = false;
    bool m_bStopping = false;
    int m_iBaseline = 0; // the requests counted when the stop began
    std::thread m_thread;
};
