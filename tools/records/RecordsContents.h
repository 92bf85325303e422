// A record file read whole: its runs, its records with what is wrong with each, and its unreadable parts.
#pragma once

#include "tools/recordfile/RecordFile.h"

#include <string>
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
    CSavedRecord m_record;
    std::vector<std::string> m_problems;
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

// Raises CFailure when the file cannot be opened or is no record file.
CFileContents ReadRecordFile(const std::string& strPath);

// "2026-12-23T21:40:01.456789Z": UTC in ISO 8601, to the microsecond.
std::string FormatWallClock(uint64_t qwMicros);

// The parameter types that frames carry, in column order, with a name and unit for people.
struct CParameterType {
    int m_iType;
    const char* pszName; // the word --param accepts
    const char* pszLabel;
};
const std::vector<CParameterType>& ParameterTypes();
// The type for a name or a type number ("speed", "1"); -1 when neither.
int ParameterTypeByName(const std::string& strName);
