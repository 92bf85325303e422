#include "tools/host/HostRun.h"
#include "platform/host/RunSettings.h"
#include "platform/host/SettingsDescription.h"
#include "platform/host/StopSignal.h"
#include "platform/afx/Failure.h"
#include "platform/host/Terminal.h"
#include "platform/host/UdpDrops.h"
#include "tools/host/HostOutput.h"
#include "tools/host/HostTally.h"
#include "tools/host/HostWebSource.h"
#include "tools/hostlib/ModuleHost.h"
#include "tools/host/ParameterWriter.h"
#include "tools/host/SimulatedVehicle.h"
#include "tools/recordfile/RecordSaver.h"
#include "tools/web/WebView.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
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

    // In the record handler, after each record. True when this record reached the count.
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

void AskHealth(CModuleHost& host, const std::vector<int>& started, CHostTally& tally, CHostOutput& output,
               CHostWebSource& web) {
    for (const int iIndex : started) {
        const bool bHealthy = host.IsSensorHealthy(iIndex) == 1;
        tally.AddHealth(iIndex, bHealthy);
        output.Health(iIndex, bHealthy);
        web.NoteHealth(iIndex, bHealthy);
    }
}

const int kExitStopCutShort = 3;
// How long a stop may still take once a further stop request came during it.
const auto kStopGrace = std::chrono::seconds(5);

// Watches the stop: a further stop request during it gives it kStopGrace more, then ends the process,
// saying so. Otherwise the stop runs to its end however many requests arrive.
class CStopGuard {
public:
    CStopGuard() : m_iRequestsAtStart(StopRequests()), m_bDone(false), m_thread(&CStopGuard::Run, this) {}
    ~CStopGuard() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_bDone = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    CStopGuard(const CStopGuard&) = delete;
    CStopGuard& operator=(const CStopGuard&) = delete;

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool bWarned = false;
        Clock::time_point deadline = Clock::time_point::max();
        while (!m_done.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_bDone; })) {
            if (!bWarned && StopRequests() > m_iRequestsAtStart) {
                bWarned = true;
                deadline = Clock::now() + kStopGrace;
                std::fputs("velunor-host: stopping already: the sensors are being shut down; if that has not "
                           "finished within 5 s, the tool ends without it\n",
                           stderr);
            }
            if (Clock::now() >= deadline) {
                std::fputs(
                    "velunor-host: the stop did not finish within 5 s of a further stop request: ending "
                    "without it (exit status 3; sensors may not have been shut down)\n",
                    stderr);
                std::fflush(stderr);
                std::fflush(stdout);
                std::_Exit(kExitStopCutShort);
            }
        }
    }

    const int m_iRequestsAtStart;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bDone;
    std::thread m_thread;
};

// What the status line shows, once a second.
class CStatusLine {
public:
    CStatusLine(CHostTally& tally, CParameterWriter& parameters, unsigned short wPort)
        : m_tally(tally), m_parameters(parameters), m_wPort(wPort), m_last(Clock::now()) {}

    std::string Next() {
        const Clock::time_point now = Clock::now();
        const double dSeconds = std::chrono::duration<double>(now - m_last).count();
        m_last = now;
        uint64_t qwFrames = 0, qwRecords = 0;
        std::string strHealth;
        for (const auto& sensor : m_tally.Sensors()) {
            qwFrames += sensor.second.m_qwFrames;
            qwRecords += sensor.second.m_aqwRecords[0] + sensor.second.m_aqwRecords[1] +
                         sensor.second.m_qwOtherRecords;
            if (sensor.second.m_qwHealthChecks != 0) {
                strHealth += ", sensor " + std::to_string(sensor.first) +
                             (sensor.second.m_bLastHealthy ? " healthy" : " UNHEALTHY");
            }
        }
        const uint64_t qwUpdates = m_parameters.Seen();
        char szLine[160];
        std::snprintf(szLine, sizeof(szLine),
                      "status     %.0f frames/s, %.0f records/s, %.0f parameter updates/s, %llu missing",
                      Rate(qwFrames, m_qwFrames, dSeconds), Rate(qwRecords, m_qwRecords, dSeconds),
                      Rate(qwUpdates, m_qwUpdates, dSeconds),
                      static_cast<unsigned long long>(m_tally.Missing()));
        m_qwFrames = qwFrames;
        m_qwRecords = qwRecords;
        m_qwUpdates = qwUpdates;
        std::string strLine = szLine;
        uint64_t qwDrops = 0;
        if (ReadUdpDrops(m_wPort, qwDrops)) {
            strLine += ", kernel drops " + std::to_string(qwDrops);
        }
        return strLine + strHealth;
    }

private:
    static double Rate(uint64_t qwNow, uint64_t qwBefore, double dSeconds) {
        return dSeconds > 0 ? static_cast<double>(qwNow - qwBefore) / dSeconds : 0;
    }

