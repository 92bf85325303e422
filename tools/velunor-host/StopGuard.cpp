#include "tools/velunor-host/StopGuard.h"
#include "tools/os/StopSignal.h"
#include "tools/os/Terminal.h"
#include "tools/velunor-host/ExitStatus.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

typedef std::chrono::steady_clock Clock;

// How long a stop may still take once a further stop request came during it.
const auto kStopGrace = std::chrono::seconds(5);

} // namespace

CStopGuard::CStopGuard() : m_thread(&CStopGuard::Run, this) {}

CStopGuard::~CStopGuard() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bDone = true;
    }
    m_done.notify_all();
    m_thread.join();
}

void CStopGuard::Stopping() {
    std::lock_guard<std::mutex> guard(m_mutex);
    BeginStop(StopRequests());
}

void CStopGuard::BeginStop(int iBaseline) {
    if (!m_bStopping) {
        m_bStopping = true;
        m_iBaseline = iBaseline;
    }
}

void CStopGuard::Run() {
    // Made here, so that the way out only writes.
    const std::string strCutShort =
        "velunor-host: the stop did not finish within 5 s of a further stop request: "
        "ending without it (exit status " +
        std::to_string(kExitStopCutShort) + "; sensors may not have been shut down)\n";
    std::unique_lock<std::mutex> lock(m_mutex);
    bool bWarned = false;
    Clock::time_point deadline = Clock::time_point::max();
    while (!m_done.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_bDone; })) {
        const int iRequests = StopRequests();
        if (iRequests > 0) {
            BeginStop(1); // the first request began the stop
        }
        if (!bWarned && m_bStopping && iRequests > m_iBaseline) {
            bWarned = true;
            deadline = Clock::now() + kStopGrace;
            WriteStandardErrorNow(
                "velunor-host: stopping already: the sensors are being shut down; if that has "
                "not finished within 5 s, the tool ends without it\n");
        }
        if (Clock::now() >= deadline) {
            WriteStandardErrorNow(strCutShort.c_str());
            // No flush: a standard output that nobody reads would hold the process here.
            std::_Exit(kExitStopCutShort);
        }
    }
}
