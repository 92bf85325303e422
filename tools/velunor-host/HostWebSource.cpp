/*
 * Builds the status and the health history that the web view asks for, from the run's shared
 * counters and from state kept here under m_mutex. The run pushes in the ready line, the health
 * answers and the end; FillStatus copies them out beside the current counters. After End it also
 * counts each status it builds, which is what WaitForEndSent waits for. Times are seconds since
 * construction on the steady clock, so a change of the wall clock does not move them.
 */
#include "tools/velunor-host/HostWebSource.h"

typedef std::chrono::steady_clock Clock;

// The drops are first due at m_start, so the first FillStatus looks at the port at once; this
// needs m_start declared before m_nextDropsRead. The tally and the parameter writer are held by
// reference and must outlive this object.
CHostWebSource::CHostWebSource(const CHostTally& tally, const CParameterWriter& parameters,
                               unsigned short wPort, bool bSimulated)
    : m_tally(tally), m_parameters(parameters), m_bSimulated(bSimulated), m_start(Clock::now()),
      m_nextDropsRead(m_start), m_watch(wPort) {}

double CHostWebSource::Seconds() const {
    return std::chrono::duration<double>(Clock::now() - m_start).count();
}

void CHostWebSource::SetReady(const CWebReady& ready) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ready = ready;
}

void CHostWebSource::NoteHealth(int iIndex, bool bHealthy) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_health.find(iIndex);
    // A repeated answer changes nothing, so m_dSince stays the time of the last change. A sensor's
    // first answer is a turn whichever way it goes.
    if (it != m_health.end() && it->second.m_bHealthy == bHealthy) {
        return;
    }
    CHealth& health = m_health[iIndex];
    health.m_bHealthy = bHealthy;
    health.m_dSince = Seconds();
    std::deque<CWebHealthTurn>& turns = health.m_turns;
    turns.push_back(CWebHealthTurn{iIndex, bHealthy, health.m_dSince});
    // The oldest goes once the next one also lies before the time kept: it no longer says how the
    // sensor was at any moment kept.
    while (turns.size() > kMaxTurns ||
           (turns.size() > 1 && turns[1].m_dSeconds < health.m_dSince - kTurnsKeptS)) {
        // With turns at 10, 50 and now 200 s, the limit is 200 - 120 = 80: 50 lies before it, so
        // 10 goes; 50 then stays, because the turn after it is 200.
        turns.pop_front();
    }
}

void CHostWebSource::FillHealthTurns(std::vector<CWebHealthTurn>& turns) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& health : m_health) {
        turns.insert(turns.end(), health.second.m_turns.begin(), health.second.m_turns.end());
    }
}

void CHostWebSource::End(int iStatus, const std::string& strReason) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_end = CWebEnd{true, iStatus, strReason};
    // Only updates that carry the end may count towards WaitForEndSent.
    m_nSentSinceEnd = 0;
}

void CHostWebSource::WaitForEndSent(unsigned nUpdates, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait releases m_mutex, so FillStatus can take it and count. The caller is not told
    // whether the count or the timeout ended the wait.
    m_endSent.wait_for(lock, timeout, [&] { return m_nSentSinceEnd >= nUpdates; });
}

void CHostWebSource::FillStatus(CWebStatus& status) {
    status.m_dSeconds = Seconds();
    status.m_qwParameterUpdates = m_parameters.Seen();
    // Each valid frame updates the parameter table once.
    status.m_qwValidFrames = status.m_qwParameterUpdates;
    status.m_qwParameterDrops = m_parameters.Dropped();
    // Copied before m_mutex is taken, so this method does not hold the tally's lock and its own
    // together.
    const std::map<int, CSensorTally> sensors = m_tally.Sensors();
    std::lock_guard<std::mutex> guard(m_mutex);
    status.m_ready = m_ready;
    for (const auto& sensor : sensors) {
        const CSensorTally& tally = sensor.second;
        CWebSensor web;
        web.m_iIndex = sensor.first;
        web.m_qwRecords = tally.m_aqwRecords[0] + tally.m_aqwRecords[1] + tally.m_qwOtherRecords;
        web.m_qwFrames = tally.m_qwFrames;
        web.m_qwMissing = tally.m_qwMissing;
        const auto health = m_health.find(sensor.first);
        if (health != m_health.end()) {
            web.m_bHealthKnown = true;
            web.m_bHealthy = health->second.m_bHealthy;
            web.m_dHealthSince = health->second.m_dSince;
        }
        // Totals are added to what status already holds and sensors are appended, so the caller
        // must pass a fresh status.
        status.m_qwRecords += web.m_qwRecords;
        status.m_qwFrames += web.m_qwFrames;
        status.m_losses.m_qwMissing += web.m_qwMissing;
        status.m_sensors.push_back(web);
    }
    const Clock::time_point now = Clock::now();
    if (now >= m_nextDropsRead) {
        // Counted from now and not from the time it was due, so a pause between requests is not
        // followed by a burst of reads.
        m_nextDropsRead = now + std::chrono::seconds(1);
        const CPortSockets sockets = m_watch.Look();
        m_bDropsKnown = sockets.m_bDropsKnown;
        m_qwDrops = sockets.m_qwDrops;
        // Where the system cannot tell whether our own socket is among them, nothing is claimed.
        m_bSharersKnown = sockets.m_bKnown && !sockets.m_bOwnMaybeUnseen;
        m_bOwnSocket = sockets.m_bOwnSocket;
        m_sharers.clear();
        for (const CPortSharer& sharer : sockets.m_sharers) {
            m_sharers.push_back(CWebSharer{sharer.m_dwPid, sharer.m_strName});
        }
    }
    status.m_bSharersKnown = m_bSharersKnown;
    status.m_bOwnSocket = m_bOwnSocket;
    status.m_sharers = m_sharers;
    status.m_losses.m_bKernelDropsKnown = m_bDropsKnown;
    status.m_losses.m_qwKernelDrops = m_qwDrops;
    status.m_losses.m_bBatchRuleKnown = m_bSimulated;
    status.m_losses.m_qwNeverReceived = m_bSimulated ? status.m_losses.m_qwMissing : 0;
    status.m_end = m_end;
    if (m_end.m_bEnded) {
        ++m_nSentSinceEnd;
        m_endSent.notify_all();
    }
}
