#include "tools/velunor-records/FrameAccount.h"
#include "link/ByteBuffer.h"
#include "link/ByteOrder.h"
#include "link/FrameQueue.h"
#include "link/KovraRecord.h"
#include "link/NetworkFrame.h"
#include "tools/velunor-records/RecordView.h"

#include <velunor/VelunorVC.h>

#include <cstring>

namespace {

const DWORD kFrameSize = VELUNOR_FRAME_SIZE;
// Frames that wait inside a record's batch for its next captured frame; beyond this many the record is
// taken to have ended (its later frames are missing from the capture), which bounds what is kept.
const size_t kMaxTentative = 4096;
// Saved records held ahead of the matching's position: a frame missing from the capture costs no more
// than this many records' lookahead.
const uint32_t kWindow = 64;
// The batcher looks only at a frame's length; these bytes stand in for frames already decided.
const unsigned char kAnyFrame[kFrameSize] = {};

uint64_t Fnv1a(const unsigned char* pby, size_t nLength) {
    uint64_t qwHash = 14695981039346656037ull;
    for (size_t i = 0; i < nLength; ++i) {
        qwHash = (qwHash ^ pby[i]) * 1099511628211ull;
    }
    return qwHash;
}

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

// A frame whose fate waits: where it is and how the batcher sees it.
struct CWaiting {
    uint64_t m_qwPacket;
    DWORD m_dwTick;
    bool m_bNumbered;
    uint32_t m_dwNumber;
    bool m_bNewStream;
};

CFateRange RangeOf(const CWaiting& frame, int iStream) {
    CFateRange range;
    range.m_iStream = iStream;
    range.m_qwCount = 1;
    range.m_qwFirstPacket = range.m_qwLastPacket = frame.m_qwPacket;
    range.m_bNumbered = frame.m_bNumbered;
    range.m_dwFirstNumber = range.m_dwLastNumber = frame.m_dwNumber;
    range.m_bNewStream = frame.m_bNewStream;
    return range;
}

// Extends a range by the next one of its stream; false when they do not join.
bool Join(CFateRange& range, const CFateRange& next) {
    if (range.m_qwCount == 0 || next.m_bNewStream || range.m_eFate != next.m_eFate ||
        range.m_qwCausePacket != next.m_qwCausePacket) {
        return false;
    }
    range.m_qwCount += next.m_qwCount;
    range.m_qwLastPacket = next.m_qwLastPacket;
    range.m_bNumbered = range.m_bNumbered && next.m_bNumbered;
    range.m_dwLastNumber = next.m_dwLastNumber;
    return true;
}

std::string Range(uint64_t qwFirst, uint64_t qwLast) {
    return qwFirst == qwLast ? std::to_string(qwFirst)
                             : std::to_string(qwFirst) + ".." + std::to_string(qwLast);
}

} // namespace

// One batched kind: its saved records, the record being matched, and the frames between records whose
// fate waits for what comes next. What waits is at most one batch, or a few ranges.
class CRunAccount::CKindStream {
public:
    CKindStream(int iKind, IRecordSource& source, CRunAccount& owner)
        : m_iKind(iKind), m_source(source), m_owner(owner) {
        m_dwLimit = iKind == 1 ? VELUNOR_KIND1_BATCH : VELUNOR_KIND2_BATCH;
        FreshBatch();
        Fill();
    }

    void Frame(const CDatagramView& datagram, DWORD dwTick) {
        Fill();
        const CWaiting frame = Numbering(datagram, dwTick);
        CRef ref;
        if (Find(datagram, ref)) {
            Matched(frame, ref, true);
            return;
        }
        if (m_bInRecord && m_tentative.size() < kMaxTentative) {
            m_tentative.push_back(frame); // inside the record's batch, unless no later frame of it comes
            return;
        }
        if (m_bInRecord) {
            EndRecord(); // so long without a frame of the record: it is taken to have ended
        }
        Between(frame);
    }

