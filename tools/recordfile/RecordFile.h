// The record file that velunor-host --save writes and velunor-records reads: a file header, then entries,
// each framed by a sync word, its type and length, and a CRC-32, so that a reader gets every whole entry
// of a file that a crash cut short or that was damaged in the middle. Shared by the reader and the
// writer; the layout is in docs/record-file.md.
#pragma once

#include "tools/os/FileIdentity.h"
#include "tools/os/FileLock.h"
#include "tools/recordfile/OpenEntries.h"
#include "tools/recordfile/RecordEntries.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class CRecordFileReader {
public:
    // Raises CFailure when the file cannot be opened, is of a format version this reader does not read,
    // or is no record file: neither a sound header nor a whole entry. A file with a whole entry but a
    // damaged header is read (HeaderDamaged()).
    explicit CRecordFileReader(const std::string& strPath);
    ~CRecordFileReader();
    CRecordFileReader(const CRecordFileReader&) = delete;
    CRecordFileReader& operator=(const CRecordFileReader&) = delete;

    // The next entry, or the unreadable bytes before it (kDamaged: the reader goes on at the next whole
    // entry) or at the end (kTorn: no whole entry follows). False at the end of the file.
    bool Next(CFileItem& item);
    uint64_t FileSize() const { return m_qwSize; }
    bool HeaderDamaged() const { return m_bHeaderDamaged; }
    // The header's format version; 0 when the header is damaged and its version is no known one.
    uint16_t FormatVersion() const { return m_wVersion; }
    // The work done so far, for the bound on it: bytes read from the file and bytes checksummed.
    uint64_t BytesRead() const { return m_qwBytesRead; }
    uint64_t BytesChecksummed() const { return m_qwBytesChecksummed; }

private:
    bool ReadAt(uint64_t qwOffset, unsigned char* pbyBuffer, size_t nCount);
    bool ParseEntry(uint64_t qwOffset, CFileItem& item);
    // The next whole entry at or after qwFrom (each candidate tried once), or the file's size.
    uint64_t NextWholeEntry(uint64_t qwFrom, CFileItem& item);
    uint64_t FindSync(uint64_t qwFrom);

    std::ifstream m_file;
    uint64_t m_qwSize = 0;
    uint64_t m_qwPosition = 0;
    bool m_bHeaderDamaged = false;
    uint16_t m_wVersion = 0;
    uint64_t m_qwBytesRead = 0;
    uint64_t m_qwBytesChecksummed = 0;
    std::vector<unsigned char> m_body;
    std::vector<unsigned char> m_block; // the window FindSync searches
    uint64_t m_qwBlockStart = 0;
    size_t m_nBlockLength = 0;
    // A whole entry found by the last resync, handed out by the next call.
    bool m_bPending = false;
    CFileItem m_pending;
};

// Appends entries to a record file, creating it with its header when it is new or empty. One writer at a
// time: a file that another writer holds is refused. An existing file is read first: one that is not a
// record file, or whose header is damaged, is refused; bytes after its last whole entry (a write that a
// crash cut short) are cut off, which loses nothing whole; damage further in and entries of unknown types
// are left as they are. Entries are written in the file's own format version. Every entry is flushed as
// soon as it is written. Where damage near the end begins an entry that the bytes written next would
// complete (its length reaches past the end), a byte goes before them: it reads as one damaged byte, where
// the completed entry would have swallowed whole entries. Before each entry the writer makes sure that the
// path still names the file it opened and that the file is as long as what it wrote: a file that another
// program cut short, wrote to, moved or replaced fails the write, and from the first failure on nothing
// more is written, so that what the file holds stays as readable as the other program left it.
class CRecordFileWriter {
public:
    // Raises CFailure when the file is in use by another writer, cannot be read, cut or opened, or is not
    // a record file this writer can append to.
    explicit CRecordFileWriter(const std::string& strPath);
    ~CRecordFileWriter();
    CRecordFileWriter(const CRecordFileWriter&) = delete;
    CRecordFileWriter& operator=(const CRecordFileWriter&) = delete;

    // How many bytes of a torn tail were cut off at open, and where (both 0 when none).
    uint64_t CutBytes() const { return m_qwCutBytes; }
    uint64_t CutOffset() const { return m_qwCutOffset; }
    // Raise CFailure when the entry could not be written whole, when the file is no longer as this writer
    // left it, or after an earlier failure.
    void WriteRun(const CRunHeader& run);
    void WriteRecord(const CSavedRecord& record);
    uint16_t FormatVersion() const { return m_wVersion; }

private:
    void Write(const std::vector<unsigned char>& entry);
    void WriteBytes(const unsigned char* pbyData, size_t nCount);
    // Raises CFailure unless the path names the file opened, of the length written.
    void CheckUnchanged() const;

    CFileLock m_lock; // taken first, released last
    std::string m_strPath;
    std::ofstream m_file;
    CFileIdentity m_opened; // the file as it was opened
    uint64_t m_qwEnd = 0;   // where the next byte goes: the file's length as this writer left it
    bool m_bFailed = false; // a write or a check failed: nothing more is written
    COpenEntries m_open;
    uint16_t m_wVersion = RecordFile::kFormatVersion;
    uint64_t m_qwCutBytes = 0;
    uint64_t m_qwCutOffset = 0;
};
