// Where each datagram of a capture went, against the records saved while it was captured. The captured
// datagrams run through the module's own frame judgement, batcher and record code, resynchronised at every
// saved record (whose frames show where the module's batches began and ended):
// - a datagram the module refuses (invalid, unknown kind, wrong length, empty) is refused, with the
//   module's own words, whether or not it arrived: the records cannot tell, and it would change nothing;
// - a wrong-length frame of kind 1 or 2 that arrives drops the batch of its kind being collected: the
//   frames in that batch are dropped with it, and counted so whether or not each arrived (the records
//   cannot tell); when more frames lie before it than one batch holds without closing, some of them
//   were lost, and which cannot be told either: they are counted as dropped or lost;
// - a frame missing inside a saved record's run of frames, or between two saved records and not dropped
//   with a batch, never reached the module: lost on the network or in the kernel (a record that a full
//   store refused in the middle of a run reads the same way: the file cannot tell the two apart);
// - after the last saved record of its kind, a frame in a batch that the module's batcher closes is in
//   a record that is not in the file (not fetched before the run ended, or refused by a full store), and
//   one in the batch still being collected when the capture ends is counted as such.
#pragma once

#include "tools/records/RecordsContents.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CSentDatagram {
    uint64_t m_qwPacket = 0; // the packet's number in the capture, from 1
    int64_t m_llTimeNs = 0;  // its capture time
    std::vector<unsigned char> m_bytes;
};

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
};
const int kFates = 10;

// The module's words for a refusal (the failure its frame pipeline raises), or what the fate means.
const char* FateText(EFate eFate);

struct CDatagramFate {
    EFate m_eFate = EFate::kNeverReceived;
    size_t m_nCause = 0; // for kDroppedWithBatch: the index of the wrong-length datagram that dropped it
    int m_iKind = 0;     // 1 or 2 for a valid frame of a batched kind, else 0
};

struct CAccount {
    int m_iSensor = 0;
    std::vector<CDatagramFate> m_fates; // one per captured datagram, in capture order
    uint64_t m_qwCounts[kFates] = {};
    size_t m_nRecords = 0; // the sensor's saved records
    size_t m_nRecordsRebuilt =
        0; // of those, byte for byte what the module's code makes of the captured frames
    size_t m_nFramesNotCaptured = 0; // saved frames that match no captured datagram
};

// One account per sensor that has records in the file (sensor 0 alone when it has none).
std::vector<CAccount> AccountFrames(const std::vector<CSentDatagram>& datagrams,
                                    const CFileContents& contents);

// The account in lines for a person: the counts, then the frames of each fate but saved, in runs.
std::vector<std::string> DescribeAccount(const CAccount& account,
                                         const std::vector<CSentDatagram>& datagrams);
