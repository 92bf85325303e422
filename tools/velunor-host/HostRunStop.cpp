// The steps at the end of a run: the stop and what the summary says.
#include "tools/recordfile/RecordSaver.h"
#include "tools/velunor-host/HostRun.h"
#include "tools/web/WebView.h"

#include <chrono>
#include <thread>

namespace {

typedef std::chrono::steady_clock Clock;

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

void CHostRun::Stop() {
    // From here on the stop runs to its end; a further stop request only ends one that hangs.
    m_stopGuard.Stopping();
    StopSimulator();
    // Read while the socket is still open: the counter goes with it.
    if (!m_started.empty()) {
        m_snapshot = m_pMonitor->Sample();
        m_summary.m_bKernelDropsKnown = m_snapshot.m_sockets.m_bDropsKnown;
        m_summary.m_qwKernelDrops = m_snapshot.m_sockets.m_qwDrops;
        m_summary.m_sharersSeen = m_snapshot.m_sharersSeen;
        m_summary.m_dwUnknownSharersSeen = m_snapshot.m_dwUnknownSeen;
    }
    ShutDownSensors();
    m_host.Close();
    m_parameterWriter.Stop();
}

void CHostRun::EndWeb(int iStatus) {
    if (m_pWebView == nullptr) {
        return;
    }
    std::string strReason;
    for (const std::string& strFailure : m_summary.m_failures) {
        strReason += (strReason.empty() ? "" : "; ") + strFailure;
    }
    m_pWebSource->End(iStatus, strReason);
    // Two updates built: the first has left for the pages by the time the second is asked for.
    m_pWebSource->WaitForEndSent(2, std::chrono::milliseconds(500));
    m_pWebView->Stop();
    m_summary.m_bWeb = true;
    m_summary.m_qwWebDrops = m_pWebView->DroppedUpdates();
}

void CHostRun::StopSimulator() {
    if (!m_simulator.Started()) {
        return;
    }
    m_simulator.Stop();
    m_summary.m_simulator.m_bRan = true;
    m_summary.m_simulator.m_sent = m_simulator.Summary();
    LetTheModuleTakeWhatWasSent(m_parameterWriter, m_summary.m_simulator.m_sent);
    m_pOutput->SimulatorStopped(m_summary.m_simulator);
    if (!m_simulator.Error().empty()) {
        m_pOutput->Error(m_simulator.Error());
        Fail("the simulated vehicle failed: " + m_simulator.Error());
        m_bAllSucceeded = false;
    }
}

void CHostRun::ShutDownSensors() {
    for (const int iIndex : m_started) {
        // What waits is fetched before the sensor and its records go.
        m_host.Drain(iIndex);
        const int iResult = m_host.Shutdown(iIndex);
        m_pOutput->Shutdown(iIndex, iResult);
        if (iResult != 1) {
            m_bAllSucceeded = false;
            Fail("Shutdown of sensor " + std::to_string(iIndex) + " returned " + std::to_string(iResult));
        }
    }
}

EExitStatus CHostRun::Summarise() {
    m_summary.m_qwRecords = m_stopWatch.Records();
    m_summary.m_qwParameterUpdates = m_parameterWriter.Seen();
    m_summary.m_qwParameterDrops = m_parameterWriter.Dropped();
    m_summary.m_qwFetchedWithoutMessage = m_host.FetchedWithoutMessage();
    m_summary.m_sensors = m_tally.Sensors();
    if (m_pSaver != nullptr) {
        m_summary.m_qwSaved = m_pSaver->Saved();
        std::lock_guard<std::mutex> guard(m_saveMutex);
        m_summary.m_strSaveError = m_strSaveError;
        if (!m_strSaveError.empty()) {
            Fail("saving to " + m_options.m_strSave + " failed: " + m_strSaveError);
            m_bAllSucceeded = false;
        }
    }
    // Another program that binds the port with address reuse takes frames meant for the module.
    m_summary.m_bAllowSharers = m_options.m_bAllowSharers;
    const uint64_t qwLostToSharers = FramesLostToSharers(m_summary);
    if (qwLostToSharers != 0 && !m_options.m_bAllowSharers) {
        Fail(std::to_string(qwLostToSharers) + " frame(s) were lost while UDP port " +
             std::to_string(m_wPort) + " was shared with " + SharersSeenText(m_summary) +
             ", which may have taken them (--allow-sharers accepts this)");
        return m_bAllSucceeded ? kExitSharersTookFrames : kExitFailed;
    }
    return m_bAllSucceeded ? kExitOk : kExitFailed;
}
