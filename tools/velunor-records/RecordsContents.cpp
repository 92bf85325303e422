/*
 * Reads a record file in one pass and sorts what the reader yields into runs, records, unreadable
 * parts and unknown entries. CRunAssigner gives each record the index of its run and keeps its
 * state between items, so items must reach it in file order. Runs are named by index because the
 * vector of runs grows during the pass.
 */
#include "tools/velunor-records/RecordsContents.h"
#include "tools/common/WallClock.h"
#include "tools/velunor-records/RecordView.h"

#include <cstdio>

// m_bEntryRead stays false here: that is how AddRun later knows it may fill this run in. The
// caller counts the record.
size_t CRunAssigner::StandIn(uint64_t qwRunId, uint64_t qwOffset, std::vector<CLoadedRun>& runs) {
    CLoadedRun run;
    run.m_run.m_qwRunId = qwRunId;
    run.m_qwOffset = qwOffset;
    runs.push_back(run);
    return runs.size() - 1;
}

size_t CRunAssigner::AddRun(const CFileItem& item, std::vector<CLoadedRun>& runs) {
    const auto found = m_byId.find(item.m_run.m_qwRunId);
    if (item.m_run.m_qwRunId != 0 && found != m_byId.end() && !runs[found->second].m_bEntryRead) {
        m_nLatest = found->second; // the entry of a run whose records came first
    } else {
        runs.push_back(CLoadedRun{});
        m_nLatest = runs.size() - 1;
        if (item.m_run.m_qwRunId != 0) {
            m_byId[item.m_run.m_qwRunId] = m_nLatest;
        }
    }
    CLoadedRun& run = runs[m_nLatest];
    run.m_run = item.m_run;
    run.m_bEntryRead = true;
    run.m_qwOffset = item.m_qwOffset;
    return m_nLatest;
}

size_t CRunAssigner::AddRecord(const CFileItem& item, std::vector<CLoadedRun>& runs) {
    const uint64_t qwRunId = item.m_record.m_qwRunId;
    size_t nRun = m_nLatest;
    // A record with an id leaves m_nLatest alone, so records without one still follow the last run
    // entry.
    if (qwRunId != 0) {
        const auto found = m_byId.find(qwRunId);
        nRun = found != m_byId.end() ? found->second
                                     : (m_byId[qwRunId] = StandIn(qwRunId, item.m_qwOffset, runs));
    } else if (nRun == static_cast<size_t>(-1)) {
        nRun = m_nLatest = StandIn(0, item.m_qwOffset, runs); // its run entry was lost to damage
    }
    ++runs[nRun].m_nRecords;
    return nRun;
}

CFileContents ReadRecordFile(const std::string& strPath, bool bKeepBytes) {
    CRecordFileReader reader(strPath);
    CFileContents contents;
    contents.m_qwFileSize = reader.FileSize();
    contents.m_bHeaderDamaged = reader.HeaderDamaged();
    contents.m_wFormatVersion = reader.FormatVersion();
    CRunAssigner runs;
    // Per run, sensor and batcher kind: the numbering runs on within a run, even when two runs' entries
    // interleave.
    std::map<std::tuple<size_t, int, int>, CFrameSequence> sequences;
    CFileItem item;
    while (reader.Next(item)) {
        switch (item.m_eKind) {
        case CFileItem::kRun:
            runs.AddRun(item, contents.m_runs);
            break;
        case CFileItem::kRecord: {
            CLoadedRecord loaded;
            loaded.m_nRun = runs.AddRecord(item, contents.m_runs);
            loaded.m_qwOffset = item.m_qwOffset;
            // A reference into item: everything that reads the bytes has to come before the move
            // below.
            const std::vector<unsigned char>& bytes = item.m_record.m_bytes;
            loaded.m_nSize = bytes.size();
            loaded.m_problems = CheckRecord(bytes);
            loaded.m_info = ReadRecordInfo(bytes.data(), bytes.size());
            loaded.m_nFrames = RecordFrames(bytes).size();
            loaded.m_sequence =
                sequences[std::make_tuple(loaded.m_nRun, item.m_record.m_iSensor, loaded.m_info.m_iKind)].Add(
                    bytes.data(), bytes.size());
            loaded.m_record = std::move(item.m_record);
            if (!bKeepBytes) {
                // Swapping with an empty temporary gives the memory back; clear() would keep the
                // capacity.
                std::vector<unsigned char>().swap(loaded.m_record.m_bytes);
            }
            contents.m_records.push_back(std::move(loaded));
            break;
        }
        case CFileItem::kUnknown:
            contents.m_unknown.push_back(item);
            break;
        default:
            contents.m_unreadable.push_back(item);
            break;
        }
    }
    return contents;
}

std::string FormatWallClock(uint64_t qwMicros) {
    return IsoUtcMicros(qwMicros);
}
