/*
 * Presents loaded records as a listing for people and as CSV for programs. PrintListing walks the
 * records in file order, weaves in the unreadable parts by their offsets, and keeps frame number
 * counters that last for one run. WriteCsv instead goes through FrameRows, which flattens the
 * records into one row per frame. The listing rounds values for reading, while the CSV keeps
 * enough digits to restore the same double.
 */
#include "tools/records/RecordsReport.h"
#include "link/NetworkFrame.h"
#include "tools/records/RecordView.h"

#include <cmath>
#include <map>
#include <utility>

namespace {

// Seven significant digits: 12.3456789 prints as 12.34568.
std::string Value(double dValue) {
    char szText[40];
    std::snprintf(szText, sizeof(szText), "%.7g", dValue);
    return szText;
}

std::string Values(const std::vector<tagCRITICALPARAMENTRY>& entries) {
    std::string strText;
    for (const tagCRITICALPARAMENTRY& entry : entries) {
        strText += (strText.empty() ? "" : ", ") + std::string("type ") + std::to_string(entry.nType) +
                   " = " + Value(entry.dValue);
    }
    return strText.empty() ? "no values" : strText;
}

} // namespace

// Rows follow record order, then frame order within a record. Frames that fail their check get a
// row too, marked by m_bValid, so a reader of the rows has to test it.
std::vector<CFrameRow> FrameRows(const CFileContents& contents) {
    std::vector<CFrameRow> rows;
    for (size_t i = 0; i < contents.m_records.size(); ++i) {
        const CSavedRecord& record = contents.m_records[i].m_record;
        for (const CFrameView& frame : RecordFrames(record.m_bytes)) {
            const CNetworkFrame view(frame.m_pbyFrame, frame.m_dwLength);
            CFrameRow row;
            // The position in m_records, counted from 0, and not the saved m_dwNumber that the
            // listing prints.
            row.m_nRecord = i;
            row.m_dwTick = record.m_dwTick;
            row.m_iSensor = record.m_iSensor;
            row.m_dwKind = view.Kind();
            row.m_bValid = view.IsValid();
            row.m_bNumbered = frame.m_bNumbered;
            row.m_dwSequence = frame.m_dwSequence;
            row.m_dwVehicleMs = frame.m_dwVehicleMs;
            row.m_values = FrameParameters(frame, record.m_dwTick);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Returns the number of unreadable parts plus the number of records with problems. A record with
// three problems counts once, and frames missing by their numbers do not count at all. Quiet mode
// drops the run, record and frame lines but leaves the counting as it is.
size_t PrintListing(const CFileContents& contents, bool bValues, bool bQuiet, std::FILE* pOut) {
    size_t nProblems = 0, nFrames = 0, nSound = 0;
    uint64_t qwMissing = 0;
    std::map<std::pair<int, int>, CFrameSequence> sequences; // per sensor and batcher kind, within a run
    // No run has this index, so the first record always starts a run.
    size_t nRun = static_cast<size_t>(-1);
    size_t nNextUnreadable = 0;
    // Prints the unreadable parts that begin before qwBefore and have not been printed yet. It
    // relies on both lists being in file order: with parts at 100 and 900 and a record at 500, the
    // first part is printed before the record and the second waits.
    auto printUnreadable = [&](uint64_t qwBefore) {
        for (; nNextUnreadable < contents.m_unreadable.size() &&
               contents.m_unreadable[nNextUnreadable].m_qwOffset < qwBefore;
             ++nNextUnreadable) {
            const CFileItem& item = contents.m_unreadable[nNextUnreadable];
            ++nProblems;
            if (item.m_eKind == CFileItem::kTorn) {
                std::fprintf(
                    pOut,
                    "torn       the file ends inside an entry: %llu byte(s) from byte %llu on hold no "
                    "whole entry (a write cut short); read up to the last whole record\n",
                    static_cast<unsigned long long>(item.m_qwLength),
                    static_cast<unsigned long long>(item.m_qwOffset));
            } else {
                // The range includes its last byte, hence the - 1: 20 bytes from offset 100 print
                // as 100..119.
                std::fprintf(
                    pOut, "damaged    bytes %llu..%llu (%llu) are no whole entry: skipped to the next one\n",
                    static_cast<unsigned long long>(item.m_qwOffset),
                    static_cast<unsigned long long>(item.m_qwOffset + item.m_qwLength - 1),
                    static_cast<unsigned long long>(item.m_qwLength));
            }
        }
    };
    for (size_t i = 0; i < contents.m_records.size(); ++i) {
        const CLoadedRecord& loaded = contents.m_records[i];
        printUnreadable(loaded.m_qwOffset);
        if (loaded.m_nRun != nRun) {
            nRun = loaded.m_nRun;
            // Counters must not carry over, or the jump in numbers from one run to the next could
            // be taken for missing frames.
            sequences.clear();
            const CRunHeader& run = contents.m_runs[nRun];
            if (bQuiet) {
                // the problems and the summary only
            } else if (run.m_strToolVersion.empty()) {
                // An empty tool version is how the empty header that ReadRecordFile adds for a
                // lost run entry is recognised.
                std::fprintf(pOut, "run        (its run entry is unreadable)\n");
            } else {
                std::fprintf(pOut, "run        %s, address %s, port %u, started %s\n",
                             run.m_strToolVersion.c_str(), run.m_strAddress.c_str(),
                             static_cast<unsigned>(run.m_dwPort),
                             FormatWallClock(run.m_qwWallMicros).c_str());
            }
        }
        const CSavedRecord& record = loaded.m_record;
        const CRecordInfo info = ReadRecordInfo(record.m_bytes.data(), record.m_bytes.size());
        // The map makes a fresh counter when a sensor and kind first appear in a run, and later
        // records of that pair go on with it. This runs in quiet mode too, because the summary
        // needs the total.
        const CSequenceResult sequence = sequences[std::make_pair(record.m_iSensor, info.m_iKind)].Add(
            record.m_bytes.data(), record.m_bytes.size());
        std::string strFrames = "no numbered frames";
        if (sequence.m_dwNumbered > 0) {
            // Gives for example "frames #10..#14, none missing".
            strFrames = "frames #" + std::to_string(sequence.m_dwFirst) + "..#" +
                        std::to_string(sequence.m_dwLast) + ", " +
                        (sequence.Missing() == 0 ? std::string("none") : std::to_string(sequence.Missing())) +
                        " missing";
        }
        qwMissing += sequence.Missing();
        if (!bQuiet) {
            std::fprintf(
                pOut,
                "record     #%u sensor %d: %s batch, %u frames, %u bytes, tick %u, fetched %s, %s, %s\n",
                static_cast<unsigned>(record.m_dwNumber), static_cast<int>(record.m_iSensor),
                BatchName(info.m_iKind), static_cast<unsigned>(info.m_dwFrames),
                static_cast<unsigned>(record.m_bytes.size()), static_cast<unsigned>(record.m_dwTick),
                FormatWallClock(record.m_qwWallMicros).c_str(), strFrames.c_str(),
                loaded.m_problems.empty() ? "sound" : "NOT SOUND");
        }
        // Printed in quiet mode as well, where no record line stands above it; that is why each
        // line names its record.
        for (const std::string& strProblem : loaded.m_problems) {
            std::fprintf(pOut, "problem    record #%u: %s\n", static_cast<unsigned>(record.m_dwNumber),
                         strProblem.c_str());
        }
        if (loaded.m_problems.empty()) {
            ++nSound;
        } else {
            ++nProblems;
        }
        const std::vector<CFrameView> frames = RecordFrames(record.m_bytes);
        nFrames += frames.size();
        if (bValues && !bQuiet) {
            for (const CFrameView& frame : frames) {
                const std::string strNumber = frame.m_bNumbered
                                                  ? "#" + std::to_string(frame.m_dwSequence) + " (vehicle " +
                                                        std::to_string(frame.m_dwVehicleMs) + " ms)"
                                                  : std::string("(not numbered)");
                std::fprintf(pOut, "  frame    %s: %s\n", strNumber.c_str(),
                             Values(FrameParameters(frame, record.m_dwTick)).c_str());
            }
        }
    }
    // The largest offset lets through what lies after the last record, or every unreadable part
    // when the file has no records.
    printUnreadable(static_cast<uint64_t>(-1));
    std::fprintf(
        pOut,
        "summary    %zu run(s), %zu record(s) (%zu sound), %zu frame(s), %llu missing by their numbers; "
        "%zu unreadable part(s)\n",
        contents.m_runs.size(), contents.m_records.size(), nSound, nFrames,
        static_cast<unsigned long long>(qwMissing), contents.m_unreadable.size());
    return nProblems;
}

// Seven fixed columns come first, then one for each entry of ParameterTypes(). The header and the
// rows walk the same table, which keeps them aligned; a value whose type is not in the table is
// left out.
void WriteCsv(const CFileContents& contents, std::FILE* pOut) {
    std::fprintf(pOut, "record,tick,sensor,kind,sequence,vehicle_ms,checksum");
    for (const CParameterType& type : ParameterTypes()) {
        std::fprintf(pOut, ",type%d", type.m_iType);
    }
    std::fprintf(pOut, "\n");
    for (const CFrameRow& row : FrameRows(contents)) {
        std::fprintf(pOut, "%u,%u,%d,%u,", static_cast<unsigned>(row.m_nRecord),
                     static_cast<unsigned>(row.m_dwTick), row.m_iSensor, static_cast<unsigned>(row.m_dwKind));
        if (row.m_bNumbered) {
            std::fprintf(pOut, "%u,%u", static_cast<unsigned>(row.m_dwSequence),
                         static_cast<unsigned>(row.m_dwVehicleMs));
        } else {
            // Together with the comma before the checksum, this leaves the sequence and vehicle_ms
            // cells empty and the later columns in place.
            std::fprintf(pOut, ",");
        }
        std::fprintf(pOut, ",%s", row.m_bValid ? "ok" : "bad");
        for (const CParameterType& type : ParameterTypes()) {
            // Written whether or not the frame carries the type, so a missing value becomes an
            // empty cell.
            std::fprintf(pOut, ",");
            for (const tagCRITICALPARAMENTRY& entry : row.m_values) {
                // Exact: the double that the module hands the host, read back to the same bits.
                if (entry.nType == type.m_iType && std::isfinite(entry.dValue)) {
                    std::fprintf(pOut, "%.17g", entry.dValue);
                } else if (entry.nType == type.m_iType) {
                    // Spelled out here because C libraries differ in how printf writes infinities
                    // and NaN.
                    std::fprintf(pOut, "%s",
                                 std::isnan(entry.dValue) ? "nan"
                                 : entry.dValue > 0       ? "inf"
                                                          : "-inf");
                }
            }
        }
        std::fprintf(pOut, "\n");
    }
}
