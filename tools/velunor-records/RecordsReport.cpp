#include "tools/velunor-records/RecordsReport.h"
#include "link/NetworkFrame.h"
#include "tools/velunor-records/RecordView.h"

#include "tools/common/PrintableText.h"
#include "tools/common/ValueTypes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

namespace {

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

std::vector<CFrameRow> FrameRows(const CFileContents& contents) {
    std::vector<CFrameRow> rows;
    for (size_t i = 0; i < contents.m_records.size(); ++i) {
        const CSavedRecord& record = contents.m_records[i].m_record;
        for (const CFrameView& frame : RecordFrames(record.m_bytes)) {
            const CNetworkFrame view(frame.m_pbyFrame, frame.m_dwLength);
            CFrameRow row;
            row.m_nRecord = i;
            row.m_nRun = contents.m_records[i].m_nRun;
            row.m_qwFetchedMicros = record.m_qwWallMicros;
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

size_t PrintListing(const CFileContents& contents, bool bValues, EListing eListing, std::FILE* pOut) {
    const bool bQuiet = eListing != EListing::kFull;
    size_t nProblems = 0, nFrames = 0, nSound = 0;
    uint64_t qwMissing = 0;
    size_t nShownRun = static_cast<size_t>(-1);
    std::vector<bool> shown(contents.m_runs.size(), false);
    auto printRun = [&](size_t nRun) {
        shown[nRun] = true;
        nShownRun = nRun;
        if (bQuiet) {
            return;
        }
        const CLoadedRun& loaded = contents.m_runs[nRun];
        const std::string strRecords = std::to_string(loaded.m_nRecords) + " record(s)";
        if (!loaded.m_bEntryRead) {
            std::fprintf(pOut, "run        %zu: (its run entry is unreadable), %s\n", nRun + 1,
                         strRecords.c_str());
            return;
        }
        const CRunHeader& run = loaded.m_run;
        std::fprintf(pOut, "run        %zu: %s, address %s, port %u, started %s, %s\n", nRun + 1,
                     PrintableText(run.m_strToolVersion).c_str(), PrintableText(run.m_strAddress).c_str(),
                     static_cast<unsigned>(run.m_dwPort), FormatWallClock(run.m_qwWallMicros).c_str(),
                     strRecords.c_str());
    };
    if (contents.m_bHeaderDamaged) {
        ++nProblems;
        std::fprintf(pOut,
                     "damaged    the file header (bytes 0..15) is damaged; every whole entry is read all "
                     "the same\n");
    }
    // Everything in file order: run entries, records, unknown entries and unreadable parts.
    enum EWhat { kRun, kRecord, kUnknown, kUnreadable };
    std::vector<std::tuple<uint64_t, int, size_t>> order;
    for (size_t i = 0; i < contents.m_runs.size(); ++i) {
        if (contents.m_runs[i].m_bEntryRead) {
            order.emplace_back(contents.m_runs[i].m_qwOffset, kRun, i);
        }
    }
    for (size_t i = 0; i < contents.m_records.size(); ++i) {
        order.emplace_back(contents.m_records[i].m_qwOffset, kRecord, i);
    }
    for (size_t i = 0; i < contents.m_unknown.size(); ++i) {
        order.emplace_back(contents.m_unknown[i].m_qwOffset, kUnknown, i);
    }
    for (size_t i = 0; i < contents.m_unreadable.size(); ++i) {
        order.emplace_back(contents.m_unreadable[i].m_qwOffset, kUnreadable, i);
    }
    std::sort(order.begin(), order.end());
    for (const auto& entry : order) {
        const size_t nIndex = std::get<2>(entry);
        if (std::get<1>(entry) == kRun) {
            printRun(nIndex);
            continue;
        }
        if (std::get<1>(entry) == kUnknown) {
            const CFileItem& item = contents.m_unknown[nIndex];
            if (!bQuiet) {
                std::fprintf(
                    pOut,
                    "unknown    bytes %llu..%llu: a whole entry of type %u, which this reader does not "
                    "know (a later format's): kept and skipped\n",
                    static_cast<unsigned long long>(item.m_qwOffset),
                    static_cast<unsigned long long>(item.m_qwOffset + item.m_qwLength - 1),
                    static_cast<unsigned>(item.m_wType));
            }
            continue;
        }
        if (std::get<1>(entry) == kUnreadable) {
            const CFileItem& item = contents.m_unreadable[nIndex];
            ++nProblems;
            if (item.m_eKind == CFileItem::kTorn) {
                std::fprintf(
                    pOut,
                    "torn       the file ends inside an entry: %llu byte(s) from byte %llu on hold no "
                    "whole entry (a write cut short); read up to the last whole record\n",
                    static_cast<unsigned long long>(item.m_qwLength),
                    static_cast<unsigned long long>(item.m_qwOffset));
            } else {
                std::fprintf(
                    pOut, "damaged    bytes %llu..%llu (%llu) are no whole entry: skipped to the next one\n",
                    static_cast<unsigned long long>(item.m_qwOffset),
                    static_cast<unsigned long long>(item.m_qwOffset + item.m_qwLength - 1),
                    static_cast<unsigned long long>(item.m_qwLength));
            }
            continue;
        }
        const CLoadedRecord& loaded = contents.m_records[nIndex];
        if (!shown[loaded.m_nRun]) {
            printRun(loaded.m_nRun);
        }
        // Said when the records of two runs interleave (two writers on one file).
        const std::string strRun =
            loaded.m_nRun == nShownRun ? std::string() : " (run " + std::to_string(loaded.m_nRun + 1) + ")";
        const CSavedRecord& record = loaded.m_record;
        const CRecordInfo& info = loaded.m_info;
        const CSequenceResult& sequence = loaded.m_sequence;
        std::string strFrames = "no numbered frames";
        if (sequence.m_dwNumbered > 0) {
            strFrames = "frames #" + std::to_string(sequence.m_dwFirst) + "..#" +
                        std::to_string(sequence.m_dwLast) + ", " +
                        (sequence.Missing() == 0 ? std::string("none") : std::to_string(sequence.Missing())) +
                        " missing";
        }
        qwMissing += sequence.Missing();
        if (!bQuiet) {
            std::fprintf(
                pOut,
                "record     #%u%s sensor %d: %s batch, %u frames, %u bytes, tick %u, fetched %s, %s, %s\n",
                static_cast<unsigned>(record.m_dwNumber), strRun.c_str(), static_cast<int>(record.m_iSensor),
                BatchName(info.m_iKind), static_cast<unsigned>(info.m_dwFrames),
                static_cast<unsigned>(loaded.m_nSize), static_cast<unsigned>(record.m_dwTick),
                FormatWallClock(record.m_qwWallMicros).c_str(), strFrames.c_str(),
                loaded.m_problems.empty() ? "sound" : "NOT SOUND");
        }
        for (const std::string& strProblem : loaded.m_problems) {
            std::fprintf(pOut, "problem    record #%u%s: %s\n", static_cast<unsigned>(record.m_dwNumber),
                         strRun.c_str(), strProblem.c_str());
        }
        if (loaded.m_problems.empty()) {
            ++nSound;
        } else {
            ++nProblems;
        }
        nFrames += loaded.m_nFrames;
        if (bValues && !bQuiet) {
            for (const CFrameView& frame : RecordFrames(record.m_bytes)) {
                const std::string strNumber = frame.m_bNumbered
                                                  ? "#" + std::to_string(frame.m_dwSequence) + " (vehicle " +
                                                        std::to_string(frame.m_dwVehicleMs) + " ms)"
                                                  : std::string("(not numbered)");
                std::fprintf(pOut, "  frame    %s: %s\n", strNumber.c_str(),
                             Values(FrameParameters(frame, record.m_dwTick)).c_str());
            }
        }
    }
    if (eListing == EListing::kProblemsOnly) {
        return nProblems;
    }
    size_t nEmptyRuns = 0;
    for (const CLoadedRun& run : contents.m_runs) {
        nEmptyRuns += run.m_nRecords == 0 ? 1 : 0;
    }
    std::string strUnknown;
    if (!contents.m_unknown.empty()) {
        strUnknown = "; " + std::to_string(contents.m_unknown.size()) + " entr(ies) of unknown types skipped";
    }
    std::fprintf(
        pOut,
        "summary    %zu run(s)%s, %zu record(s) (%zu sound), %zu frame(s), %llu missing by their numbers; "
        "%zu unreadable part(s)%s\n",
        contents.m_runs.size(),
        nEmptyRuns == 0 ? "" : (" (" + std::to_string(nEmptyRuns) + " without records)").c_str(),
        contents.m_records.size(), nSound, nFrames, static_cast<unsigned long long>(qwMissing),
        contents.m_unreadable.size(), strUnknown.c_str());
    return nProblems;
}

size_t WriteCsv(const CFileContents& contents, std::FILE* pOut) {
    std::fprintf(pOut, "record,tick,sensor,kind,sequence,vehicle_ms,checksum");
    for (const CValueType& type : ValueTypes()) {
        std::fprintf(pOut, ",type%d", type.m_iType);
    }
    // New columns go last, so that the earlier ones keep their places.
    std::fprintf(pOut, ",run,fetched\n");
    const std::vector<CFrameRow> rows = FrameRows(contents);
    for (const CFrameRow& row : rows) {
        std::fprintf(pOut, "%u,%u,%d,%u,", static_cast<unsigned>(row.m_nRecord),
                     static_cast<unsigned>(row.m_dwTick), row.m_iSensor, static_cast<unsigned>(row.m_dwKind));
        if (row.m_bNumbered) {
            std::fprintf(pOut, "%u,%u", static_cast<unsigned>(row.m_dwSequence),
                         static_cast<unsigned>(row.m_dwVehicleMs));
        } else {
            std::fprintf(pOut, ",");
        }
        std::fprintf(pOut, ",%s", row.m_bValid ? "ok" : "bad");
        for (const CValueType& type : ValueTypes()) {
            std::fprintf(pOut, ",");
            for (const tagCRITICALPARAMENTRY& entry : row.m_values) {
                // Exact: the double that the module hands the host, read back to the same bits.
                if (entry.nType == type.m_iType && std::isfinite(entry.dValue)) {
                    std::fprintf(pOut, "%.17g", entry.dValue);
                } else if (entry.nType == type.m_iType) {
                    std::fprintf(pOut, "%s",
                                 std::isnan(entry.dValue) ? "nan"
                                 : entry.dValue > 0       ? "inf"
                                                          : "-inf");
                }
            }
        }
        std::fprintf(pOut, ",%zu,%s\n", row.m_nRun + 1, FormatWallClock(row.m_qwFetchedMicros).c_str());
    }
    return rows.size();
}