    // A numbered frame that the snap length cut: saved when its captured bytes begin the saved frame of its
    // number; otherwise what it was cannot be told.
    void CutFrame(const CDatagramView& datagram, DWORD dwTick) {
        Fill();
        const CFrameView view = ViewFrame(datagram.m_pbyBytes, datagram.m_dwLength);
        CRef ref;
        if (FindCut(datagram, view.m_dwSequence, ref)) {
            Matched(Numbering(datagram, dwTick), ref, false);
            return;
        }
        // Its number is not followed: it may be a frame the module refused for its checksum.
        const CWaiting frame{datagram.m_qwPacket, dwTick, true, view.m_dwSequence, false};
        Emit(Fated(RangeOf(frame, m_iKind), EFate::kCutUnknown, 0, 0));
    }

    void WrongLength(const CDatagramView& datagram) {
        Fill();
        if (m_bInRecord) {
            return; // it would have dropped the record's batch, so it did not arrive while that was collected
        }
        // Between saved records no batch closed: frames that one open batch cannot hold were not all there,
        // and which of them the batch held the records do not say.
        Settle(Final() || !m_bOverflow ? EFate::kDroppedWithBatch : EFate::kDroppedOrLost,
               datagram.m_qwPacket, datagram.m_dwLength);
    }

    void Finish() {
        if (m_bInRecord) {
            EndRecord();
        }
        Fill();
        Settle(Final() ? EFate::kOpenAtEnd : EFate::kNeverReceived, 0, 0);
        if (m_open.m_qwCount != 0) {
            m_owner.Decide(m_open);
            m_open = CFateRange{};
        }
        // The records never reached: read through, for the counts.
        CSavedRecord rest;
        while (!m_bSourceDone && m_source.Next(m_iKind - 1, rest)) {
            ++m_dwLoaded;
            m_qwSavedFrames += RecordFrames(rest.m_bytes).size();
        }
        m_owner.m_totals.m_nRecords += m_dwLoaded;
        m_owner.m_totals.m_qwFramesNotCaptured += m_qwSavedFrames - m_qwMatched;
    }

private:
    struct CRef {
        uint32_t m_dwRecord;
        uint32_t m_dwFrame;
    };

    // A record of the window, with its frames.
    struct CWindowRecord {
        CSavedRecord m_record;
        std::vector<CFrameView> m_frames; // into m_record's bytes
    };

    const std::vector<CFrameView>& Frames(uint32_t dwRecord) const {
        return m_window[dwRecord - m_dwWindowStart].m_frames;
    }

    // The frame as it waits, its numbering followed (a step back starts a new stream).
    CWaiting Numbering(const CDatagramView& datagram, DWORD dwTick) {
        const CFrameView view = ViewFrame(datagram.m_pbyBytes, datagram.m_dwLength);
        CWaiting frame{datagram.m_qwPacket, dwTick, view.m_bNumbered, view.m_dwSequence, false};
        if (view.m_bNumbered) {
            if (m_bHasNumber && view.m_dwSequence < m_dwLastNumber) {
                frame.m_bNewStream = true;
                ++m_owner.m_totals.m_nNewStreams;
                if (m_owner.m_sink.m_fnNewStream) {
                    m_owner.m_sink.m_fnNewStream(m_iKind, datagram.m_qwPacket, m_dwLastNumber,
                                                 view.m_dwSequence);
                }
            }
            m_bHasNumber = true;
            m_dwLastNumber = view.m_dwSequence;
        }
        return frame;
    }

