// What velunor-records shows of a record file: the listing with each record's checks and sequence gaps,
// the frames' values, the CSV export and the plot.
#pragma once

#include "platform/Platform.h"
#include "tools/velunor-records/RecordsContents.h"
#include <velunor/VelunorVC.h>

#include <cstdio>
#include <string>
#include <vector>

// One frame of a saved record with its values.
struct CFrameRow {
    size_t m_nRecord = 0;
    size_t m_nRun = 0;
    uint64_t m_qwFetchedMicros = 0; // the record's fetch time, wall clock
    DWORD m_dwTick = 0;             // the record's tick: the arrival tick of its first frame
    int m_iSensor = 0;
    DWORD m_dwKind = 0; // the frame's kind (bytes 8..11)
    bool m_bValid = false;
    bool m_bNumbered = false;
    DWORD m_dwSequence = 0;
    DWORD m_dwVehicleMs = 0;
    std::vector<tagCRITICALPARAMENTRY> m_values;
};

std::vector<CFrameRow> FrameRows(const CFileContents& contents);

// How much of the listing to print.
enum class EListing {
    kFull,               // runs, records, problems and the summary
    kProblemsAndSummary, // --quiet, and beside other output (--against, the CSV on standard output)
    kProblemsOnly        // a file was asked for instead: only what makes the exit status 1
};

// Prints the listing; with bValues and kFull each frame's values too. The count of problems found:
// unreadable parts and records that differ from the module's.
size_t PrintListing(const CFileContents& contents, bool bValues, EListing eListing, std::FILE* pOut);

// One row per frame: record, tick, sensor, kind, sequence, vehicle_ms, checksum, then one column per
// parameter type, empty where the frame carries no value of that type, then the record's run (from 1)
// and its fetch time (ISO 8601, UTC). The number of rows written.
size_t WriteCsv(const CFileContents& contents, std::FILE* pOut);

// Draws the parameter types over time into a PNG with gnuplot. False with the reason otherwise.
bool DrawPlot(const CFileContents& contents, const std::vector<int>& types, const std::string& strPng,
              std::string& strError);
