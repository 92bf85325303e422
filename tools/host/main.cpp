// velunor-host: loads a sensor module as a data-acquisition host does, starts sensors, fetches every record
// that the module announces and shows it, until a record count, a duration or a stop signal ends the run.
#include "platform/ModuleSettings.h"
#include "platform/StopSignal.h"
#include "tools/host/HostOptions.h"
#include "tools/host/HostOutput.h"
#include "tools/host/ModuleHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#ifndef VELUNOR_HOST_VERSION
#define VELUNOR_HOST_VERSION "0.0.0"
#endif

namespace {

typedef std::chrono::steady_clock Clock;

// What ends the waiting: a stop signal, the record count, the duration.
class CStopWatch {
public:
    CStopWatch(const CHostOptions& options, std::atomic<bool>& bSignalled)
        : m_qwCount(options.m_qwCount), m_bSignalled(bSignalled), m_qwRecords(0), m_start(Clock::now()),
          m_bHasDeadline(options.m_dDuration > 0),
          m_deadline(m_start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.m_dDuration))) {}

    // On the notify thread, after each record. True when this record reached the count.
    bool OnRecord() {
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

    // Waits until the run should end or until `until`, whichever comes first. True when the run should end.
    bool WaitUntil(Clock::time_point until) {
        if (m_bHasDeadline && m_deadline < until) {
            until = m_deadline;
        }
        // The signal handler cannot notify, so the wait wakes up now and then to look at its flag.
        const Clock::time_point poll = Clock::now() + std::chrono::milliseconds(50);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_until(lock, poll < until ? poll : until, [&] { return ShouldStop(); });
        return ShouldStop();
    }

    uint64_t Records() const { return m_qwRecords; }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

private:
    bool ShouldStop() const {
        return m_bSignalled.load() || (m_qwCount != 0 && m_qwRecords.load() >= m_qwCount) ||
               (m_bHasDeadline && Clock::now() >= m_deadline);
    }

    const uint64_t m_qwCount;
    std::atomic<bool>& m_bSignalled;
    std::atomic<uint64_t> m_qwRecords;
    const Clock::time_point m_start;
    const bool m_bHasDeadline;
    const Clock::time_point m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

int Run(const CHostOptions& options) {
    const std::unique_ptr<CHostOutput> pOutput = CHostOutput::Create(options.m_bJsonLines);
    std::atomic<bool> bSignalled(false);
    CStopWatch stopWatch(options, bSignalled);

    CModuleHost host;
    host.KeepEvents(false);
    CModuleHost::CHandlers handlers;
    handlers.m_fnLog = [&](const CHostLogLine& line) { pOutput->Log(line); };
    handlers.m_fnParameters = [&](const CHostParameters& parameters) { pOutput->Parameters(parameters); };
    handlers.m_fnRecord = [&](const CHostRecord& record) {
        pOutput->Record(record);
        if (stopWatch.OnRecord()) {
            // Exactly the records asked for: the messages still queued are not answered.
            host.SetLoadOnNotify(false);
        }
    };
    host.SetHandlers(handlers);

    InstallStopSignal(&bSignalled);
    const std::string strModule =
        options.m_strModule.empty() ? CModuleHost::DefaultModulePath() : options.m_strModule;
    if (!host.Open(strModule)) {
        pOutput->Error(host.Error());
        InstallStopSignal(nullptr);
        pOutput->Finish({0, stopWatch.Seconds(), 1});
        return 1;
    }

    bool bAllSucceeded = true;
    std::vector<int> started;
    const std::vector<int> indices = options.m_indices.empty() ? std::vector<int>{0} : options.m_indices;
    for (const int iIndex : indices) {
        const CStartupResult result = host.Startup(iIndex, options.m_iAutoStart);
        pOutput->Started(iIndex, result);
        if (result.m_iResult == 1) {
            started.push_back(iIndex);
        } else {
            bAllSucceeded = false;
        }
    }
    pOutput->Ready(started.size(), ReadModulePort());

    // A simulated vehicle (--simulate) starts here, once every sensor listens, and stops before the sensors
    // are shut down.

    if (!started.empty()) {
        const auto interval = std::chrono::milliseconds(options.m_dwHealthIntervalMs);
        Clock::time_point nextHealth = Clock::now() + interval;
        for (;;) {
            const Clock::time_point until =
                options.m_dwHealthIntervalMs != 0 ? nextHealth : Clock::time_point::max();
            if (stopWatch.WaitUntil(until)) {
                break;
            }
            if (options.m_dwHealthIntervalMs != 0 && Clock::now() >= nextHealth) {
                for (const int iIndex : started) {
                    pOutput->Health(iIndex, host.IsSensorHealthy(iIndex) == 1);
                }
                nextHealth += interval;
            }
        }
    }

    for (const int iIndex : started) {
        const int iResult = host.Shutdown(iIndex);
        pOutput->Shutdown(iIndex, iResult);
        if (iResult != 1) {
            bAllSucceeded = false;
        }
    }
    host.Close();
    InstallStopSignal(nullptr);

    const int iStatus = bAllSucceeded ? 0 : 1;
    pOutput->Finish({stopWatch.Records(), stopWatch.Seconds(), iStatus});
    return iStatus;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CHostOptions options;
    std::string strError;
    if (!ParseHostOptions(args, options, strError)) {
        std::fprintf(stderr, "velunor-host: %s\n(velunor-host --help lists the options)\n", strError.c_str());
        return 2;
    }
    if (options.m_bHelp) {
        std::fputs(HostUsage(), stdout);
        return 0;
    }
    if (options.m_bVersion) {
        std::printf("velunor-host %s\n", VELUNOR_HOST_VERSION);
        return 0;
    }
    if (options.m_bSimulate) {
        std::fprintf(stderr, "velunor-host: --simulate is not available in this build\n");
        return 2;
    }
    return Run(options);
}
