#include "tools/velunor-host/StopWatch.h"

CStopWatch::CStopWatch(const CHostOptions& options, std::atomic<bool>& bSignalled)
    : m_qwCount(options.m_qwCount), m_bSignalled(bSignalled), m_qwRecords(0),
      m_dDuration(options.m_dDuration), m_start(Clock::now()), m_bHasDeadline(false),
      m_deadline(Clock::time_point::max()) {}

void CStopWatch::StartClock() {
    m_start = Clock::now();
    m_bHasDeadline = m_dDuration > 0;
    m_deadline =
        m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_dDuration));
}

bool CStopWatch::OnRecord() {
    const uint64_t qwRecords = ++m_qwRecords;
    if (m_qwCount == 0 || qwRecords != m_qwCount) {
        return false;
    }
    {
        // A waiter that has just found the count short is then already waiting, and hears this.
        std::lock_guard<std::mutex> guard(m_mutex);
    }
    m_changed.notify_all();
    return true;
}

bool CStopWatch::WaitUntil(Clock::time_point until) {
    if (m_bHasDeadline && m_deadline < until) {
        until = m_deadline;
    }
    // The signal handler cannot notify, so the wait wakes up now and then to look at its flag.
    const Clock::time_point poll = Clock::now() + std::chrono::milliseconds(50);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_until(lock, poll < until ? poll : until, [&] { return ShouldStop(); });
    return ShouldStop();
}

bool CStopWatch::ShouldStop() const {
    return m_bSignalled.load() || (m_qwCount != 0 && m_qwRecords.load() >= m_qwCount) ||
           (m_bHasDeadline && Clock::now() >= m_deadline);
}
