#include "tools/records/FrameAccount.h"
#include "link/ByteBuffer.h"
#include "link/FrameQueue.h"
#include "link/KovraRecord.h"
#include "link/NetworkFrame.h"
#include "tools/records/RecordView.h"

#include <velunor/VelunorVC.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

namespace {

const DWORD kFrameSize = 128;

// The arrival tick that the offline run gives a datagram: milliseconds since the capture's first one.
DWORD TickOf(const std::vector<CSentDatagram>& datagrams, size_t i) {
    return static_cast<DWORD>((datagrams[i].m_llTimeNs - datagrams.front().m_llTimeNs) / 1000000);
}

struct CSpan {
    size_t m_nFirst;
    size_t m_nLast;
};

// The records' bytes apart from the record time (bytes 20..31), which depends on the clock of the
// machine that made it.
bool SameRecord(const unsigned char* pbyA, size_t nA, const std::vector<unsigned char>& b) {
    if (nA != b.size() || nA < VELUNOR_RECORD_OFF_TIME + VELUNOR_RECORD_TIME_SIZE) {
        return false;
    }
    const size_t nAfterTime = VELUNOR_RECORD_OFF_TIME + VELUNOR_RECORD_TIME_SIZE;
    return std::memcmp(pbyA, b.data(), VELUNOR_RECORD_OFF_TIME) == 0 &&
           std::memcmp(pbyA + nAfterTime, b.data() + nAfterTime, nA - nAfterTime) == 0;
}

CAccount AccountSensor(int iSensor, const std::vector<CSentDatagram>& datagrams,
                       const CFileContents& contents) {
    CAccount account;
    account.m_iSensor = iSensor;
    account.m_fates.assign(datagrams.size(), CDatagramFate{});
    std::vector<int> kinds(datagrams.size(), 0); // 1 or 2 for a valid frame of a batched kind

    // The module's verdict on each datagram, as its frame pipeline judges it.
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const std::vector<unsigned char>& bytes = datagrams[i].m_bytes;
        CDatagramFate& fate = account.m_fates[i];
        if (bytes.empty()) {
            fate.m_eFate = EFate::kRefusedEmpty;
            continue;
        }
        const CNetworkFrame frame(bytes.data(), static_cast<DWORD>(bytes.size()));
        if (!frame.IsValid()) {
            fate.m_eFate = EFate::kRefusedInvalid;
        } else if (frame.Kind() != 1 && frame.Kind() != 2) {
            fate.m_eFate = EFate::kRefusedUnknownKind;
        } else {
            kinds[i] = static_cast<int>(frame.Kind());
        }
    }

    // Each saved frame to the earliest captured datagram of the same bytes not yet taken.
    std::unordered_map<std::string, std::vector<size_t>> byBytes;
    for (size_t i = datagrams.size(); i-- > 0;) {
        if (kinds[i] != 0) {
            byBytes[std::string(datagrams[i].m_bytes.begin(), datagrams[i].m_bytes.end())].push_back(i);
        }
    }
    std::vector<bool> saved(datagrams.size(), false);
    std::vector<CSpan> spans[3];
    for (const CLoadedRecord& loaded : contents.m_records) {
        const CSavedRecord& record = loaded.m_record;
        if (record.m_iSensor != iSensor) {
            continue;
        }
        ++account.m_nRecords;
        const CRecordInfo info = ReadRecordInfo(record.m_bytes.data(), record.m_bytes.size());
        std::vector<size_t> matched;
        for (const CFrameView& frame : RecordFrames(record.m_bytes)) {
            auto it = byBytes.find(std::string(frame.m_pbyFrame, frame.m_pbyFrame + frame.m_dwLength));
            if (it == byBytes.end() || it->second.empty()) {
                ++account.m_nFramesNotCaptured;
                continue;
            }
            matched.push_back(it->second.back());
            it->second.pop_back();
        }
        if (matched.empty() || !info.KnownKind()) {
            continue;
        }
        for (const size_t i : matched) {
            saved[i] = true;
            account.m_fates[i].m_eFate = EFate::kSaved;
        }
        spans[info.m_iKind + 1].push_back(CSpan{*std::min_element(matched.begin(), matched.end()),
                                                *std::max_element(matched.begin(), matched.end())});
        // What the module's batcher and record code make of the captured frames.
        if (matched.size() == info.m_dwFrames) {
            CFrameQueue batch;
            batch.SetUp(info.m_dwFrames, kFrameSize, info.m_iKind);
            bool bAdded = true;
            for (size_t n = 0; n < matched.size(); ++n) {
                const std::vector<unsigned char>& bytes = datagrams[matched[n]].m_bytes;
                bAdded = bAdded && batch.AddFrame(bytes.data(), static_cast<DWORD>(bytes.size()),
                                                  n == 0 ? record.m_dwTick : record.m_dwTick + 1);
            }
            CByteBuffer rebuilt(VELUNOR_MAX_RECORD_SIZE);
            if (bAdded && batch.IsClosed() && AppendKovraRecord(rebuilt, batch) &&
                SameRecord(rebuilt.Data(), rebuilt.Length(), record.m_bytes)) {
                ++account.m_nRecordsRebuilt;
            }
        }
    }

