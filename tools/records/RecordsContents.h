// A record file read whole: its runs, its records with what is wrong with each, and its unreadable parts.
#pragma once

#include "tools/recordfile/RecordFile.h"

#include <string>
#include <vector>

struct CLoadedRecord {
    size_t m_nRun = 0;       // index into the runs; records before any run entry count to run 0
    uint64_t m_qwOffset = 0; // where its entry begins
    CSavedRecord m_record;
    std::vector<std::string> m_problems;
};

struct CFileContents {
    std::vector<CRunHeader> m_runs;
    std::vector<CLoadedRecord> m_records;
    std::vector<CFileItem> m_unreadable; // kDamaged and kTorn items, in file order
    uint64_t m_qwFileSize = 0;
};

// Raises CFailure when the file cannot be opened or is no record file.
CFileContents ReadRecordFile(const std::string& strPath);

// "2026-12-23 21:40:01.456 UTC"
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
