#include "tools/recordfile/RecordSaver.h"

#include <random>

namespace {

// A run's id: random, so that runs that two hosts start at the same moment still differ; never 0, which
// stands for a record without one.
uint64_t NewRunId(uint64_t qwWallMicros) {
    std::random_device random;
    const uint64_t qwId = (static_cast<uint64_t>(random()) << 32 ^ random()) ^ qwWallMicros;
    return qwId == 0 ? 1 : qwId;
}

} // namespace

CRecordSaver::CRecordSaver(const std::string& strPath, CRunHeader run)
    : m_pWriter(std::make_unique<CRecordFileWriter>(strPath)) {
    run.m_qwWallMicros = WallClockMicros();
    run.m_qwMonotonicMicros = MonotonicMicros();
    run.m_qwRunId = m_pWriter->FormatVersion() >= 2 ? NewRunId(run.m_qwWallMicros) : 0;
    m_qwRunId = run.m_qwRunId;
    m_pWriter->WriteRun(run);
}

CRecordSaver::~CRecordSaver() = default;

void CRecordSaver::Save(int iSensor, uint32_t dwTick, const unsigned char* pbyRecord, size_t nSize) {
    CSavedRecord record;
    // The clocks first: the fetch time, not the time the entry took to build.
    record.m_qwWallMicros = WallClockMicros();
    record.m_qwMonotonicMicros = MonotonicMicros();
    record.m_iSensor = iSensor;
    record.m_dwTick = dwTick;
    record.m_bytes.assign(pbyRecord, pbyRecord + nSize);
    std::lock_guard<std::mutex> guard(m_mutex);
    record.m_dwNumber = m_dwNext;
    record.m_qwRunId = m_qwRunId;
    m_pWriter->WriteRecord(record);
    ++m_dwNext;
}

uint64_t CRecordSaver::Saved() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_dwNext;
}