    // Each batched kind on its own, as the module batches them. Between two saved records the module's
    // batch was empty at both ends (a record ended, the next one began a new batch), and no batch closed
    // in between (its record would be in the file): the frames there were dropped with a batch by a
    // wrong-length frame, or never arrived. After the last saved record the run may have ended with
    // batches closed but not fetched and one still open: the module's batcher runs over those frames.
    for (int iKind = 1; iKind <= 2; ++iKind) {
        std::vector<CSpan>& kindSpans = spans[iKind];
        std::sort(kindSpans.begin(), kindSpans.end(),
                  [](const CSpan& a, const CSpan& b) { return a.m_nFirst < b.m_nFirst; });
        const DWORD dwLimit = iKind == 1 ? VELUNOR_KIND1_BATCH : VELUNOR_KIND2_BATCH;
        auto fresh = [&](CFrameQueue& batch) {
            batch.SetUp(dwLimit, kFrameSize, iKind - 1);
            batch.Reset();
        };
        auto set = [&](size_t i, EFate eFate, size_t nCause) {
            account.m_fates[i].m_eFate = eFate;
            account.m_fates[i].m_nCause = nCause;
        };
        // Whether the module's batcher would still be collecting after these frames.
        auto staysOpen = [&](const std::vector<size_t>& frames, size_t nFrom) {
            CFrameQueue batch;
            fresh(batch);
            for (size_t n = nFrom; n < frames.size(); ++n) {
                batch.AddFrame(datagrams[frames[n]].m_bytes.data(), kFrameSize, TickOf(datagrams, frames[n]));
                if (batch.IsClosed()) {
                    return false;
                }
            }
            return true;
        };
        auto settleGap = [&](const std::vector<size_t>& gap, bool bFinal) {
            CFrameQueue batch;
            fresh(batch);
            std::vector<size_t> pending;
            for (const size_t i : gap) {
                const std::vector<unsigned char>& bytes = datagrams[i].m_bytes;
                if (bytes.size() != kFrameSize) {
                    set(i, EFate::kRefusedWrongLength, 0);
                    // Between saved records no batch closed: frames that one open batch cannot hold were
                    // not all there, and which of them the batch held the records do not say.
                    const EFate eDropped =
                        bFinal || staysOpen(pending, 0) ? EFate::kDroppedWithBatch : EFate::kDroppedOrLost;
                    for (const size_t n : pending) {
                        set(n, eDropped, i);
                    }
                    pending.clear();
                    fresh(batch);
                    continue;
                }
                pending.push_back(i);
                if (bFinal) {
                    batch.AddFrame(bytes.data(), kFrameSize, TickOf(datagrams, i));
                    if (batch.IsClosed()) {
                        for (const size_t n : pending) {
                            set(n, EFate::kNotSaved, 0);
                        }
                        pending.clear();
                        fresh(batch);
                    }
                }
            }
            for (const size_t n : pending) {
                set(n, bFinal ? EFate::kOpenAtEnd : EFate::kNeverReceived, 0);
            }
        };
        std::vector<size_t> gap;
        size_t nSpan = 0;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            if (kinds[i] != iKind) {
                continue;
            }
            while (nSpan < kindSpans.size() && kindSpans[nSpan].m_nLast < i) {
                ++nSpan;
            }
            if (nSpan < kindSpans.size() && kindSpans[nSpan].m_nFirst <= i) {
                // The module was collecting this record's batch: had the frame arrived, it would be in it
                // (or, of a wrong length, it would have dropped it).
                settleGap(gap, false);
                gap.clear();
                if (!saved[i]) {
                    set(i, EFate::kNeverReceived, 0);
                }
                continue;
            }
            gap.push_back(i);
        }
        settleGap(gap, true);
    }
    for (size_t i = 0; i < datagrams.size(); ++i) {
        account.m_fates[i].m_iKind = kinds[i];
    }
    for (const CDatagramFate& fate : account.m_fates) {
        ++account.m_qwCounts[static_cast<int>(fate.m_eFate)];
    }
    return account;
}

