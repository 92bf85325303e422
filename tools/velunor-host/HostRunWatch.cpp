// The steps while the module's sensors run: starting them, ready, the simulated vehicle, the watch.
#include "tools/hostlib/PortCheck.h"
#include "tools/os/Terminal.h"
#include "tools/velunor-host/HostRun.h"
#include "tools/velunor-host/StatusLine.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

typedef std::chrono::steady_clock Clock;

// The system's table shows the port but not the module's socket on it.
bool OwnSocketMissing(const CPortSockets& sockets) {
    return sockets.m_bKnown && !sockets.m_bOwnSocket && !sockets.m_bOwnMaybeUnseen;
}

bool SameSharing(const CPortSockets& a, const CPortSockets& b) {
    return a.m_bOwnSocket == b.m_bOwnSocket && a.m_bOwnMaybeUnseen == b.m_bOwnMaybeUnseen &&
           a.m_sharers == b.m_sharers && a.m_dwUnknownOwners == b.m_dwUnknownOwners;
}

} // namespace

void CHostRun::Start() {
    // The module says nothing when its socket cannot be bound: the system's table of sockets tells.
    m_pMonitor = std::make_unique<CRunMonitor>(m_tally, m_parameterWriter, m_wPort);
    m_pMonitor->CountBefore();
    StartSensors();
    m_summary.m_bStarted = true;
    const CHostReady ready = Ready();
    m_stopWatch.StartClock();
    CWebReady webReady;
    webReady.m_bKnown = true;
    webReady.m_bListening = ready.m_bListening;
    webReady.m_uPort = m_wPort;
    webReady.m_strAddress = ready.m_strAddress;
    webReady.m_strSettings = ready.m_strSettings;
    m_pWebSource->SetReady(webReady);
    StartSimulator();
}

void CHostRun::StartSensors() {
    for (const int iIndex : m_indices) {
        const CStartupResult result = m_host.Startup(iIndex, m_options.m_iAutoStart);
        m_pOutput->Started(iIndex, result);
        if (result.m_iResult == 1) {
            m_started.push_back(iIndex);
            m_tally.AddSensor(iIndex);
        } else {
            m_bAllSucceeded = false;
            Fail("Startup of sensor " + std::to_string(iIndex) + " returned " +
                 std::to_string(result.m_iResult));
        }
    }
}

CHostReady CHostRun::Ready() {
    m_snapshot = m_pMonitor->Sample();
    // A system's table may show a new socket a moment late (Wine's does): look again before saying so.
    for (int iLook = 0; iLook < 10 && !m_started.empty() && OwnSocketMissing(m_snapshot.m_sockets); ++iLook) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_snapshot = m_pMonitor->Sample();
    }
    CHostReady ready;
    ready.m_nStarted = m_started.size();
    ready.m_nFailed = m_indices.size() - m_started.size();
    ready.m_bFailedToListen = !m_started.empty() && OwnSocketMissing(m_snapshot.m_sockets);
    ready.m_bListening = m_bAllSucceeded && !m_started.empty() && !ready.m_bFailedToListen;
    ready.m_dwPort = m_wPort;
    ready.m_strAddress = m_strConfiguredAddress;
    ready.m_strSettings = m_strSettings;
    ready.m_bSettingsRead = !m_runSettings.Applied();
    ready.m_sockets = m_snapshot.m_sockets;
    ready.m_strTime = Now();
    m_pOutput->Ready(ready);
    if (ready.m_bFailedToListen) {
        const std::string strHolders = PortSharersText(m_snapshot.m_sockets.m_sharers, 0);
        const std::string strPort = std::to_string(m_wPort);
        m_pOutput->Error("failed to listen on UDP port " + strPort + ": the module's socket is not bound" +
                         (strHolders.empty() ? "" : " (the port is held by " + strHolders + ")") +
                         ", so this run receives nothing");
        Fail("failed to listen on UDP port " + strPort + ": the run did not receive");
        m_bAllSucceeded = false;
    }
    return ready;
}

// The simulated vehicle starts once every sensor listens, so that its first frames are not lost, and
// stops before the sensors are shut down.
void CHostRun::StartSimulator() {
    m_summary.m_simulator.m_options = m_options.m_vehicle;
    if (!m_options.m_bSimulate || m_started.empty()) {
        return;
    }
    vehicle::CVehicleOptions& vehicleOptions = m_summary.m_simulator.m_options;
    vehicleOptions.m_strHost = "127.0.0.1";
    vehicleOptions.m_wPort = m_wPort;
    // Drawn here, so that the seed shows before the run.
    vehicleOptions.m_dwSeed = vehicleOptions.m_bSeedGiven ? vehicleOptions.m_dwSeed : vehicle::DrawSeed();
    vehicleOptions.m_bSeedGiven = true;
    vehicleOptions.m_bQuiet = true;
    if (m_simulator.Start(vehicleOptions)) {
        m_pOutput->SimulatorStarted(vehicleOptions);
    } else {
        m_pOutput->Error(m_simulator.Error());
        Fail("the simulated vehicle could not start: " + m_simulator.Error());
        m_bAllSucceeded = false;
    }
}

void CHostRun::Watch() {
    if (m_started.empty()) {
        return;
    }
    const bool bStatusLine = !m_options.m_bJsonLines && IsTerminal(stdout);
    // The web view shows the health, so it is asked for one also with --jsonl.
    const DWORD dwHealthMs = m_options.m_bHealthGiven || (m_options.m_bJsonLines && !m_options.m_bWeb)
                                 ? m_options.m_dwHealthIntervalMs
                                 : kDefaultReadableHealthMs;
    const auto interval = std::chrono::milliseconds(dwHealthMs);
    const auto second = std::chrono::seconds(1);
    Clock::time_point nextHealth = Clock::now() + interval;
    // Once a second: the port looked at again (a program that comes to share it is named), and the
    // status line on a terminal.
    Clock::time_point nextLook = Clock::now() + second;
    for (;;) {
        Clock::time_point until = dwHealthMs != 0 && nextHealth < nextLook ? nextHealth : nextLook;
        if (m_stopWatch.WaitUntil(until)) {
            break;
        }
        if (m_simulator.Ended()) {
            break; // it could not send, or its count is done: there is nothing more to watch
        }
        const Clock::time_point now = Clock::now();
        if (dwHealthMs != 0 && now >= nextHealth) {
            AskHealth();
            nextHealth += interval;
        }
        if (now >= nextLook) {
            LookAtThePort(bStatusLine);
            nextLook += second;
        }
    }
    // The summary's last answer is then the one at the end, also for a run shorter than the interval.
    if (dwHealthMs != 0 && !m_options.m_bJsonLines) {
        AskHealth();
    }
}

void CHostRun::LookAtThePort(bool bStatusLine) {
    const CRunSnapshot next = m_pMonitor->Sample();
    if (!SameSharing(next.m_sockets, m_snapshot.m_sockets)) {
        m_pOutput->PortChanged(m_wPort, next.m_sockets);
    }
    m_snapshot = next;
    if (bStatusLine) {
        m_pOutput->Status(StatusText(m_snapshot, m_parameterWriter.Dropped()));
    }
}

void CHostRun::AskHealth() {
    for (const int iIndex : m_started) {
        const bool bHealthy = m_host.IsSensorHealthy(iIndex) == 1;
        m_tally.AddHealth(iIndex, bHealthy);
        m_pOutput->Health(iIndex, bHealthy);
        m_pWebSource->NoteHealth(iIndex, bHealthy);
    }
}
