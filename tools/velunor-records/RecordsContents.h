// A record file read whole: its runs, its records with what is wrong with each, and its unreadable parts.
#pragma once

#include "tools/common/FrameSequence.h"
#include "tools/recordfile/RecordFile.h"

#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

// A run as the file holds it: its entry, or a stand-in for records whose run entry is unreadable.
struct CLoadedRun {
    CRunHeader m_run;
    bool m_bEntryRead = false; // false for a stand-in
    uint64_t m_qwOffset = 0;   // where its entry begins (a stand-in: where its first record begins)
    size_t m_nRecords = 0;
};

struct CLoadedRecord {
    size_t m_nRun = 0;       // index into the runs: its run's id names it, or, without one, the run before it
    uint64_t m_qwOffset = 0; // where its entry begins
    CSavedRecord m_record;   // its bytes are left out when the file is read without them
    std::vector<std::string> m_problems;
    size_t m_nSize = 0; // the record's size, as Load gave it
    CRecordInfo m_info;
    size_t m_nFrames = 0;
    CSequenceResult m_sequence; // its numbered frames against the earlier records of its run, sensor and kind
};

// Which run each record belongs to, entry by entry in file order: the run its id names, or, in a
// version 1 file, the run entry before it; a stand-in run for records whose run entry is unreadable.
class CRunAssigner {
public:
    // The run entry's index into the runs.
    size_t AddRun(const CFileItem& item, std::vector<CLoadedRun>& runs);
    // The record's run.
    size_t AddRecord(const CFileItem& item, std::vector<CLoadedRun>& runs);

private:
    size_t StandIn(uint64_t qwRunId, uint64_t qwOffset, std::vector<CLoadedRun>& runs);

    std::unordered_map<uint64_t, size_t> m_byId;
    size_t m_nLatest = static_cast<size_t>(-1); // the run entry read last
};

struct CFileContents {
    std::vector<CLoadedRun> m_runs; // in file order
    std::vector<CLoadedRecord> m_records;
    std::vector<CFileItem> m_unreadable; // kDamaged and kTorn items, in file order
    std::vector<CFileItem> m_unknown;    // whole entries of types this reader does not know
    uint64_t m_qwFileSize = 0;
    bool m_bHeaderDamaged = false;
    uint16_t m_wFormatVersion = 0; // 0: the header is damaged and names no known version
};

// Raises CFailure when the file cannot be opened or is no record file. Without bKeepBytes each record is
// checked and summed up as it is read, and its bytes are let go: what the listing needs, in memory bounded
// by the count of records rather than their size.
CFileContents ReadRecordFile(const std::string& strPath, bool bKeepBytes = true);

// "2026-12-23T21:40:01.456789Z": UTC in ISO 8601, to the microsecond.
std::string FormatWallClock(uint64_t qwMicros);
