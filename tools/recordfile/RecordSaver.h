// What velunor-host --save does with each fetched record: the run's entry first, then one entry per
// record with the fetch time, written where the host fetched it (its notify thread, never the module's
// receive thread).
#pragma once

#include "tools/recordfile/RecordFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CRecordSaver {
public:
    // Opens (or creates) the file and writes the run's entry, with the start times filled in here.
    // Raises CFailure as the writer does.
    CRecordSaver(const std::string& strPath, CRunHeader run);
    ~CRecordSaver();
    CRecordSaver(const CRecordSaver&) = delete;
    CRecordSaver& operator=(const CRecordSaver&) = delete;

    // Raises CFailure when the entry could not be written whole.
    void Save(int iSensor, uint32_t dwTick, const unsigned char* pbyRecord, size_t nSize);

    uint64_t Saved() const;
    // The bytes of a torn tail cut off at open (see CRecordFileWriter).
    uint64_t CutBytes() const { return m_pWriter->CutBytes(); }
    uint64_t CutOffset() const { return m_pWriter->CutOffset(); }

private:
    mutable std::mutex m_mutex; // records of several sensors may be fetched from more than one thread
    std::unique_ptr<CRecordFileWriter> m_pWriter;
    uint32_t m_dwNext = 0;
    uint64_t m_qwRunId = 0;
};