    // A captured frame that is the saved frame ref (bWhole: captured whole, so its record can be rebuilt).
    void Matched(const CWaiting& frame, const CRef& ref, bool bWhole) {
        if (!m_bInRecord || ref.m_dwRecord != m_dwRecord) {
            if (m_bInRecord) {
                EndRecord();
            }
            // Between two saved records no batch closed: what was not dropped never arrived.
            Settle(EFate::kNeverReceived, 0, 0);
            m_bInRecord = true;
            m_dwRecord = ref.m_dwRecord;
            m_dwNextFrame = 0;
            m_dwMatched = 0;
            m_bInOrder = ref.m_dwFrame == 0;
            m_dwNextRecord = ref.m_dwRecord + 1;
        }
        // The module was collecting this batch: what came between its frames never reached it.
        for (const CWaiting& waiting : m_tentative) {
            Emit(Fated(RangeOf(waiting, m_iKind), EFate::kNeverReceived, 0, 0));
        }
        m_bInOrder = m_bInOrder && bWhole && ref.m_dwFrame == m_dwNextFrame;
        m_tentative.clear();
        m_dwNextFrame = ref.m_dwFrame + 1;
        ++m_dwMatched;
        ++m_qwMatched;
        Emit(Fated(RangeOf(frame, m_iKind), EFate::kSaved, 0, 0));
        if (m_dwNextFrame == Frames(m_dwRecord).size()) {
            EndRecord();
        }
    }

    // One more record of this kind from the source, indexed; false when there is none.
    bool Load() {
        if (m_bSourceDone) {
            return false;
        }
        CWindowRecord loaded;
        if (!m_source.Next(m_iKind - 1, loaded.m_record)) {
            m_bSourceDone = true;
            return false;
        }
        m_window.push_back(std::move(loaded));
        CWindowRecord& record = m_window.back();
        record.m_frames = RecordFrames(record.m_record.m_bytes);
        const uint32_t dwRecord = m_dwLoaded++;
        m_qwSavedFrames += record.m_frames.size();
        for (uint32_t j = 0; j < record.m_frames.size(); ++j) {
            const CFrameView& frame = record.m_frames[j];
            m_byHash[Fnv1a(frame.m_pbyFrame, frame.m_dwLength)].push_back(CRef{dwRecord, j});
            if (frame.m_bNumbered) {
                m_byNumber[frame.m_dwSequence].push_back(CRef{dwRecord, j});
            }
        }
        return true;
    }

    // The window: records behind the matching's position let go, kWindow records ahead of it held.
    void Fill() {
        const uint32_t dwFloor = m_bInRecord ? m_dwRecord : m_dwNextRecord;
        while (!m_window.empty() && m_dwWindowStart < dwFloor) {
            for (const CFrameView& frame : m_window.front().m_frames) {
                const auto it = m_byHash.find(Fnv1a(frame.m_pbyFrame, frame.m_dwLength));
                if (it == m_byHash.end()) {
                    continue;
                }
                while (!it->second.empty() && it->second.front().m_dwRecord <= m_dwWindowStart) {
                    it->second.pop_front();
                }
                if (it->second.empty()) {
                    m_byHash.erase(it);
                }
            }
            for (const CFrameView& frame : m_window.front().m_frames) {
                const auto it = frame.m_bNumbered ? m_byNumber.find(frame.m_dwSequence) : m_byNumber.end();
                if (it == m_byNumber.end()) {
                    continue;
                }
                while (!it->second.empty() && it->second.front().m_dwRecord <= m_dwWindowStart) {
                    it->second.pop_front();
                }
                if (it->second.empty()) {
                    m_byNumber.erase(it);
                }
            }
            m_window.pop_front();
            ++m_dwWindowStart;
        }
        while (m_dwLoaded < dwFloor + kWindow && Load()) {
        }
    }

    bool Final() const { return !m_bInRecord && m_dwNextRecord >= m_dwLoaded && m_bSourceDone; }

