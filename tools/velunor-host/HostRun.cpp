#include "tools/velunor-host/HostRun.h"
#include "platform/afx/Failure.h"
#include "tools/settings/RunSettings.h"
#include "tools/settings/SettingsDescription.h"
#include "tools/os/Terminal.h"
#include "tools/os/UdpPortSockets.h"
#include "tools/common/PrintableText.h"
#include "tools/common/WallClock.h"
#include "tools/velunor-host/HostOutput.h"
#include "tools/velunor-host/HostTally.h"
#include "tools/velunor-host/HostWebSource.h"
#include "tools/hostlib/ModuleHost.h"
#include "tools/velunor-host/ParameterWriter.h"
#include "tools/velunor-host/RunMonitor.h"
#include "tools/velunor-host/SaveTarget.h"
#include "tools/velunor-host/SimulatedVehicle.h"
#include "tools/velunor-host/StopGuard.h"
#include "tools/hostlib/ModuleHost.h"
#include "tools/recordfile/RecordSaver.h"
#include "tools/web/WebView.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef VELUNOR_HOST_VERSION
#define VELUNOR_HOST_VERSION "0.0.0"
#endif

namespace {

typedef std::chrono::steady_clock Clock;

// What ends the waiting: a stop signal, the record count, the duration, which runs from ready.
class CStopWatch {
public:
    CStopWatch(const CHostOptions& options, std::atomic<bool>& bSignalled)
        : m_qwCount(options.m_qwCount), m_bSignalled(bSignalled), m_qwRecords(0),
          m_dDuration(options.m_dDuration), m_start(Clock::now()), m_bHasDeadline(false),
          m_deadline(Clock::time_point::max()) {}

    // At ready: what came before (loading the module, opening the save file, starting the sensors) does
    // not count against --duration.
    void StartClock() {
        m_start = Clock::now();
        m_bHasDeadline = m_dDuration > 0;
        m_deadline =
            m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_dDuration));
    }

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
    // Since ready (or since the start, for a run that never got there).
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

private:
    bool ShouldStop() const {
        return m_bSignalled.load() || (m_qwCount != 0 && m_qwRecords.load() >= m_qwCount) ||
               (m_bHasDeadline && Clock::now() >= m_deadline);
    }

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

void AskHealth(CModuleHost& host, const std::vector<int>& started, CHostTally& tally, CHostOutput& output,
               CHostWebSource& web) {
    for (const int iIndex : started) {
        const bool bHealthy = host.IsSensorHealthy(iIndex) == 1;
        tally.AddHealth(iIndex, bHealthy);
        output.Health(iIndex, bHealthy);
        web.NoteHealth(iIndex, bHealthy);
    }
}

// The status line: what the snapshot counts, in the order a person looks for it.
std::string StatusText(const CRunSnapshot& snapshot, uint64_t qwParameterDrops) {
    char szLine[160];
    std::snprintf(szLine, sizeof(szLine), "status     %.0f frames/s, %.1f records/s, %llu missing",
                  snapshot.m_dFramesPerSecond, snapshot.m_dRecordsPerSecond,
                  static_cast<unsigned long long>(snapshot.m_qwMissing));
    std::string strLine = szLine;
    const CPortSockets& sockets = snapshot.m_sockets;
    if (sockets.m_bDropsKnown) {
        strLine += ", kernel drops " + std::to_string(sockets.m_qwDrops);
    }
    if (sockets.m_bKnown && !sockets.m_bOwnSocket && !sockets.m_bOwnMaybeUnseen) {
        strLine += ", NOT LISTENING";
    }
    if (!sockets.m_sharers.empty() || sockets.m_dwUnknownOwners != 0) {
        strLine += ", port SHARED with " + (sockets.m_sharers.empty()
                                                ? std::to_string(sockets.m_dwUnknownOwners) + " unseen"
                                                : SharersText(sockets.m_sharers));
    }
    if (qwParameterDrops != 0) {
        strLine += ", " + std::to_string(qwParameterDrops) + " parameter events not shown";
    }
    for (const auto& health : snapshot.m_health) {
        strLine += ", sensor " + std::to_string(health.first) + (health.second ? " healthy" : " UNHEALTHY");
    }
    return strLine;
}

bool SameSharing(const CPortSockets& a, const CPortSockets& b) {
    return a.m_bOwnSocket == b.m_bOwnSocket && a.m_bOwnMaybeUnseen == b.m_bOwnMaybeUnseen &&
           a.m_sharers == b.m_sharers && a.m_dwUnknownOwners == b.m_dwUnknownOwners;
}

