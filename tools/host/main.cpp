// velunor-host: loads a sensor module as a data-acquisition host does, starts sensors, fetches every record
// that the module announces and shows it, until a record count, a duration or a stop signal ends the run.
#include "platform/ModuleSettings.h"
#include "platform/StopSignal.h"
#include "platform/afx/Failure.h"
#include "tools/host/HostOptions.h"
#include "tools/host/HostOutput.h"
#include "tools/host/HostTally.h"
#include "tools/host/ModuleHost.h"
#include "tools/host/SimulatedVehicle.h"
#include "tools/records/RecordSaver.h"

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

void AskHealth(CModuleHost& host, const std::vector<int>& started, CHostTally& tally, CHostOutput& output) {
    for (const int iIndex : started) {
        const bool bHealthy = host.IsSensorHealthy(iIndex) == 1;
        tally.AddHealth(iIndex, bHealthy);
        output.Health(iIndex, bHealthy);
    }
}

int Run(const CHostOptions& options) {
    const std::unique_ptr<CHostOutput> pOutput = CHostOutput::Create(options.m_bJsonLines);
    std::atomic<bool> bSignalled(false);
    CStopWatch stopWatch(options, bSignalled);
    CHostTally tally;
    CHostRunSummary summary;

    // Declared before the host, so that it outlives the notify thread that writes to it.
    std::unique_ptr<CRecordSaver> pSaver;
    bool bSaveFailed = false; // on the notify thread only
    CModuleHost host;
    host.KeepEvents(false);
    CModuleHost::CHandlers handlers;
    handlers.m_fnLog = [&](const CHostLogLine& line) { pOutput->Log(line); };
    handlers.m_fnParameters = [&](const CHostParameters& parameters) {
        tally.AddParameterUpdate();
        pOutput->Parameters(parameters);
    };
    handlers.m_fnRecord = [&](const CHostRecord& record) {
        if (pSaver != nullptr && !bSaveFailed) {
            try {
                pSaver->Save(record.m_iIndex, record.m_dwTick, record.m_bytes.data(), record.m_bytes.size());
            } catch (const CFailure& failure) {
                bSaveFailed = true;
                pOutput->Error(options.m_strSave + " " + failure.Text() + ": no more records are saved");
            }
        }
        pOutput->Record(record, tally.AddRecord(record));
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
        summary.m_dSeconds = stopWatch.Seconds();
        summary.m_iExitStatus = 1;
        pOutput->Finish(summary);
        return 1;
    }

    // The module has read its settings at load: the run's entry keeps them.
    if (!options.m_strSave.empty()) {
        CRunHeader run;
        run.m_strToolVersion = "velunor-host " VELUNOR_HOST_VERSION;
        run.m_strAddress = ReadModuleAddress();
        run.m_dwPort = ReadModulePort() & 0xFFFFu;
        try {
            pSaver = std::make_unique<CRecordSaver>(options.m_strSave, run);
        } catch (const CFailure& failure) {
            pOutput->Error(options.m_strSave + " " + failure.Text());
            host.Close();
            InstallStopSignal(nullptr);
            summary.m_dSeconds = stopWatch.Seconds();
            summary.m_iExitStatus = 1;
            pOutput->Finish(summary);
            return 1;
        }
        if (pSaver->CutBytes() != 0) {
            std::fprintf(
                stderr,
                "velunor-host: %s ended inside an entry (a write cut short): its last %llu byte(s), from "
                "byte %llu on, were cut off before appending; every whole entry is kept\n",
                options.m_strSave.c_str(), static_cast<unsigned long long>(pSaver->CutBytes()),
                static_cast<unsigned long long>(pSaver->CutOffset()));
        }
    }

    bool bAllSucceeded = true;
    std::vector<int> started;
    const std::vector<int> indices = options.m_indices.empty() ? std::vector<int>{0} : options.m_indices;
    for (const int iIndex : indices) {
        const CStartupResult result = host.Startup(iIndex, options.m_iAutoStart);
        pOutput->Started(iIndex, result);
        if (result.m_iResult == 1) {
            started.push_back(iIndex);
            tally.AddSensor(iIndex);
        } else {
            bAllSucceeded = false;
        }
    }
    const DWORD dwPort = ReadModulePort();
    pOutput->Ready(started.size(), dwPort);

    // The simulated vehicle starts once every sensor listens, so that its first frames are not lost, and
    // stops before the sensors are shut down.
    CSimulatedVehicle simulator;
    summary.m_simulator.m_options = options.m_vehicle;
    if (options.m_bSimulate && !started.empty()) {
        vehicle::CVehicleOptions& vehicleOptions = summary.m_simulator.m_options;
        vehicleOptions.m_strHost = "127.0.0.1";
        // The module uses the port's low 16 bits only.
        vehicleOptions.m_wPort = static_cast<unsigned short>(dwPort & 0xFFFFu);
        // Drawn here, so that the seed shows before the run.
        vehicleOptions.m_dwSeed = vehicleOptions.m_bSeedGiven ? vehicleOptions.m_dwSeed : vehicle::DrawSeed();
        vehicleOptions.m_bSeedGiven = true;
        vehicleOptions.m_bQuiet = true;
        if (simulator.Start(vehicleOptions)) {
            pOutput->SimulatorStarted(vehicleOptions);
        } else {
            pOutput->Error(simulator.Error());
            bAllSucceeded = false;
        }
    }

    if (!started.empty()) {
        const DWORD dwHealthMs = options.m_bHealthGiven || options.m_bJsonLines ? options.m_dwHealthIntervalMs
                                                                                : kDefaultReadableHealthMs;
        const auto interval = std::chrono::milliseconds(dwHealthMs);
        Clock::time_point nextHealth = Clock::now() + interval;
        for (;;) {
            const Clock::time_point until = dwHealthMs != 0 ? nextHealth : Clock::time_point::max();
            if (stopWatch.WaitUntil(until)) {
                break;
            }
            if (simulator.Ended()) {
                break; // it could not send: there is nothing more to watch
            }
            if (dwHealthMs != 0 && Clock::now() >= nextHealth) {
                AskHealth(host, started, tally, *pOutput);
                nextHealth += interval;
            }
        }
        // The summary's last answer is then the one at the end, also for a run shorter than the interval.
        if (dwHealthMs != 0 && !options.m_bJsonLines) {
            AskHealth(host, started, tally, *pOutput);
        }
    }

    if (simulator.Started()) {
        simulator.Stop();
        summary.m_simulator.m_bRan = true;
        summary.m_simulator.m_sent = simulator.Summary();
        pOutput->SimulatorStopped(summary.m_simulator);
        if (!simulator.Error().empty()) {
            pOutput->Error(simulator.Error());
            bAllSucceeded = false;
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

    summary.m_iExitStatus = bAllSucceeded ? 0 : 1;
    summary.m_qwRecords = stopWatch.Records();
    summary.m_dSeconds = stopWatch.Seconds();
    summary.m_qwParameterUpdates = tally.ParameterUpdates();
    summary.m_sensors = tally.Sensors();
    pOutput->Finish(summary);
    return summary.m_iExitStatus;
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
        std::fputs(HostUsage().c_str(), stdout);
        return 0;
    }
    if (options.m_bVersion) {
        std::printf("velunor-host %s\n", VELUNOR_HOST_VERSION);
        return 0;
    }
    return Run(options);
}