    // The earliest saved frame of these bytes not behind the matching's position; those behind it can
    // match no more and are let go.
    bool Find(const CDatagramView& datagram, CRef& ref) {
        const auto it = m_byHash.find(Fnv1a(datagram.m_pbyBytes, datagram.m_dwLength));
        if (it == m_byHash.end()) {
            return false;
        }
        std::deque<CRef>& refs = it->second;
        DropBehind(refs);
        if (refs.empty()) {
            return false;
        }
        const CFrameView& saved = Frames(refs.front().m_dwRecord)[refs.front().m_dwFrame];
        if (saved.m_dwLength != datagram.m_dwLength ||
            std::memcmp(saved.m_pbyFrame, datagram.m_pbyBytes, datagram.m_dwLength) != 0) {
            return false;
        }
        ref = refs.front();
        refs.pop_front();
        return true;
    }

    void DropBehind(std::deque<CRef>& refs) const {
        while (!refs.empty()) {
            const CRef& front = refs.front();
            const bool bBehind =
                front.m_dwRecord < (m_bInRecord ? m_dwRecord : m_dwNextRecord) ||
                (m_bInRecord && front.m_dwRecord == m_dwRecord && front.m_dwFrame < m_dwNextFrame);
            if (!bBehind) {
                break;
            }
            refs.pop_front();
        }
    }

    // The earliest saved frame of this number ahead of the matching's position that begins with the
    // datagram's captured bytes.
    bool FindCut(const CDatagramView& datagram, uint32_t dwNumber, CRef& ref) {
        const auto it = m_byNumber.find(dwNumber);
        if (it == m_byNumber.end()) {
            return false;
        }
        std::deque<CRef>& refs = it->second;
        DropBehind(refs);
        for (auto at = refs.begin(); at != refs.end(); ++at) {
            const CFrameView& saved = Frames(at->m_dwRecord)[at->m_dwFrame];
            if (saved.m_dwLength == datagram.m_dwWireLength &&
                std::memcmp(saved.m_pbyFrame, datagram.m_pbyBytes, datagram.m_dwLength) == 0) {
                ref = *at;
                refs.erase(at);
                return true;
            }
        }
        return false;
    }

    void EndRecord() {
        m_bInRecord = false;
        const std::vector<CFrameView>& frames = Frames(m_dwRecord);
        if (m_bInOrder && m_dwMatched == frames.size()) {
            // What the module's batcher and record code make of the captured frames.
            const CSavedRecord& record = m_window[m_dwRecord - m_dwWindowStart].m_record;
            const CRecordInfo info = ReadRecordInfo(record.m_bytes.data(), record.m_bytes.size());
            CFrameQueue batch;
            batch.SetUp(info.m_dwFrames, kFrameSize, info.m_iKind);
            bool bAdded = true;
            for (size_t n = 0; n < frames.size(); ++n) {
                bAdded = bAdded && batch.AddFrame(frames[n].m_pbyFrame, frames[n].m_dwLength,
                                                  n == 0 ? record.m_dwTick : record.m_dwTick + 1);
            }
            CByteBuffer rebuilt(VELUNOR_MAX_RECORD_SIZE);
            if (bAdded && batch.IsClosed() && AppendKovraRecord(rebuilt, batch) &&
                SameRecord(rebuilt.Data(), rebuilt.Length(), record.m_bytes)) {
                ++m_owner.m_totals.m_nRecordsRebuilt;
            }
        }
        std::vector<CWaiting> tentative;
        tentative.swap(m_tentative);
        for (const CWaiting& waiting : tentative) {
            Between(waiting);
        }
    }

    // A frame outside every saved record's batch: it waits with the others since the last record.
    void Between(const CWaiting& frame) {
        CFateRange range = RangeOf(frame, m_iKind);
        if (m_waiting.empty() || !Join(m_waiting.back(), range)) {
            m_waiting.push_back(range);
        }
        if (m_bOverflow && !Final()) {
            return;
        }
        m_batch.AddFrame(kAnyFrame, kFrameSize, frame.m_dwTick);
        if (m_batch.IsClosed()) {
            if (Final()) {
                // After the last saved record: the batcher closed this batch, whose record is not in the
                // file.
                Settle(EFate::kNotSaved, 0, 0);
            } else {
                m_bOverflow = true;
            }
        }
    }

