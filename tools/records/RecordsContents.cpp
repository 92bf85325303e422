/*
 * Loads a record file into memory and holds helpers for times and parameter types. ReadRecordFile
 * takes items in file order, ties each record to the latest run before it and keeps what
 * CheckRecord finds beside the bytes. The parameter table serves option parsing, the help text and
 * the CSV columns, so a change to it shows in all three.
 */
#include "tools/records/RecordsContents.h"
#include "tools/records/RecordView.h"

#include <cstdio>

CFileContents ReadRecordFile(const std::string& strPath) {
    CRecordFileReader reader(strPath);
    CFileContents contents;
    contents.m_qwFileSize = reader.FileSize();
    CFileItem item;
    while (reader.Next(item)) {
        switch (item.m_eKind) {
        case CFileItem::kRun:
            contents.m_runs.push_back(item.m_run);
            break;
        case CFileItem::kRecord: {
            // With no run yet, size() - 1 below would wrap round to the largest size_t and name a
            // run that does not exist.
            if (contents.m_runs.empty()) {
                contents.m_runs.push_back(CRunHeader{}); // its run entry was lost to damage
            }
            CLoadedRecord loaded;
            loaded.m_nRun = contents.m_runs.size() - 1;
            loaded.m_qwOffset = item.m_qwOffset;
            // Must come before the move on the next line, which takes the bytes out of item.
            loaded.m_problems = CheckRecord(item.m_record.m_bytes);
            loaded.m_record = std::move(item.m_record);
            contents.m_records.push_back(std::move(loaded));
            break;
        }
        default:
            contents.m_unreadable.push_back(item);
            break;
        }
    }
    return contents;
}

std::string FormatWallClock(uint64_t qwMicros) {
    // Civil date from days since 1970 (proleptic Gregorian), without the C library's time zone state.
    const int64_t llDays = static_cast<int64_t>(qwMicros / 86400000000ull);
    const uint64_t qwDayMicros = qwMicros % 86400000000ull;
    // Adding 719468 makes the count start at 1 March of year 0, so that a leap day ends its year;
    // 146097 days make an era of 400 years. Day 0 gives era 4, day 135080 of it, year 369, day 306
    // of that year and month index 10, hence 1 January 1970.
    const int64_t llShifted = llDays + 719468;
    const int64_t llEra = llShifted / 146097;
    const int64_t llDayOfEra = llShifted - llEra * 146097;
    const int64_t llYearOfEra =
        (llDayOfEra - llDayOfEra / 1460 + llDayOfEra / 36524 - llDayOfEra / 146096) / 365;
    const int64_t llDayOfYear = llDayOfEra - (365 * llYearOfEra + llYearOfEra / 4 - llYearOfEra / 100);
    const int64_t llMonthIndex = (5 * llDayOfYear + 2) / 153;
    const int iDay = static_cast<int>(llDayOfYear - (153 * llMonthIndex + 2) / 5 + 1);
    const int iMonth = static_cast<int>(llMonthIndex < 10 ? llMonthIndex + 3 : llMonthIndex - 9);
    const int iYear = static_cast<int>(llYearOfEra + llEra * 400 + (iMonth <= 2 ? 1 : 0));
    const unsigned uSeconds = static_cast<unsigned>(qwDayMicros / 1000000u);
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%04d-%02d-%02d %02u:%02u:%02u.%03u UTC", iYear, iMonth, iDay,
                  uSeconds / 3600u, uSeconds / 60u % 60u, uSeconds % 60u,
                  static_cast<unsigned>(qwDayMicros / 1000u % 1000u));
    return szText;
}

const std::vector<CParameterType>& ParameterTypes() {
    static const std::vector<CParameterType> kTypes = {
        {0, "outside", "outside temperature (°C)"}, {1, "speed", "speed (km/h)"},
        {2, "odometer", "odometer (km)"},           {4, "rpm", "engine speed (rpm)"},
        {6, "coolant", "coolant temperature (°C)"}, {7, "heading", "heading (degrees)"},
    };
    return kTypes;
}

// Compares exactly, with case: "speed" and "1" give 1, while "Speed" and "01" give -1.
int ParameterTypeByName(const std::string& strName) {
    for (const CParameterType& type : ParameterTypes()) {
        if (strName == type.pszName || strName == std::to_string(type.m_iType)) {
            return type.m_iType;
        }
    }
    return -1;
}
