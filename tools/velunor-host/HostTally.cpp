/*
 * Counts, under one mutex, what each sensor delivered and how its health checks went. AddRecord
 * parses the record before taking the lock, runs its frames through the sequence kept for that
 * sensor and kind, and adds the outcome to the sensor's totals. The readers return copies or sums
 * taken under the same lock, so they may run while records arrive.
 */
#include "tools/velunor-host/HostTally.h"

CRecordReport CHostTally::AddRecord(const CHostRecord& record) {
    CRecordReport report;
    report.m_info = ReadRecordInfo(record.m_bytes.data(), record.m_bytes.size());
    std::lock_guard<std::mutex> guard(m_mutex);
    CSensorTally& tally = m_sensors[record.m_iIndex];
    if (!report.m_info.KnownKind()) {
        ++tally.m_qwOtherRecords;
        return report;
    }
    // Created on first use and kept between records. The early return above also keeps an unknown
    // kind from indexing m_aqwRecords, which has two slots.
    CFrameSequence& stream = m_streams[std::make_pair(record.m_iIndex, report.m_info.m_iKind)];
    report.m_sequence = stream.Add(record.m_bytes.data(), record.m_bytes.size());
    ++tally.m_aqwRecords[report.m_info.m_iKind];
    if (!report.m_info.ClosedByCount()) {
        ++tally.m_qwClosedByAge;
    }
    tally.m_qwFrames += report.m_info.m_dwFrames;
    tally.m_qwNumbered += report.m_sequence.m_dwNumbered;
    tally.m_qwMissing += report.m_sequence.Missing();
    tally.m_qwSteppedBack += report.m_sequence.m_dwSteppedBack;
    return report;
}

void CHostTally::AddSensor(int iIndex) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The lookup alone creates a zeroed entry; an existing one is left as it is, so a sensor whose
    // first record came before this call keeps its counts.
    m_sensors[iIndex];
}

void CHostTally::AddHealth(int iIndex, bool bHealthy) {
    std::lock_guard<std::mutex> guard(m_mutex);
    CSensorTally& tally = m_sensors[iIndex];
    ++tally.m_qwHealthChecks;
    if (!bHealthy) {
        ++tally.m_qwUnhealthy;
    }
    tally.m_bLastHealthy = bHealthy;
}

void CHostTally::AddParameterUpdate() {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_qwParameterUpdates;
}

std::map<int, CSensorTally> CHostTally::Sensors() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sensors;
}

uint64_t CHostTally::ParameterUpdates() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_qwParameterUpdates;
}

uint64_t CHostTally::Missing() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    uint64_t qwMissing = 0;
    for (const auto& sensor : m_sensors) {
        qwMissing += sensor.second.m_qwMissing;
    }
    return qwMissing;
}