    void Settle(EFate eFate, uint64_t qwCause, uint32_t dwCauseLength) {
        for (const CFateRange& range : m_waiting) {
            Emit(Fated(range, eFate, qwCause, dwCauseLength));
        }
        m_waiting.clear();
        m_bOverflow = false;
        FreshBatch();
    }

    static CFateRange Fated(CFateRange range, EFate eFate, uint64_t qwCause, uint32_t dwCauseLength) {
        range.m_eFate = eFate;
        range.m_qwCausePacket = qwCause;
        range.m_dwCauseLength = dwCauseLength;
        return range;
    }

    void Emit(const CFateRange& range) {
        if (!Join(m_open, range)) {
            if (m_open.m_qwCount != 0) {
                m_owner.Decide(m_open);
            }
            m_open = range;
        }
    }

    void FreshBatch() {
        m_batch.SetUp(m_dwLimit, kFrameSize, m_iKind - 1);
        m_batch.Reset();
    }

    int m_iKind;
    IRecordSource& m_source;
    CRunAccount& m_owner;
    DWORD m_dwLimit = 0;
    std::deque<CWindowRecord> m_window;
    uint32_t m_dwWindowStart = 0; // the index of the window's first record
    uint32_t m_dwLoaded = 0;      // records taken from the source
    bool m_bSourceDone = false;
    std::unordered_map<uint64_t, std::deque<CRef>> m_byHash;   // the window's frames
    std::unordered_map<uint32_t, std::deque<CRef>> m_byNumber; // its numbered ones, by number
    uint64_t m_qwSavedFrames = 0;
    uint64_t m_qwMatched = 0;

    bool m_bInRecord = false;
    uint32_t m_dwRecord = 0;           // the record being matched
    uint32_t m_dwNextFrame = 0;        // its next frame
    uint32_t m_dwMatched = 0;          // its frames matched so far
    bool m_bInOrder = false;           // every one of them, in order
    uint32_t m_dwNextRecord = 0;       // the first record not yet begun
    std::vector<CWaiting> m_tentative; // inside the record's batch, if a later frame of it comes

    std::vector<CFateRange> m_waiting; // between records, their fate to come
    bool m_bOverflow = false;          // more than one open batch holds
    CFrameQueue m_batch;

    bool m_bHasNumber = false;
    uint32_t m_dwLastNumber = 0;
    CFateRange m_open; // the stream's range not yet handed out
};

CRunAccount::CRunAccount(IRecordSource& source, CAccountSink sink) : m_sink(std::move(sink)) {
    m_pKinds[0] = std::make_unique<CKindStream>(1, source, *this);
    m_pKinds[1] = std::make_unique<CKindStream>(2, source, *this);
}

bool CHeldRecords::Next(int iBatcherKind, CSavedRecord& record) {
    size_t& nNext = m_nNext[iBatcherKind];
    for (; nNext < m_records.size(); ++nNext) {
        const CSavedRecord& held = m_records[nNext]->m_record;
        const CRecordInfo info = ReadRecordInfo(held.m_bytes.data(), held.m_bytes.size());
        if (info.KnownKind() && info.m_iKind == iBatcherKind) {
            record = held;
            ++nNext;
            return true;
        }
    }
    return false;
}

CRunAccount::~CRunAccount() = default;

void CRunAccount::Decide(const CFateRange& range) {
    m_totals.m_qwCounts[static_cast<int>(range.m_eFate)] += range.m_qwCount;
    if (m_sink.m_fnRange) {
        m_sink.m_fnRange(range);
    }
}

