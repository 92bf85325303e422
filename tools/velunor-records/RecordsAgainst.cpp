/*
 * Sets a capture's datagrams against the runs and records of a saved file and prints what became
 * of them. PrintAgainst builds one share per run, with an account for each of its sensors, each
 * fed by its own CFileRecords. It first reads the capture through to find where time steps back,
 * then reads it again through CCaptureParts and hands each datagram to the accounts of one run.
 * Once all the accounts are finished, it prints the totals and a closing line on the capture. It
 * returns 2 when a file cannot be read, kAgainstIncomplete when the capture kept frames from being
 * placed, and otherwise 0.
 */
#include "tools/velunor-records/RecordsAgainst.h"
#include "platform/afx/Failure.h"
#include "tools/capture/CaptureError.h"
#include "tools/capture/CaptureReader.h"
#include "tools/common/PrintableText.h"
#include "tools/velunor-records/CaptureCopies.h"
#include "tools/velunor-records/CaptureParts.h"
#include "tools/velunor-records/FrameAccount.h"

#include <algorithm>
#include <memory>
#include <set>

namespace {

// One run's and sensor's records, read from the file as the account asks for them, one reader per
// batcher kind: nothing more of the file is held than the account's window.
class CFileRecords : public IRecordSource {
public:
    // Both readers open the same file, and each goes through it at its own pace, so asking for the
    // next record of one kind never skips records of the other.
    CFileRecords(const std::string& strPath, size_t nRun, int iSensor) : m_nRun(nRun), m_iSensor(iSensor) {
        for (int i = 0; i < 2; ++i) {
            m_pReaders[i] = std::make_unique<CRecordFileReader>(strPath);
        }
    }
    bool Next(int iBatcherKind, CSavedRecord& record) override {
        CRecordFileReader& reader = *m_pReaders[iBatcherKind];
        CFileItem item;
        while (reader.Next(item)) {
            if (item.m_eKind == CFileItem::kRun) {
                // Run entries and records go to the assigner in file order, as it needs them to
                // say which run a record belongs to. The number it returns is compared with
                // m_nRun, an index into the caller's list of runs, so both must number the runs
                // alike.
                m_assigners[iBatcherKind].AddRun(item, m_runs[iBatcherKind]);
            } else if (item.m_eKind == CFileItem::kRecord &&
                       m_assigners[iBatcherKind].AddRecord(item, m_runs[iBatcherKind]) == m_nRun &&
                       item.m_record.m_iSensor == m_iSensor) {
                const std::vector<unsigned char>& bytes = item.m_record.m_bytes;
                const CRecordInfo info = ReadRecordInfo(bytes.data(), bytes.size());
                if (info.KnownKind() && info.m_iKind == iBatcherKind) {
                    // The bytes move out with the record; the reference to them above is not used
                    // after this.
                    record = std::move(item.m_record);
                    return true;
                }
            }
        }
        return false;
    }

private:
    size_t m_nRun;
    int m_iSensor;
    std::unique_ptr<CRecordFileReader> m_pReaders[2];
    CRunAssigner m_assigners[2];
    std::vector<CLoadedRun> m_runs[2];
};

// One run's share of the capture: the datagrams to its port (and address, when it named one) from its
// start until the next such run starts, and one account per sensor that saved records in it.
struct CRunShare {
    // An index from 0; Whose adds 1 for the reader.
    size_t m_nRun = 0;
    uint16_t m_wPort = 0; // 0: the run entry is unreadable, any port
    bool m_bAnyAddress = true;
    capture::Ipv4Address m_dwAddress = 0;
    int64_t m_llStartNs = 0;
    std::vector<int> m_sensors;
    // Each account holds a reference to its source. The pointers keep a source in place while the
    // vector grows, and since members are destroyed in reverse order, the accounts below go before
    // the sources they use.
    std::vector<std::unique_ptr<CFileRecords>> m_sources;
    std::vector<std::unique_ptr<CRunAccount>> m_accounts;
};

std::string Whose(const CRunShare& share, int iSensor) {
    return "run " + std::to_string(share.m_nRun + 1) + ", sensor " + std::to_string(iSensor);
}

// "300 of them are copies of others (...), each counted once: 300 on both interface 0 (...) and interface 1
// (...) (editcap -D ...)".
std::string DescribeCopies(const CCaptureCopies& copies, const capture::CCaptureReader& reader) {
    std::string strText = std::to_string(copies.Copies()) +
                          " of them are copies of others (one datagram captured twice: on two interfaces, "
                          "or in two merged captures), each counted once:";
    bool bFirst = true;
    // The key is the pair of interfaces that a datagram and its copy came from; the same one twice
    // means a copy on a single interface.
    for (const auto& pair : copies.ByInterfaces()) {
        const std::string strOne = reader.InterfaceName(pair.first.first);
        strText += std::string(bFirst ? " " : ", ") + std::to_string(pair.second) +
                   (pair.first.first == pair.first.second
                        ? " twice on " + strOne
                        : " on both " + strOne + " and " + reader.InterfaceName(pair.first.second));
        bFirst = false;
    }
    return strText + " (editcap -D 8 takes out copies whose whole packets are alike, as on interfaces of one "
                     "link type; capturing on one interface makes none)";
}

// A reading of the capture: its counts, and where the time of the datagrams that the account takes (to
// the runs' ports; with bFoldCopies, copies left out) steps back.
CTimeSteps FindTimeSteps(capture::CCaptureReader& reader, const std::set<uint16_t>& ports, bool bFoldCopies) {
    CTimeSteps steps;
    CCaptureCopies copies;
    capture::CCapturedDatagram datagram;
    bool bAny = false;
    int64_t llLastNs = 0;
    // The index also counts the datagrams skipped below, so a start is a position among all that
    // the reader gives, not among those taken.
    for (uint64_t qwIndex = 0; reader.Next(datagram); ++qwIndex) {
        // The port test comes first, so only datagrams to the runs' ports reach the copy search.
        // An empty set of ports takes every port.
        if ((!ports.empty() && ports.count(datagram.wDestinationPort) == 0) ||
            (bFoldCopies && copies.IsCopy(datagram))) {
            continue;
        }
        // Each time is compared with the one taken just before it, not with the latest so far.
        // Times 10, 20, 12, 15, 11 give two steps, at indexes 2 and 4, the largest being 8.
        if (bAny && datagram.llTimeNs < llLastNs) {
            ++steps.m_qwSteps;
            steps.m_qwStarts.push_back(qwIndex);
            if (llLastNs - datagram.llTimeNs > steps.m_llLargestNs) {
                steps.m_llLargestNs = llLastNs - datagram.llTimeNs;
                steps.m_qwLargestPacket = datagram.qwPacket;
            }
        }
        bAny = true;
        llLastNs = datagram.llTimeNs;
    }
    return steps;
}

std::string DescribeSteps(const CTimeSteps& steps, bool bInOrder) {
    char szLargest[64];
    // Nanoseconds to seconds with three decimals: 2500000000 reads 2.500.
    std::snprintf(szLargest, sizeof(szLargest), "%.3f", static_cast<double>(steps.m_llLargestNs) / 1e9);
    return "time steps back: " + std::to_string(steps.m_qwSteps) + ", the largest " + szLargest +
           " s (at packet " + std::to_string(steps.m_qwLargestPacket) +
           "): parts joined out of order, or a clock step while it was taken; " +
           (bInOrder ? "read in time order, so each datagram is matched across the steps"
                     : "more parts than " + std::to_string(CCaptureParts::kMaxParts) +
                           ": read in the file's order, so frames beyond a step may not be placed");
}

// What in the capture kept frames from being placed, in one text; empty when nothing did.
std::string WhyIncomplete(const std::vector<const CAccountTotals*>& totals,
                          const capture::CCaptureReader& reader, bool bInOrder) {
    uint64_t qwCutUnknown = 0, qwSavedUntold = 0;
    for (const CAccountTotals* pTotals : totals) {
        qwCutUnknown += pTotals->m_qwCounts[static_cast<int>(EFate::kCutUnknown)];
        // A saved frame without a datagram is put down to the capture only when the capture cut
        // packets. Otherwise it stays in the totals and does not make the account incomplete.
        qwSavedUntold += reader.CutAt() != 0 ? pTotals->m_qwFramesNotCaptured : 0;
    }
    std::vector<std::string> reasons;
    if (qwCutUnknown != 0 || qwSavedUntold != 0) {
        reasons.push_back("the capture keeps only " + std::to_string(reader.CutAt()) +
                          " bytes of each packet: " + std::to_string(qwCutUnknown) + " datagram(s) and " +
                          std::to_string(qwSavedUntold) +
                          " saved frame(s) cannot be told (capture again with -s 0)");
    }
    if (reader.Counts().qwNotRebuilt != 0) {
        reasons.push_back(
            std::to_string(reader.Counts().qwNotRebuilt) +
            " datagram(s) in IPv4 fragments could not be rebuilt (a piece missing): what they were "
            "cannot be told");
    }
    if (!bInOrder) {
        reasons.push_back("its time steps back into more than " + std::to_string(CCaptureParts::kMaxParts) +
                          " parts, read in the file's order");
    }
    std::string strText;
    for (const std::string& strReason : reasons) {
        strText += (strText.empty() ? "" : "; ") + strReason;
    }
    return strText;
}

} // namespace