    CHostTally& m_tally;
    CParameterWriter& m_parameters;
    const unsigned short m_wPort;
    Clock::time_point m_last;
    uint64_t m_qwFrames = 0;
    uint64_t m_qwRecords = 0;
    uint64_t m_qwUpdates = 0;
};

// Whether the module's settings have a problem that a person should hear of: settings named but unusable,
// lines of the file skipped, a value too long or of the wrong type, a key that cannot be opened. The module
// then uses its defaults (or what it could read), as it always has.
bool IsSettingsProblem(ESettingsState eState) {
    return eState == ESettingsState::kUnusable || eState == ESettingsState::kPartlyTaken;
}

} // namespace

const char* HostVersion() {
    return VELUNOR_HOST_VERSION;
}

int RunHost(const CHostOptions& options, std::atomic<bool>& bSignalled) {
    const bool bStatusLine = !options.m_bJsonLines && IsTerminal(stdout);
    const std::unique_ptr<CHostOutput> pOutput = CHostOutput::Create(
        options.m_bJsonLines, CHostOutput::LineFunction(), CHostOutput::LineFunction(), options.m_bQuiet);
    CStopWatch stopWatch(options, bSignalled);
    CHostTally tally;
    CHostRunSummary summary;
    const auto finish = [&](int iStatus) {
        summary.m_iExitStatus = iStatus;
        summary.m_dSeconds = stopWatch.Seconds();
        pOutput->Finish(summary);
        return iStatus;
    };

    // Before the module loads: it reads its settings once, at load.
    CRunSettings runSettings;
    ESettingsState eSettings = ESettingsState::kDefaults;
    std::string strSettings = DescribeModuleSettings(eSettings);
    // Unless the command line gives both, the stored settings count: say what is wrong with them.
    if (!(options.m_bPortGiven && options.m_bAddressGiven) && IsSettingsProblem(eSettings)) {
        pOutput->Warn(strSettings);
    }
    if (options.m_bPortGiven || options.m_bAddressGiven) {
        const std::string strAddress = options.m_bAddressGiven ? options.m_strAddress : ReadModuleAddress();
        const uint32_t dwPort = options.m_bPortGiven ? options.m_dwPort : ReadModulePort();
        std::string strError;
        if (!runSettings.Apply(strAddress, dwPort, strError)) {
            pOutput->Error(strError);
            return finish(1);
        }
        strSettings = runSettings.Where();
    }
    const uint32_t dwConfiguredPort = ReadModulePort();
    // The module listens on the low 16 bits.
    const unsigned short wPort = static_cast<unsigned short>(dwConfiguredPort & 0xFFFFu);
    if (dwConfiguredPort < 1 || dwConfiguredPort > 65535) {
        pOutput->Warn("the configured Port " + std::to_string(dwConfiguredPort) +
                      " is outside 1..65535: the module uses its low 16 bits, " + std::to_string(wPort) +
                      (wPort == 0 ? ", so every Startup fails" : ""));
    }

    EParameterReport eReport = EParameterReport::kEvery;
    ParameterReportOf(options.m_strParameters, eReport);
    // The web view takes its values off the writer thread: a slow or absent page costs the module nothing.
    CWebSampler webSampler;
    CParameterWriter::TapFunction fnWebTap;
    if (options.m_bWeb) {
        fnWebTap = [&webSampler](const CParameterEvent& event) {
            for (DWORD i = 0; i < event.Count(); ++i) {
                const CParameterEntry entry = event.Entry(i);
                webSampler.Add(entry.m_iType, entry.m_dwTick, entry.m_qwBits);
            }
        };
    }
    CParameterWriter parameterWriter(*pOutput, eReport, CParameterWriter::kDefaultSlots, fnWebTap);
    if (!parameterWriter.Start()) {
        pOutput->Warn("cannot start the parameter writer thread: parameter updates are only counted");
    }
    CHostWebSource webSource(tally, parameterWriter, wPort, options.m_bSimulate);
    // Declared after what it reads, so that it stops before they go.
    std::unique_ptr<CWebView> pWebView;
    if (options.m_bWeb) {
        pWebView = std::make_unique<CWebView>(webSource, webSampler);
        std::string strError;
        if (!pWebView->Start(options.m_web, strError)) {
            pOutput->Error(strError);
            parameterWriter.Stop();
            return finish(1);
        }
        pOutput->Web(pWebView->Url());
    }

    // Declared before the host, so that it outlives the notify thread that writes to it.
    std::unique_ptr<CRecordSaver> pSaver;
    bool bSaveFailed = false; // in the record handler only, which runs one call at a time
    CModuleHost host;
    host.KeepEvents(false);
    CModuleHost::CHandlers handlers;
    handlers.m_fnLog = [&](const CHostLogLine& line) { pOutput->Log(line); };
    handlers.m_fnParameters = [&](const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick) {
        parameterWriter.Observe(pEntries, dwCount, dwTick);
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

    const std::string strModule =
        options.m_strModule.empty() ? CModuleHost::DefaultModulePath() : options.m_strModule;
    if (!host.Open(strModule)) {
        pOutput->Error(host.Error());
        parameterWriter.Stop();
        return finish(1);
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
            parameterWriter.Stop();
            return finish(1);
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
    CHostReady ready;
    ready.m_nStarted = started.size();
    ready.m_nFailed = indices.size() - started.size();
    ready.m_bListening = bAllSucceeded && !started.empty();
    ready.m_dwPort = wPort;
    ready.m_strAddress = ReadModuleAddress();
    ready.m_strSettings = strSettings;
    pOutput->Ready(ready);
    CWebReady webReady;
    webReady.m_bKnown = true;
    webReady.m_bListening = ready.m_bListening;
    webReady.m_uPort = wPort;
    webReady.m_strAddress = ready.m_strAddress;
    webReady.m_strSettings = ready.m_strSettings;
    webSource.SetReady(webReady);

    // The simulated vehicle starts once every sensor listens, so that its first frames are not lost, and
    // stops before the sensors are shut down.
    CSimulatedVehicle simulator;
    summary.m_simulator.m_options = options.m_vehicle;
    if (options.m_bSimulate && !started.empty()) {
        vehicle::CVehicleOptions& vehicleOptions = summary.m_simulator.m_options;
        vehicleOptions.m_strHost = "127.0.0.1";
        vehicleOptions.m_wPort = wPort;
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
        // The web view shows the health, so it is asked for one also with --jsonl.
        const DWORD dwHealthMs = options.m_bHealthGiven || (options.m_bJsonLines && !options.m_bWeb)
                                     ? options.m_dwHealthIntervalMs
                                     : kDefaultReadableHealthMs;
        const auto interval = std::chrono::milliseconds(dwHealthMs);
        const auto second = std::chrono::seconds(1);
        CStatusLine status(tally, parameterWriter, wPort);
        Clock::time_point nextHealth = Clock::now() + interval;
        Clock::time_point nextStatus = Clock::now() + second;
        for (;;) {
            Clock::time_point until = dwHealthMs != 0 ? nextHealth : Clock::time_point::max();
            until = bStatusLine && nextStatus < until ? nextStatus : until;
            if (stopWatch.WaitUntil(until)) {
                break;
            }
            if (simulator.Ended()) {
                break; // it could not send, or its count is done: there is nothing more to watch
            }
            const Clock::time_point now = Clock::now();
            if (dwHealthMs != 0 && now >= nextHealth) {
                AskHealth(host, started, tally, *pOutput, webSource);
                nextHealth += interval;
            }
            if (bStatusLine && now >= nextStatus) {
                pOutput->Status(status.Next());
                nextStatus += second;
            }
        }
        // The summary's last answer is then the one at the end, also for a run shorter than the interval.
        if (dwHealthMs != 0 && !options.m_bJsonLines) {
            AskHealth(host, started, tally, *pOutput, webSource);
        }
    }

    // From here on the stop runs to its end; a further stop request only ends one that hangs.
    const CStopGuard stopGuard;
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

    // Read while the socket is still open: the counter goes with it.
    summary.m_bKernelDropsKnown = !started.empty() && ReadUdpDrops(wPort, summary.m_qwKernelDrops);
    for (const int iIndex : started) {
        // What waits is fetched before the sensor and its records go.
        host.Drain(iIndex);
        const int iResult = host.Shutdown(iIndex);
        pOutput->Shutdown(iIndex, iResult);
        if (iResult != 1) {
            bAllSucceeded = false;
        }
    }
    host.Close();
    parameterWriter.Stop();
    runSettings.Restore();
    if (pWebView != nullptr) {
        pWebView->Stop();
        summary.m_bWeb = true;
        summary.m_qwWebDrops = pWebView->DroppedUpdates();
    }

    summary.m_qwRecords = stopWatch.Records();
    summary.m_qwParameterUpdates = parameterWriter.Seen();
    summary.m_qwParameterDrops = parameterWriter.Dropped();
    summary.m_qwFetchedWithoutMessage = host.FetchedWithoutMessage();
    summary.m_sensors = tally.Sensors();
    return finish(bAllSucceeded ? 0 : 1);
}