std::string Range(uint64_t qwFirst, uint64_t qwLast) {
    return qwFirst == qwLast ? std::to_string(qwFirst)
                             : std::to_string(qwFirst) + ".." + std::to_string(qwLast);
}

} // namespace

const char* FateText(EFate eFate) {
    switch (eFate) {
    case EFate::kSaved:
        return "saved";
    case EFate::kRefusedEmpty:
        return "refused: an empty datagram, no frame (it only tells the module that the vehicle is alive)";
    case EFate::kRefusedInvalid:
        return "refused: \"Velunor network frame is invalid\" (shorter than 32 bytes or a wrong checksum)";
    case EFate::kRefusedUnknownKind:
        return "refused: \"pFrameQueue is invalid\" (a kind other than 1 and 2)";
    case EFate::kRefusedWrongLength:
        return "refused: \"pFrameQueue->AddFrame() failed\" (kind 1 or 2, but not 128 bytes long)";
    case EFate::kDroppedWithBatch:
        return "dropped with their batch";
    case EFate::kDroppedOrLost:
        return "dropped with their batch or lost before the module (more than one batch holds: the records "
               "cannot tell which)";
    case EFate::kNotSaved:
        return "in a record that the batcher closed but that is not in the file (a full store, or not "
               "fetched)";
    case EFate::kOpenAtEnd:
        return "in the batch still being collected when the capture ended";
    case EFate::kNeverReceived:
        return "never received: lost before the module (network or kernel)";
    }
    return "";
}

std::vector<CAccount> AccountFrames(const std::vector<CSentDatagram>& datagrams,
                                    const CFileContents& contents) {
    std::set<int> sensors;
    for (const CLoadedRecord& loaded : contents.m_records) {
        sensors.insert(loaded.m_record.m_iSensor);
    }
    if (sensors.empty()) {
        sensors.insert(0);
    }
    std::vector<CAccount> accounts;
    for (const int iSensor : sensors) {
        accounts.push_back(AccountSensor(iSensor, datagrams, contents));
    }
    return accounts;
}

