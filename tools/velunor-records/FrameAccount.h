// Where each datagram of one run went, against the records that run saved, decided as the capture streams
// past: only what an open batch needs is kept, whatever the capture's length. The datagrams run through
// the module's own frame judgement and batcher, resynchronised at every saved record (whose frames show
// where the module's batches began and ended), each batched kind on its own:
// - a datagram the module refuses (invalid, unknown kind, wrong length, empty) is refused, with the
//   module's own words, wherever it falls: the records cannot tell whether it arrived, and it would
//   change nothing for them;
// - a wrong-length frame of kind 1 or 2 that arrives drops the batch of its kind being collected: the
//   frames in that batch are dropped with it, and counted so whether or not each arrived (the records
//   cannot tell); when more frames lie before it than one batch holds without closing, some of them
//   were lost, and which cannot be told either: they are counted as dropped or lost;
// - a frame missing inside a saved record's batch, or between two saved records and not dropped with a
//   batch, never reached the module: lost on the network or in the kernel (a record that a full store
//   refused in the middle of a run reads the same way: the file cannot tell the two apart);
// - after the last saved record of its kind, a frame in a batch that the module's batcher closes is in
//   a record that is not in the file (not fetched before the run ended, or refused by a full store), and
//   one in the batch still being collected when the capture ends is counted as such;
// - a datagram that the capture's snap length cut is matched by what was captured of it (a numbered
//   128-byte frame of kind 1 or 2 whose captured bytes begin the saved frame of its number); one that
//   matches nothing cannot be told (refused, lost, or another frame), and takes no part in the batches.
// A frame's simulator number that steps back (a replay that loops, a restarted sender) starts a new
// stream of numbers: said, and no range of frames spans it.
#pragma once

#include "tools/velunor-records/RecordsContents.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

enum class EFate {
    kSaved,
    kRefusedEmpty,       // no frame at all; it only refreshes the sensor's health
    kRefusedInvalid,     // too short or a wrong checksum
    kRefusedUnknownKind, // neither kind 1 nor 2
    kRefusedWrongLength, // kind 1 or 2, but not the batch's frame size
    kDroppedWithBatch,   // in a batch that a refused wrong-length frame dropped
    kDroppedOrLost,      // before such a frame, more than one batch holds: some dropped, the rest lost
    kNotSaved,           // in a batch that closed, whose record is not in the file
    kOpenAtEnd,          // in the batch still being collected at the capture's end
    kNeverReceived,      // lost before the module
    kCutUnknown,         // cut by the snap length, and what was captured matches no saved frame
};
const int kFates = 11;

// The module's words for a refusal (the failure its frame pipeline raises), or what the fate means.
const char* FateText(EFate eFate);

// One captured datagram, as long as the capture reader holds it.
struct CDatagramView {
    uint64_t m_qwPacket = 0; // the packet's number in the capture, from 1
    int64_t m_llTimeNs = 0;  // its capture time
    const unsigned char* m_pbyBytes = nullptr;
    uint32_t m_dwLength = 0;     // the bytes captured
    uint32_t m_dwWireLength = 0; // its length on the wire, when the snap length cut it (0: not cut)
    bool Cut() const { return m_dwLength < m_dwWireLength; }
};

// Datagrams of one stream (0: refused ones, 1 and 2: the batched kinds) with one fate and cause, in
// capture order.
struct CFateRange {
    EFate m_eFate = EFate::kSaved;
    int m_iStream = 0;
    uint64_t m_qwCount = 0;
    uint64_t m_qwFirstPacket = 0;
    uint64_t m_qwLastPacket = 0;
    bool m_bNumbered = false; // the simulator's numbers of the first and last frame, when both carry one
    uint32_t m_dwFirstNumber = 0;
    uint32_t m_dwLastNumber = 0;
    uint64_t m_qwCausePacket = 0; // for dropped frames: the wrong-length frame that dropped their batch
    uint32_t m_dwCauseLength = 0;
    bool m_bNewStream = false; // its first frame's number stepped back from the frame before it
};

// What the account hands out as it decides.
struct CAccountSink {
    std::function<void(const CFateRange&)> m_fnRange; // every range but saved ones
    std::function<void(uint64_t qwPacket, EFate eFate, uint64_t qwCause)> m_fnFate; // each datagram
    // A kind's numbering stepped back at this packet.
    std::function<void(int iKind, uint64_t qwPacket, uint32_t dwFrom, uint32_t dwTo)> m_fnNewStream;
};

struct CAccountTotals {
    uint64_t m_qwCounts[kFates] = {};
    uint64_t m_qwDatagrams = 0;
    size_t m_nRecords = 0;        // the sensor's saved records in the run
    size_t m_nRecordsRebuilt = 0; // of those, byte for byte what the module's code makes of their frames
    uint64_t m_qwFramesNotCaptured = 0; // saved frames that match no captured datagram
    size_t m_nNewStreams = 0;           // numbering steps back
    uint64_t m_qwCut = 0;               // datagrams the snap length cut (matched or not)
    uint32_t m_dwCutAt = 0;             // the most the capture kept of a packet it cut (its snap length)
};

// The saved records of one run and sensor, in file order, as the account asks for them: it holds only a
// window of them.
class IRecordSource {
public:
    virtual ~IRecordSource() = default;
    // The next record of the batcher kind (0 or 1); false when there is none.
    virtual bool Next(int iBatcherKind, CSavedRecord& record) = 0;
};

// Records a caller holds (tests).
class CHeldRecords : public IRecordSource {
public:
    explicit CHeldRecords(const std::vector<const CLoadedRecord*>& records) : m_records(records) {}
    bool Next(int iBatcherKind, CSavedRecord& record) override;

private:
    std::vector<const CLoadedRecord*> m_records;
    size_t m_nNext[2] = {0, 0};
};

// The account of one sensor in one run.
class CRunAccount {
public:
    // The source must outlive this.
    CRunAccount(IRecordSource& source, CAccountSink sink);
    ~CRunAccount();
    CRunAccount(const CRunAccount&) = delete;
    CRunAccount& operator=(const CRunAccount&) = delete;

    // Each datagram of the run, in capture order.
    void Add(const CDatagramView& datagram);
    // The capture has ended: everything still open is decided. dwCutAt: the most the capture kept of a
    // packet it cut (0: it cut none), for the words on saved frames it does not show.
    void Finish(uint32_t dwCutAt = 0);
    const CAccountTotals& Totals() const { return m_totals; }

private:
    class CKindStream;
    void Decide(const CFateRange& range);
    void Refuse(EFate eFate, const CDatagramView& datagram, uint64_t qwIndex, DWORD dwTick);
    void AddCut(const CDatagramView& datagram, uint64_t qwIndex, DWORD dwTick);

    CAccountSink m_sink;
    CAccountTotals m_totals;
    std::unique_ptr<CKindStream> m_pKinds[2];
    int64_t m_llFirstNs = 0;
    bool m_bStarted = false;
    CFateRange m_refused; // the refused datagrams' open range
    uint64_t m_qwIndex = 0;
    uint64_t m_qwRefusedNext = 0; // the run's index after the open refused range
};

// The totals in lines for a person.
std::vector<std::string> DescribeTotals(const std::string& strWhose, const CAccountTotals& totals);
// One range in a line for a person.
std::string DescribeRange(const CFateRange& range);