// Whether the module's settings have a problem that a person should hear of: settings named but unusable,
// lines of the file skipped, a value too long or of the wrong type, a key that cannot be opened. The module
// then uses its defaults (or what it could read), as it always has.
bool IsSettingsProblem(ESettingsState eState) {
    return eState == ESettingsState::kUnusable || eState == ESettingsState::kPartlyTaken;
}

std::string Now() {
    return IsoUtcTime(std::chrono::system_clock::now(), false);
}

// When the simulated vehicle stops, its last frames may still wait in the module's socket, which its
// Shutdown discards: they are given a moment, so that they do not count as lost. It ends once the module
// has taken every frame sent, or takes no more.
void LetTheModuleTakeWhatWasSent(const CParameterWriter& parameters, const vehicle::VehicleSummary& sent) {
    const uint64_t qwSent = SentKind1(sent) + SentKind2(sent);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(1);
    uint64_t qwTaken = parameters.Seen();
    while (qwTaken < qwSent && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t qwNow = parameters.Seen();
        if (qwNow == qwTaken) {
            return;
        }
        qwTaken = qwNow;
    }
}

} // namespace

const char* HostVersion() {
    return VELUNOR_HOST_VERSION;
}

int RunHost(const CHostOptions& options, std::atomic<bool>& bSignalled) {
    const bool bStatusLine = !options.m_bJsonLines && IsTerminal(stdout);
    const std::unique_ptr<CHostOutput> pOutput = CHostOutput::Create(
        options.m_bJsonLines, CHostOutput::LineFunction(), CHostOutput::LineFunction(), options.m_bQuiet);
    // An output that cannot be written ends the run as a stop request does.
    pOutput->Writer().StopOnFailure(&bSignalled);
    // From the start: a stop request while the run's own thread is stuck (on an output nobody reads) must
    // still find its way out.
    CStopGuard stopGuard;
    CStopWatch stopWatch(options, bSignalled);
    CHostTally tally;
    CHostRunSummary summary;
    summary.m_bStarted = false;
    const auto finish = [&](int iStatus) {
        const int iOutError = pOutput->Writer().OutError();
        if ((iOutError != 0 || pOutput->Writer().ErrFailed()) && iStatus == 0) {
            iStatus = kExitOutputFailed;
        }
        summary.m_iExitStatus = iStatus;
        summary.m_dSeconds = summary.m_bStarted ? stopWatch.Seconds() : 0;
        summary.m_strTime = Now();
        pOutput->Finish(summary);
        // A reader that went away (a closed pipe) is the reader's choice, and said nothing; anything else
        // is said, as other tools say it.
        if (iOutError != 0 && iOutError != EPIPE) {
            pOutput->Writer().Err(std::string("the standard output could not be written: ") +
                                  std::strerror(iOutError));
        }
        return iStatus;
    };
    const auto fail = [&](const std::string& strFailure) { summary.m_failures.push_back(strFailure); };

    // Settings that an earlier run left changed when it was killed go back before anything reads them.
    for (const std::string& strRestored : RecoverKilledRunSettings()) {
        pOutput->Warn(PrintableText(strRestored));
    }

    // Before the module loads: it reads its settings once, at load.
    CRunSettings runSettings;
    ESettingsState eSettings = ESettingsState::kDefaults;
    std::string strSettings = DescribeModuleSettings(eSettings);
    // Unless the command line gives both, the stored settings count: say what is wrong with them.
    if (!(options.m_bPortGiven && options.m_bAddressGiven) && IsSettingsProblem(eSettings)) {
        pOutput->Warn(PrintableText(strSettings));
    }
    if (options.m_bPortGiven || options.m_bAddressGiven) {
        const std::string strAddress = options.m_bAddressGiven ? options.m_strAddress : ReadModuleAddress();
        const uint32_t dwPort = options.m_bPortGiven ? options.m_dwPort : ReadModulePort();
        std::string strError;
        if (!runSettings.Apply(strAddress, dwPort, strError)) {
            pOutput->Error(strError);
            fail("the settings for this run could not be put in place");
            return finish(1);
        }
        strSettings = runSettings.Where();
    }
    // What the module will read, read here before the run's own settings are released once it has.
    const std::string strConfiguredAddress = ReadModuleAddress();
    const uint32_t dwConfiguredPort = ReadModulePort();
    // The module listens on the low 16 bits.
    const unsigned short wPort = static_cast<unsigned short>(dwConfiguredPort & 0xFFFFu);
    if (dwConfiguredPort < 1 || dwConfiguredPort > 65535) {
        pOutput->Warn("the configured Port " + std::to_string(dwConfiguredPort) +
                      " is outside 1..65535: the module uses its low 16 bits, " + std::to_string(wPort) +
                      (wPort == 0 ? ", so every Startup fails" : ""));
    }

    // The save file is checked and opened before the module loads: a run that cannot save does not start.
    std::unique_ptr<CRecordSaver> pSaver;
    summary.m_bSaving = !options.m_strSave.empty();
    summary.m_strSaveFile = options.m_strSave;
    if (summary.m_bSaving) {
        // Paths from the command line are the user's own text: shown as given.
        const std::string& strSave = options.m_strSave;
        const std::string strProblem = SaveTargetProblem(options.m_strSave);
        if (!strProblem.empty()) {
            pOutput->Error("--save " + strSave + " " + strProblem);
            fail("the save file " + strSave + " " + strProblem);
            return finish(1);
        }
        CRunHeader run;
        run.m_strToolVersion = "velunor-host " VELUNOR_HOST_VERSION;
        run.m_strAddress = strConfiguredAddress;
        run.m_dwPort = wPort;
        try {
            errno = 0;
            pSaver = std::make_unique<CRecordSaver>(options.m_strSave, run);
        } catch (const CFailure& failure) {
            const int iError = errno;
            const std::string strWhy =
                std::string(failure.Text()) + (iError != 0 ? std::string(": ") + std::strerror(iError) : "");
            pOutput->Error("--save " + strSave + " " + strWhy);
            fail("the save file " + strSave + " " + strWhy);
            return finish(1);
        }
        if (pSaver->CutBytes() != 0) {
            pOutput->Warn(strSave + " ended inside an entry (a write cut short): its last " +
                          std::to_string(pSaver->CutBytes()) + " byte(s), from byte " +
                          std::to_string(pSaver->CutOffset()) +
                          " on, were cut off before appending; every whole entry is kept");
        }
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
            fail("the web view could not start: " + strError);
            return finish(1);
        }
        pOutput->Web(pWebView->Url());
    }

    std::mutex saveMutex; // the save error, written by the record handler, read at the end
    std::string strSaveError;
    CModuleHost host;
    host.KeepEvents(false);
    CModuleHost::CHandlers handlers;
    handlers.m_fnLog = [&](const CHostLogLine& line) { pOutput->Log(line); };
    handlers.m_fnParameters = [&](const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick) {
        parameterWriter.Observe(pEntries, dwCount, dwTick);
    };
    handlers.m_fnRecord = [&](const CHostRecord& record) {
        if (pSaver != nullptr) {
            std::lock_guard<std::mutex> guard(saveMutex);
            if (strSaveError.empty()) {
                try {
                    errno = 0;
                    pSaver->Save(record.m_iIndex, record.m_dwTick, record.m_bytes.data(),
                                 record.m_bytes.size());
                } catch (const CFailure& failure) {
                    const int iError = errno;
                    strSaveError = std::string(failure.Text()) +
                                   (iError != 0 ? std::string(": ") + std::strerror(iError) : "");
                    pOutput->Error(options.m_strSave + " " + strSaveError + ": no more records are saved");
                }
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
    const bool bLoaded = host.Open(strModule);
    // The module has read its settings: the run's own are not needed any more, and a run killed from here
    // on leaves nothing behind.
    runSettings.Release();
    if (!bLoaded) {
        pOutput->Error(host.Error());
        parameterWriter.Stop();
        fail("the module " + strModule + " did not load");
        return finish(1);
    }

    // The module says nothing when its socket cannot be bound: the system's table of sockets tells.
    CRunMonitor monitor(tally, parameterWriter, wPort);
    monitor.CountBefore();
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
            fail("Startup of sensor " + std::to_string(iIndex) + " returned " +
                 std::to_string(result.m_iResult));
        }
    }
    summary.m_bStarted = true;
    CRunSnapshot snapshot = monitor.Sample();
    // A system's table may show a new socket a moment late (Wine's does): look again before saying so.
    for (int iLook = 0; iLook < 10 && !started.empty() && snapshot.m_sockets.m_bKnown &&
                        !snapshot.m_sockets.m_bOwnSocket && !snapshot.m_sockets.m_bOwnMaybeUnseen;
         ++iLook) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        snapshot = monitor.Sample();
    }
    CHostReady ready;
    ready.m_nStarted = started.size();
    ready.m_nFailed = indices.size() - started.size();
    ready.m_bFailedToListen = !started.empty() && snapshot.m_sockets.m_bKnown &&
                              !snapshot.m_sockets.m_bOwnSocket && !snapshot.m_sockets.m_bOwnMaybeUnseen;
    ready.m_bListening = bAllSucceeded && !started.empty() && !ready.m_bFailedToListen;
    ready.m_dwPort = wPort;
    ready.m_strAddress = strConfiguredAddress;
    ready.m_strSettings = strSettings;
    ready.m_bSettingsRead = !runSettings.Applied();
    ready.m_sockets = snapshot.m_sockets;
    ready.m_strTime = Now();
    pOutput->Ready(ready);
    if (ready.m_bFailedToListen) {
        const std::string strHolders = SharersText(snapshot.m_sockets.m_sharers);
        pOutput->Error("failed to listen on UDP port " + std::to_string(wPort) +
                       ": the module's socket is not bound" +
                       (strHolders.empty() ? "" : " (the port is held by " + strHolders + ")") +
                       ", so this run receives nothing");
        fail("failed to listen on UDP port " + std::to_string(wPort) + ": the run did not receive");
        bAllSucceeded = false;
    }
    stopWatch.StartClock();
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
            fail("the simulated vehicle could not start: " + simulator.Error());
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
        Clock::time_point nextHealth = Clock::now() + interval;
        // Once a second: the port looked at again (a program that comes to share it is named), and the
        // status line on a terminal.
        Clock::time_point nextLook = Clock::now() + second;
        for (;;) {
            Clock::time_point until = dwHealthMs != 0 && nextHealth < nextLook ? nextHealth : nextLook;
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
            if (now >= nextLook) {
                const CRunSnapshot next = monitor.Sample();
                if (!SameSharing(next.m_sockets, snapshot.m_sockets)) {
                    pOutput->PortChanged(wPort, next.m_sockets);
                }
                snapshot = next;
                if (bStatusLine) {
                    pOutput->Status(StatusText(snapshot, parameterWriter.Dropped()));
                }
                nextLook += second;
            }
        }
        // The summary's last answer is then the one at the end, also for a run shorter than the interval.
        if (dwHealthMs != 0 && !options.m_bJsonLines) {
            AskHealth(host, started, tally, *pOutput, webSource);
        }
    }

    // From here on the stop runs to its end; a further stop request only ends one that hangs.
    stopGuard.Stopping();
    if (simulator.Started()) {
        simulator.Stop();
        summary.m_simulator.m_bRan = true;
        summary.m_simulator.m_sent = simulator.Summary();
        LetTheModuleTakeWhatWasSent(parameterWriter, summary.m_simulator.m_sent);
        pOutput->SimulatorStopped(summary.m_simulator);
        if (!simulator.Error().empty()) {
            pOutput->Error(simulator.Error());
            fail("the simulated vehicle failed: " + simulator.Error());
            bAllSucceeded = false;
        }
    }

    // Read while the socket is still open: the counter goes with it.
    if (!started.empty()) {
        snapshot = monitor.Sample();
        summary.m_bKernelDropsKnown = snapshot.m_sockets.m_bDropsKnown;
        summary.m_qwKernelDrops = snapshot.m_sockets.m_qwDrops;
        summary.m_sharersSeen = snapshot.m_sharersSeen;
        summary.m_dwUnknownSharersSeen = snapshot.m_dwUnknownSeen;
    }
    for (const int iIndex : started) {
        // What waits is fetched before the sensor and its records go.
        host.Drain(iIndex);
        const int iResult = host.Shutdown(iIndex);
        pOutput->Shutdown(iIndex, iResult);
        if (iResult != 1) {
            bAllSucceeded = false;
            fail("Shutdown of sensor " + std::to_string(iIndex) + " returned " + std::to_string(iResult));
        }
    }
    host.Close();
    parameterWriter.Stop();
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
    if (pSaver != nullptr) {
        summary.m_qwSaved = pSaver->Saved();
        std::lock_guard<std::mutex> guard(saveMutex);
        summary.m_strSaveError = strSaveError;
        if (!strSaveError.empty()) {
            fail("saving to " + options.m_strSave + " failed: " + strSaveError);
            bAllSucceeded = false;
        }
    }
    // Another program that binds the port with address reuse takes frames meant for the module.
    summary.m_bAllowSharers = options.m_bAllowSharers;
    const uint64_t qwLostToSharers = FramesLostToSharers(summary);
    if (qwLostToSharers != 0 && !options.m_bAllowSharers) {
        fail(std::to_string(qwLostToSharers) + " frame(s) were lost while UDP port " + std::to_string(wPort) +
             " was shared with " + SharersSeenText(summary) +
             ", which may have taken them (--allow-sharers accepts this)");
        return finish(bAllSucceeded ? kExitSharersTookFrames : 1);
    }
    return finish(bAllSucceeded ? 0 : 1);
}