std::vector<std::string> DescribeAccount(const CAccount& account,
                                         const std::vector<CSentDatagram>& datagrams) {
    std::vector<std::string> lines;
    const uint64_t* pqw = account.m_qwCounts;
    auto count = [pqw](EFate eFate) { return std::to_string(pqw[static_cast<int>(eFate)]); };
    const uint64_t qwRefused =
        pqw[static_cast<int>(EFate::kRefusedEmpty)] + pqw[static_cast<int>(EFate::kRefusedInvalid)] +
        pqw[static_cast<int>(EFate::kRefusedUnknownKind)] + pqw[static_cast<int>(EFate::kRefusedWrongLength)];
    lines.push_back("sensor " + std::to_string(account.m_iSensor) + ": " + std::to_string(datagrams.size()) +
                    " datagram(s) sent: " + count(EFate::kSaved) + " saved, " + std::to_string(qwRefused) +
                    " refused, " + count(EFate::kDroppedWithBatch) + " dropped with their batch, " +
                    count(EFate::kDroppedOrLost) + " dropped or lost, " + count(EFate::kNeverReceived) +
                    " never received, " + count(EFate::kNotSaved) + " in records not saved, " +
                    count(EFate::kOpenAtEnd) + " in the batch open at the end");
    for (int iFate = 1; iFate < kFates; ++iFate) {
        if (pqw[iFate] != 0) {
            lines.push_back("  " + std::to_string(pqw[iFate]) + " " + FateText(static_cast<EFate>(iFate)));
        }
    }
    lines.push_back("  " + std::to_string(account.m_nRecordsRebuilt) + " of " +
                    std::to_string(account.m_nRecords) +
                    " saved record(s) are byte for byte what the module's code makes of the captured frames" +
                    (account.m_nFramesNotCaptured == 0 ? std::string()
                                                       : "; " + std::to_string(account.m_nFramesNotCaptured) +
                                                             " saved frame(s) are not in the capture"));
    // Runs of datagrams with one fate (and one cause) within one stream (refused datagrams, kind-1 frames,
    // kind-2 frames), in the order of their first packet; every fate but saved.
    std::vector<std::pair<size_t, std::string>> runs;
    for (int iStream = 0; iStream <= 2; ++iStream) {
        std::vector<size_t> stream;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            if (account.m_fates[i].m_iKind == iStream) {
                stream.push_back(i);
            }
        }
        for (size_t n = 0; n < stream.size();) {
            const CDatagramFate& fate = account.m_fates[stream[n]];
            size_t nEnd = n + 1;
            // Refused datagrams are grouped only when they follow one another in the capture.
            while (nEnd < stream.size() && account.m_fates[stream[nEnd]].m_eFate == fate.m_eFate &&
                   account.m_fates[stream[nEnd]].m_nCause == fate.m_nCause &&
                   (iStream != 0 || stream[nEnd] == stream[nEnd - 1] + 1)) {
                ++nEnd;
            }
            if (fate.m_eFate != EFate::kSaved) {
                const CSentDatagram& first = datagrams[stream[n]];
                const CSentDatagram& last = datagrams[stream[nEnd - 1]];
                std::string strLine = "  " + std::to_string(nEnd - n) + " packet(s) " +
                                      Range(first.m_qwPacket, last.m_qwPacket);
                const CFrameView firstView =
                    ViewFrame(first.m_bytes.data(), static_cast<DWORD>(first.m_bytes.size()));
                const CFrameView lastView =
                    ViewFrame(last.m_bytes.data(), static_cast<DWORD>(last.m_bytes.size()));
                // A wrong-length frame's number is of the simulator's fault stream, not of its kind's.
                if (iStream != 0 && fate.m_eFate != EFate::kRefusedWrongLength && firstView.m_bNumbered &&
                    lastView.m_bNumbered) {
                    strLine += ", kind-" + std::to_string(iStream) + " frame(s) #" +
                               Range(firstView.m_dwSequence, lastView.m_dwSequence);
                }
                strLine += ": ";
                if (fate.m_eFate == EFate::kDroppedWithBatch || fate.m_eFate == EFate::kDroppedOrLost) {
                    const CSentDatagram& cause = datagrams[fate.m_nCause];
                    strLine += std::string(fate.m_eFate == EFate::kDroppedOrLost ? "lost, or " : "") +
                               "dropped with their batch when packet " + std::to_string(cause.m_qwPacket) +
                               " (" + std::to_string(cause.m_bytes.size()) + " bytes) was refused";
                } else {
                    strLine += FateText(fate.m_eFate);
                }
                runs.emplace_back(stream[n], strLine);
            }
            n = nEnd;
        }
    }
    std::sort(runs.begin(), runs.end());
    for (const auto& run : runs) {
        lines.push_back(run.second);
    }
    return lines;
}
