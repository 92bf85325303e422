#include "tools/recordfile/RecordSaver.h"

CRecordSaver::CRecordSaver(const std::string& strPath, CRunHeader run)
    : m_pWriter(std::make_unique<CRecordFileWriter>(strPath)) {
    run.m_qwWallMicros = WallClockMicros();
    run.m_qwMonotonicMicros = MonotonicMicros();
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
    m_pWriter->WriteRecord(record);
    ++m_dwNext;
}

uint64_t CRecordSaver::Saved() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_dwNext;
}
