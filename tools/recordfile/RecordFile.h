// The record file that velunor-host --save writes and velunor-records reads: a file header, then entries,
// each framed by a sync word, its type and length, and a CRC-32, so that a reader gets every whole entry
// of a file that a crash cut short or that was damaged in the middle. Shared by the reader and the
// writer; the layout is in docs/record-file.md.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace RecordFile {

const unsigned char kMagic[8] = {'V', 'L', 'N', 'R', 'R', 'E', 'C', 'S'};
const uint16_t kFormatVersion = 1;
const uint32_t kFileHeaderSize = 16;
const unsigned char kSync[4] = {'V', 'L', 'N', 'E'};
// Sync word, type, flags and body length before the body; the CRC after it.
const uint32_t kEntryHeadSize = 12;
const uint32_t kEntryOverhead = kEntryHeadSize + 4;
// Far above any record; a length beyond it is damage, not a record still being written.
const uint32_t kMaxBodySize = 1u << 20;
const uint16_t kRunEntry = 1;
const uint16_t kRecordEntry = 2;
const uint32_t kRecordFieldsSize = 32;

} // namespace RecordFile

// One run of the host tool: the settings it ran the module with, its version and when it started.
struct CRunHeader {
    std::string m_strToolVersion;
    std::string m_strAddress;
    uint32_t m_dwPort = 0;
    uint64_t m_qwWallMicros = 0;      // microseconds since 1970-01-01 UTC
    uint64_t m_qwMonotonicMicros = 0; // the host's steady clock; comparable within one run only
};

// One record as the host fetched it with Load.
struct CSavedRecord {
    int32_t m_iSensor = 0;
    uint32_t m_dwTick = 0; // Load's tick: the arrival tick of the record's first frame
    uint64_t m_qwWallMicros = 0;
    uint64_t m_qwMonotonicMicros = 0;
    uint32_t m_dwNumber = 0;            // the record's number in its run, from 0
    std::vector<unsigned char> m_bytes; // Load's size is m_bytes.size()
};

// What a reader finds next in a file.
struct CFileItem {
    enum EKind { kRun, kRecord, kDamaged, kTorn };
    EKind m_eKind = kRun;
    uint64_t m_qwOffset = 0; // where the entry or the unreadable bytes begin
    uint64_t m_qwLength = 0; // the entry's or the unreadable bytes' length
    CRunHeader m_run;
    CSavedRecord m_record;
};

// The wall and steady clocks in microseconds, as the file keeps them.
uint64_t WallClockMicros();
uint64_t MonotonicMicros();

// The entry's bytes, framed. Raises CFailure for a record too large for an entry.
std::vector<unsigned char> EncodeRun(const CRunHeader& run);
std::vector<unsigned char> EncodeRecord(const CSavedRecord& record);

class CRecordFileReader {
public:
    // Raises CFailure when the file cannot be opened or does not begin with a record file's header.
    explicit CRecordFileReader(const std::string& strPath);
    ~CRecordFileReader();
    CRecordFileReader(const CRecordFileReader&) = delete;
    CRecordFileReader& operator=(const CRecordFileReader&) = delete;

    // The next entry, or the unreadable bytes before it (kDamaged: the reader goes on at the next whole
    // entry) or at the end (kTorn: no whole entry follows). False at the end of the file.
    bool Next(CFileItem& item);
    uint64_t FileSize() const { return m_qwSize; }

private:
    bool ReadAt(uint64_t qwOffset, unsigned char* pbyBuffer, size_t nCount);
    bool ParseEntry(uint64_t qwOffset, CFileItem& item);
    uint64_t FindSync(uint64_t qwFrom);

    std::ifstream m_file;
    uint64_t m_qwSize = 0;
    uint64_t m_qwPosition = 0;
    std::vector<unsigned char> m_body;
};

// Appends entries to a record file, creating it with its header when it is new or empty. An existing file
// is read first: one that is not a record file is refused; bytes after its last whole entry (a write that a
// crash cut short) are cut off, which loses nothing whole; damage further in is left as it is, since the
// whole entries after it still read. Every entry is flushed as soon as it is written.
class CRecordFileWriter {
public:
    // Raises CFailure when the file cannot be read, cut, opened or is not a record file.
    explicit CRecordFileWriter(const std::string& strPath);
    ~CRecordFileWriter();
    CRecordFileWriter(const CRecordFileWriter&) = delete;
    CRecordFileWriter& operator=(const CRecordFileWriter&) = delete;

    // How many bytes of a torn tail were cut off at open, and where (both 0 when none).
    uint64_t CutBytes() const { return m_qwCutBytes; }
    uint64_t CutOffset() const { return m_qwCutOffset; }
    // Raise CFailure when the entry could not be written whole.
    void WriteRun(const CRunHeader& run);
    void WriteRecord(const CSavedRecord& record);

private:
    void Write(const std::vector<unsigned char>& entry);

    std::ofstream m_file;
    uint64_t m_qwCutBytes = 0;
    uint64_t m_qwCutOffset = 0;
};