void CRunAccount::Add(const CDatagramView& datagram) {
    if (!m_bStarted) {
        m_bStarted = true;
        m_llFirstNs = datagram.m_llTimeNs;
    }
    ++m_totals.m_qwDatagrams;
    const uint64_t qwIndex = m_qwIndex++;
    // The arrival tick that the offline run gives a datagram: milliseconds since the run's first one.
    const DWORD dwTick = static_cast<DWORD>((datagram.m_llTimeNs - m_llFirstNs) / 1000000);
    if (datagram.Cut()) {
        AddCut(datagram, qwIndex, dwTick);
        return;
    }
    EFate eRefused = EFate::kSaved;
    int iKind = 0;
    if (datagram.m_dwLength == 0) {
        eRefused = EFate::kRefusedEmpty;
    } else {
        const CNetworkFrame frame(datagram.m_pbyBytes, datagram.m_dwLength);
        if (!frame.IsValid()) {
            eRefused = EFate::kRefusedInvalid;
        } else if (frame.Kind() != 1 && frame.Kind() != 2) {
            eRefused = EFate::kRefusedUnknownKind;
        } else if (datagram.m_dwLength != kFrameSize) {
            eRefused = EFate::kRefusedWrongLength;
            iKind = static_cast<int>(frame.Kind());
        } else {
            iKind = static_cast<int>(frame.Kind());
        }
    }
    if (eRefused == EFate::kSaved) {
        m_pKinds[iKind - 1]->Frame(datagram, dwTick);
        return;
    }
    Refuse(eRefused, datagram, qwIndex, dwTick);
    if (iKind != 0) {
        m_pKinds[iKind - 1]->WrongLength(datagram);
    }
}

void CRunAccount::Refuse(EFate eFate, const CDatagramView& datagram, uint64_t qwIndex, DWORD dwTick) {
    // Refused datagrams join a range only when they follow one another in the run.
    CWaiting waiting{datagram.m_qwPacket, dwTick, false, 0, false};
    CFateRange range = RangeOf(waiting, 0);
    range.m_eFate = eFate;
    if (!(qwIndex == m_qwRefusedNext && Join(m_refused, range))) {
        if (m_refused.m_qwCount != 0) {
            Decide(m_refused);
        }
        m_refused = range;
    }
    m_qwRefusedNext = qwIndex + 1;
}

// Only a numbered frame of a batched kind, a whole frame long on the wire, can be told by its first bytes;
// any other cut datagram may have been refused for its checksum, which was not captured whole.
void CRunAccount::AddCut(const CDatagramView& datagram, uint64_t qwIndex, DWORD dwTick) {
    ++m_totals.m_qwCut;
    const CFrameView view = ViewFrame(datagram.m_pbyBytes, datagram.m_dwLength);
    const DWORD dwKind = datagram.m_dwLength >= VELUNOR_FRAME_OFF_KIND + 4
                             ? LoadLe32(datagram.m_pbyBytes + VELUNOR_FRAME_OFF_KIND)
                             : 0;
    if (view.m_bNumbered && (dwKind == 1 || dwKind == 2) && datagram.m_dwWireLength == kFrameSize) {
        m_pKinds[dwKind - 1]->CutFrame(datagram, dwTick);
        return;
    }
    Refuse(EFate::kCutUnknown, datagram, qwIndex, dwTick);
}

void CRunAccount::Finish(uint32_t dwCutAt) {
    m_totals.m_dwCutAt = dwCutAt;
    if (m_refused.m_qwCount != 0) {
        Decide(m_refused);
        m_refused = CFateRange{};
    }
    m_pKinds[0]->Finish();
    m_pKinds[1]->Finish();
}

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
    case EFate::kCutUnknown:
        return "cannot be told: cut by the capture's snap length, and what was captured of them begins no "
               "saved frame (refused, lost, or not a frame of the simulator)";
    }
    return "";
}

