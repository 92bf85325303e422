// What ends the waiting of a run: a stop signal, the record count, the duration, which runs from ready.
#pragma once

#include "tools/velunor-host/HostOptions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CStopWatch {
public:
    typedef std::chrono::steady_clock Clock;

    CStopWatch(const CHostOptions& options, std::atomic<bool>& bSignalled);

    // At ready: what came before (loading the module, opening the save file, starting the sensors) does
    // not count against --duration.
    void StartClock();
    // In the record handler, after each record. True when this record reached the count.
    bool OnRecord();
    // Waits until the run should end or until `until`, whichever comes first. True when the run should end.
    bool WaitUntil(Clock::time_point until);

    uint64_t Records() const { return m_qwRecords; }
    // Since ready (or since the start, for a run that never got there).
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

private:
    bool ShouldStop() const;

    const uint64_t m_qwCount;
    std::atomic<bool>& m_bSignalled;
    std::atomic<uint64_t> m_qwRecords;
    const double m_dDuration;
    Clock::time_point m_start;
    bool m_bHasDeadline;
    Clock::time_point m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};