bool CanReadCaptures() {
    return true;
}

int PrintAgainst(const CFileContents& contents, const std::string& strFile, const std::string& strCapture,
                 bool bQuiet, std::FILE* pOut) {
    capture::CCaptureReader reader;
    reader.KeepCut(true); // a cut frame can still be matched by what was captured of it
    try {
        reader.Open(strCapture);
    } catch (const capture::CCaptureError& error) {
        std::fprintf(stderr, "velunor-records: %s: %s\n", PrintableText(strCapture).c_str(), error.what());
        return 2;
    }
    // Each run's sensors; a run without records still takes its datagrams (sensor 0).
    std::vector<std::set<int>> byRun(contents.m_runs.size());
    // Relies on each record's m_nRun being an index into contents.m_runs.
    for (const CLoadedRecord& loaded : contents.m_records) {
        byRun[loaded.m_nRun].insert(loaded.m_record.m_iSensor);
    }
    // Sized once for all runs: byStart keeps pointers into this vector, so it must not grow later.
    std::vector<CRunShare> shares(contents.m_runs.size());
    std::set<uint16_t> ports;
    for (size_t i = 0; i < contents.m_runs.size(); ++i) {
        const CLoadedRun& run = contents.m_runs[i];
        CRunShare& share = shares[i];
        share.m_nRun = i;
        // A run whose entry could not be read keeps the defaults: any port, any address and start
        // 0, which sorts it ahead of runs with a real start time.
        if (run.m_bEntryRead) {
            share.m_wPort = static_cast<uint16_t>(run.m_run.m_dwPort);
            // An address that does not parse, or that is 0 (all addresses), leaves the run open to
            // datagrams for any address.
            share.m_bAnyAddress =
                !capture::ParseAddress(run.m_run.m_strAddress, share.m_dwAddress) || share.m_dwAddress == 0;
            // Microseconds to nanoseconds, the unit of the capture's times that it is compared
            // with.
            share.m_llStartNs = static_cast<int64_t>(run.m_run.m_qwWallMicros) * 1000;
            ports.insert(share.m_wPort);
        }
        if (byRun[i].empty()) {
            byRun[i].insert(0);
        }
        for (const int iSensor : byRun[i]) {
            CAccountSink sink;
            const std::string strWhose = Whose(share, iSensor);
            // With bQuiet both callbacks stay empty, so the lines for single ranges and new
            // streams are left out while the totals still come. The lambdas hold strWhose by value
            // because the account keeps them long after this turn of the loop.
            if (!bQuiet) {
                sink.m_fnRange = [pOut, strWhose](const CFateRange& range) {
                    if (range.m_eFate != EFate::kSaved) {
                        std::fprintf(pOut, "against    %s: %s\n", strWhose.c_str(),
                                     DescribeRange(range).c_str());
                    }
                };
                sink.m_fnNewStream = [pOut, strWhose](int iKind, uint64_t qwPacket, uint32_t dwFrom,
                                                      uint32_t dwTo) {
                    std::fprintf(
                        pOut,
                        "against    %s: packet %llu: the kind-%d numbering steps back from #%u to #%u: a "
                        "new stream (a replay that loops, or a restarted sender)\n",
                        strWhose.c_str(), static_cast<unsigned long long>(qwPacket), iKind,
                        static_cast<unsigned>(dwFrom), static_cast<unsigned>(dwTo));
                };
            }
            // Sensors, sources and accounts grow together, so one index means the same sensor in
            // all three; the printing of the totals relies on it.
            share.m_sensors.push_back(iSensor);
            try {
                share.m_sources.push_back(std::make_unique<CFileRecords>(strFile, i, iSensor));
            } catch (const CFailure& failure) {
                std::fprintf(stderr, "velunor-records: %s %s\n", PrintableText(strFile).c_str(),
                             failure.Text());
                return 2;
            }
            share.m_accounts.push_back(
                std::make_unique<CRunAccount>(*share.m_sources.back(), std::move(sink)));
        }
    }
    // The runs in the order they started; a datagram goes to the latest one started before it.
    std::vector<CRunShare*> byStart;
    for (CRunShare& share : shares) {
        byStart.push_back(&share);
    }
    // The search below needs this order. Runs with the same start keep their file order, and the
    // later of them in the file gets the datagrams.
    std::stable_sort(byStart.begin(), byStart.end(), [](const CRunShare* pA, const CRunShare* pB) {
        return pA->m_llStartNs < pB->m_llStartNs;
    });
    uint64_t qwToPorts = 0, qwBeforeRuns = 0, qwUnmatched = 0;
    CCaptureCopies copies;
    bool bInOrder = true;
    try {
        // Copies written out of order (dumpcap, by interface in turns) step back without being a step of
        // the datagrams; they are looked for only where the time steps back at all.
        CTimeSteps steps = FindTimeSteps(reader, ports, false);
        // The second reading starts the capture over and replaces the first result entirely. When
        // copies alone caused the steps, none are left and nothing is said of them.
        if (steps.m_qwSteps != 0) {
            reader.Open(strCapture);
            steps = FindTimeSteps(reader, ports, true);
        }
        bInOrder = steps.m_qwStarts.size() <= CCaptureParts::kMaxParts;
        if (steps.m_qwSteps != 0) {
            std::fprintf(pOut, "capture    %s: %s\n", PrintableText(strCapture).c_str(),
                         DescribeSteps(steps, bInOrder).c_str());
        }
        // Without time order the capture is one part that starts at its first datagram, which is
        // the file's own order.
        CCaptureParts parts(strCapture, bInOrder ? steps.m_qwStarts : std::vector<uint64_t>{0});
        capture::CCapturedDatagram datagram;
        while (parts.Next(datagram)) {
            if (!ports.empty() && ports.count(datagram.wDestinationPort) == 0) {
                continue;
            }
            // Counted before copies are left out, so the closing line can say how many "of them"
            // are copies.
            ++qwToPorts;
            if (copies.IsCopy(datagram)) {
                continue;
            }
            // The latest run to its port and address started before it; one that came before every such
            // run (a capture started first, or clocks that differ) goes to the first of them.
            CRunShare* pShare = nullptr;
            CRunShare* pFirst = nullptr;
            for (CRunShare* pCandidate : byStart) {
                if (pCandidate->m_wPort != 0 && pCandidate->m_wPort != datagram.wDestinationPort) {
                    continue;
                }
                if (!pCandidate->m_bAnyAddress && pCandidate->m_dwAddress != datagram.dwDestination) {
                    continue;
                }
                if (pFirst == nullptr) {
                    pFirst = pCandidate;
                }
                // The runs are sorted, so those after this one start no earlier and cannot fit
                // either. With runs started at 100, 200 and 300, a datagram at 250 goes to the
                // second; one at 50 stops here at once with pShare still null and falls to pFirst.
                if (pCandidate->m_llStartNs > datagram.llTimeNs) {
                    break;
                }
                pShare = pCandidate;
            }
            if (pShare == nullptr && pFirst != nullptr) {
                pShare = pFirst;
                ++qwBeforeRuns;
            }
            // Some run may have this port, but none that takes the port also takes the address.
            if (pShare == nullptr) {
                ++qwUnmatched;
                continue;
            }
            CDatagramView view;
            view.m_qwPacket = datagram.qwPacket;
            view.m_llTimeNs = datagram.llTimeNs;
            // A pointer, not a copy: the accounts must get the view before parts.Next fills the
            // datagram again.
            view.m_pbyBytes = datagram.pbyPayload;
            view.m_dwLength = datagram.dwLength;
            view.m_dwWireLength = datagram.dwWireLength;
            // Every sensor's account in the run gets the same datagrams and judges them against
            // its own records.
            for (const std::unique_ptr<CRunAccount>& pAccount : pShare->m_accounts) {
                pAccount->Add(view);
            }
        }
    } catch (const capture::CCaptureError& error) {
        // A capture that fails midway ends the work without totals, though lines on ranges already
        // decided may have been printed.
        std::fprintf(stderr, "velunor-records: %s: %s\n", PrintableText(strCapture).c_str(), error.what());
        return 2;
    }
    std::vector<const CAccountTotals*> totals;
    for (CRunShare& share : shares) {
        for (const std::unique_ptr<CRunAccount>& pAccount : share.m_accounts) {
            // Finish decides what is still open, so totals are read only after it, and all
            // accounts finish before WhyIncomplete adds them up. The reader was read to its end
            // while looking for time steps, so its cut length is known by now. The pointers to the
            // totals stay good because the shares keep the accounts.
            pAccount->Finish(reader.CutAt());
            totals.push_back(&pAccount->Totals());
        }
    }
    // An account that the capture itself keeps from being whole says so before anything else.
    const std::string strIncomplete = WhyIncomplete(totals, reader, bInOrder);
    if (!strIncomplete.empty()) {
        std::fprintf(pOut, "against    the account is incomplete (exit status %d): %s\n", kAgainstIncomplete,
                     strIncomplete.c_str());
    }
    for (CRunShare& share : shares) {
        for (size_t i = 0; i < share.m_accounts.size(); ++i) {
            for (const std::string& strLine :
                 DescribeTotals(Whose(share, share.m_sensors[i]), share.m_accounts[i]->Totals())) {
                std::fprintf(pOut, "against    %s\n", strLine.c_str());
            }
        }
    }
    std::string strPorts;
    // The set gives each port once, in rising order, even when several runs used the same one.
    for (const uint16_t wPort : ports) {
        strPorts += (strPorts.empty() ? "" : ", ") + std::to_string(wPort);
    }
    std::string strBefore;
    if (qwBeforeRuns != 0) {
        strBefore += "; " + std::to_string(qwBeforeRuns) +
                     " of them came before the first run to their port started, and count to that run";
    }
    if (qwUnmatched != 0) {
        strBefore += "; " + std::to_string(qwUnmatched) +
                     " went to an address that no run to their port listened on: left out";
    }
    if (copies.Copies() != 0) {
        strBefore += "; " + DescribeCopies(copies, reader);
    }
    // The counts and the truncation note come from the reader that looked for time steps, not from
    // the parts. The text built for the ports is a temporary that lives until this call returns.
    std::fprintf(pOut, "capture    %s: %s; %llu datagram(s) to %s%s%s\n", PrintableText(strCapture).c_str(),
                 capture::FormatCounts(reader.Counts()).c_str(), static_cast<unsigned long long>(qwToPorts),
                 ports.empty() ? "any port" : ("port " + strPorts).c_str(), strBefore.c_str(),
                 reader.Truncated() ? " (the capture ends inside a packet: read up to the last whole one)"
                                    : "");
    // The status follows the same text that was printed above, so the two cannot disagree.
    return strIncomplete.empty() ? 0 : kAgainstIncomplete;
}
