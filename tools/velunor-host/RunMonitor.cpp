#include "tools/velunor-host/RunMonitor.h"

#include <algorithm>

void AddSharers(std::vector<CPortSharer>& seen, const std::vector<CPortSharer>& now) {
    for (const CPortSharer& sharer : now) {
        if (std::find(seen.begin(), seen.end(), sharer) == seen.end()) {
            seen.push_back(sharer);
        }
    }
}

CRunMonitor::CRunMonitor(const CHostTally& tally, const CParameterWriter& parameters, unsigned short wPort)
    : m_tally(tally), m_parameters(parameters), m_watch(wPort), m_start(Clock::now()), m_last(m_start) {}

CRunSnapshot CRunMonitor::Sample() {
    const CPortSockets sockets = m_watch.Look();
    const Clock::time_point now = Clock::now();
    CRunSnapshot snapshot;
    snapshot.m_dSeconds = std::chrono::duration<double>(now - m_start).count();
    snapshot.m_qwFrames = m_parameters.Seen();
    for (const auto& sensor : m_tally.Sensors()) {
        snapshot.m_qwRecords +=
            sensor.second.m_aqwRecords[0] + sensor.second.m_aqwRecords[1] + sensor.second.m_qwOtherRecords;
        snapshot.m_qwMissing += sensor.second.m_qwMissing;
        if (sensor.second.m_qwHealthChecks != 0) {
            snapshot.m_health.emplace_back(sensor.first, sensor.second.m_bLastHealthy);
        }
    }
    snapshot.m_sockets = sockets;
    std::lock_guard<std::mutex> guard(m_mutex);
    const double dSeconds = std::chrono::duration<double>(now - m_last).count();
    if (dSeconds > 0) {
        snapshot.m_dFramesPerSecond =
            static_cast<double>(snapshot.m_qwFrames - m_latest.m_qwFrames) / dSeconds;
        snapshot.m_dRecordsPerSecond =
            static_cast<double>(snapshot.m_qwRecords - m_latest.m_qwRecords) / dSeconds;
    }
    snapshot.m_sharersSeen = m_latest.m_sharersSeen;
    AddSharers(snapshot.m_sharersSeen, sockets.m_sharers);
    snapshot.m_dwUnknownSeen = std::max(m_latest.m_dwUnknownSeen, sockets.m_dwUnknownOwners);
    m_last = now;
    m_latest = snapshot;
    return snapshot;
}

CRunSnapshot CRunMonitor::Latest() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_latest;
}
