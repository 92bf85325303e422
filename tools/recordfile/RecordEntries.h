// The record file's layout and its entries: the constants, what an entry holds, and how each is encoded
// and decoded. Shared by the reader, the writer and the open-entry search; the layout is in
// docs/record-file.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RecordFile {

const unsigned char kMagic[8] = {'V', 'L', 'N', 'R', 'R', 'E', 'C', 'S'};
// Version 2 names each record's run; this reader reads both, and appends to a file in its own version.
const uint16_t kFormatVersion = 2;
const uint16_t kOldestFormatVersion = 1;
const uint32_t kFileHeaderSize = 16;
const unsigned char kSync[4] = {'V', 'L', 'N', 'E'};
// Sync word, type, flags and body length before the body; the CRC after it.
const uint32_t kEntryHeadSize = 12;
const uint32_t kEntryOverhead = kEntryHeadSize + 4;
const uint16_t kRunEntry = 1;
const uint16_t kRecordEntry = 2;
// A record's fields before its bytes: 32 in version 1, 40 with the run's id.
const uint32_t kRecordFieldsSizeV1 = 32;
const uint32_t kRecordFieldsSize = 40;
// Each entry type's longest body: a length beyond it is damage, and no resync ever reads more than this
// for a candidate, so reading any file costs a bounded amount per byte.
const uint32_t kMaxText = 1024; // the tool's version and the address, each
const uint32_t kMaxRunBody = 20 + 2 * (2 + kMaxText) + 8;
const uint32_t kMaxRecordBytes = 8192; // Load gives at most 3,308; room for a faulty module's larger ones
const uint32_t kMaxRecordBody = kRecordFieldsSize + kMaxRecordBytes;
const uint32_t kMaxOtherBody = 16384; // entries of a type this reader does not know

uint32_t MaxBody(uint32_t dwType);

} // namespace RecordFile

// One run of the host tool: the settings it ran the module with, its version and when it started.
struct CRunHeader {
    std::string m_strToolVersion;
    std::string m_strAddress;
    uint32_t m_dwPort = 0;
    uint64_t m_qwWallMicros = 0;      // microseconds since 1970-01-01 UTC
    uint64_t m_qwMonotonicMicros = 0; // the host's steady clock; comparable within one run only
    uint64_t m_qwRunId = 0;           // names the run in its records; 0 in a version 1 file
};

// One record as the host fetched it with Load.
struct CSavedRecord {
    int32_t m_iSensor = 0;
    uint32_t m_dwTick = 0; // Load's tick: the arrival tick of the record's first frame
    uint64_t m_qwWallMicros = 0;
    uint64_t m_qwMonotonicMicros = 0;
    uint32_t m_dwNumber = 0;            // the record's number in its run, from 0
    uint64_t m_qwRunId = 0;             // its run's id; 0 in a version 1 file (the run entry before it)
    std::vector<unsigned char> m_bytes; // Load's size is m_bytes.size()
};

// What a reader finds next in a file.
struct CFileItem {
    enum EKind { kRun, kRecord, kUnknown, kDamaged, kTorn };
    EKind m_eKind = kRun;
    uint16_t m_wType = 0;    // the entry's type, for kUnknown
    uint64_t m_qwOffset = 0; // where the entry or the unreadable bytes begin
    uint64_t m_qwLength = 0; // the entry's or the unreadable bytes' length
    CRunHeader m_run;
    CSavedRecord m_record;
};

namespace RecordFile {

// An entry's body length, from its head (sync word, type, flags, length).
uint32_t BodyLength(const unsigned char* pbyHead);
// The entry of this head and body (the body followed by its CRC) as every reader takes it: false unless
// the CRC holds and the body agrees with its type's layout. The caller has checked the sync word and the
// length's bound. Sets every field but the offset.
bool DecodeEntry(const unsigned char* pbyHead, const unsigned char* pbyBody, CFileItem& item);

} // namespace RecordFile

// The wall and steady clocks in microseconds, as the file keeps them.
uint64_t WallClockMicros();
uint64_t MonotonicMicros();

// The entry's bytes, framed, in the given format version (1 leaves the run's id out). Raises CFailure
// for a record too large for an entry.
std::vector<unsigned char> EncodeRun(const CRunHeader& run, uint16_t wVersion = RecordFile::kFormatVersion);
std::vector<unsigned char> EncodeRecord(const CSavedRecord& record,
                                        uint16_t wVersion = RecordFile::kFormatVersion);
// The file header of the given format version.
std::vector<unsigned char> EncodeFileHeader(uint16_t wVersion = RecordFile::kFormatVersion);