std::vector<std::string> DescribeTotals(const std::string& strWhose, const CAccountTotals& totals) {
    std::vector<std::string> lines;
    const uint64_t* pqw = totals.m_qwCounts;
    auto count = [pqw](EFate eFate) { return std::to_string(pqw[static_cast<int>(eFate)]); };
    const uint64_t qwRefused =
        pqw[static_cast<int>(EFate::kRefusedEmpty)] + pqw[static_cast<int>(EFate::kRefusedInvalid)] +
        pqw[static_cast<int>(EFate::kRefusedUnknownKind)] + pqw[static_cast<int>(EFate::kRefusedWrongLength)];
    lines.push_back(strWhose + ": " + std::to_string(totals.m_qwDatagrams) +
                    " datagram(s) sent: " + count(EFate::kSaved) + " saved, " + std::to_string(qwRefused) +
                    " refused, " + count(EFate::kDroppedWithBatch) + " dropped with their batch, " +
                    count(EFate::kDroppedOrLost) + " dropped or lost, " + count(EFate::kNeverReceived) +
                    " never received, " + count(EFate::kNotSaved) + " in records not saved, " +
                    count(EFate::kOpenAtEnd) + " in the batch open at the end" +
                    (pqw[static_cast<int>(EFate::kCutUnknown)] != 0
                         ? ", " + count(EFate::kCutUnknown) + " cut short that cannot be told"
                         : std::string()));
    for (int iFate = 1; iFate < kFates; ++iFate) {
        if (pqw[iFate] != 0) {
            lines.push_back("  " + std::to_string(pqw[iFate]) + " " + FateText(static_cast<EFate>(iFate)));
        }
    }
    std::string strLine =
        "  " + std::to_string(totals.m_nRecordsRebuilt) + " of " + std::to_string(totals.m_nRecords) +
        " saved record(s) are byte for byte what the module's code makes of the captured frames";
    if (totals.m_qwFramesNotCaptured != 0 && totals.m_dwCutAt != 0) {
        strLine += "; " + std::to_string(totals.m_qwFramesNotCaptured) +
                   " saved frame(s) cannot be told: the capture keeps only " +
                   std::to_string(totals.m_dwCutAt) + " bytes of each packet (capture again with -s 0)";
    } else if (totals.m_qwFramesNotCaptured != 0) {
        strLine +=
            "; " + std::to_string(totals.m_qwFramesNotCaptured) + " saved frame(s) are not in the capture";
    }
    if (totals.m_qwCut != 0) {
        strLine += "; " + std::to_string(totals.m_qwCut) + " datagram(s) were cut by the snap length (" +
                   std::to_string(totals.m_dwCutAt) + " bytes kept): " +
                   std::to_string(totals.m_qwCut - pqw[static_cast<int>(EFate::kCutUnknown)]) +
                   " of them matched by what was captured";
    }
    lines.push_back(strLine);
    if (totals.m_nNewStreams != 0) {
        lines.push_back("  the simulator's numbering stepped back " + std::to_string(totals.m_nNewStreams) +
                        " time(s): each starts a new stream (a replay that loops, or a restarted sender)");
    }
    return lines;
}

std::string DescribeRange(const CFateRange& range) {
    std::string strLine =
        std::to_string(range.m_qwCount) + " packet(s) " + Range(range.m_qwFirstPacket, range.m_qwLastPacket);
    if (range.m_iStream != 0 && range.m_bNumbered) {
        strLine += ", kind-" + std::to_string(range.m_iStream) + " frame(s) #" +
                   Range(range.m_dwFirstNumber, range.m_dwLastNumber);
    }
    strLine += ": ";
    if (range.m_eFate == EFate::kDroppedWithBatch || range.m_eFate == EFate::kDroppedOrLost) {
        strLine += std::string(range.m_eFate == EFate::kDroppedOrLost ? "lost, or " : "") +
                   "dropped with their batch when packet " + std::to_string(range.m_qwCausePacket) + " (" +
                   std::to_string(range.m_dwCauseLength) + " bytes) was refused";
    } else {
        strLine += FateText(range.m_eFate);
    }
    return strLine;
}
