#include "tools/recordfile/RecordFile.h"
#include "link/ByteOrder.h"
#include "platform/afx/Failure.h"
#include "tools/recordfile/Crc32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

CRecordFileReader::CRecordFileReader(const std::string& strPath) : m_block(65536) {
    std::error_code error;
    // Taken once: this size bounds every later read, so bytes appended afterwards are not seen.
    // After a failure the value is meaningless, but the check below throws before it is used.
    m_qwSize = static_cast<uint64_t>(std::filesystem::file_size(strPath, error));
    m_file.open(strPath, std::ios::in | std::ios::binary);
    if (error || !m_file.is_open()) {
        throw CFailure("cannot be opened for reading");
    }
    unsigned char byHeader[RecordFile::kFileHeaderSize];
    const bool bWhole = ReadAt(0, byHeader, sizeof(byHeader));
    if (bWhole && std::memcmp(byHeader, RecordFile::kMagic, 8) == 0 &&
        Crc32(byHeader, 12) == LoadLe32(byHeader + 12)) {
        // The version is judged only after the CRC has matched, so a damaged version number does
        // not get the file refused as an unsupported one.
        m_wVersion = LoadLe16(byHeader + 8);
        if (m_wVersion < RecordFile::kOldestFormatVersion || m_wVersion > RecordFile::kFormatVersion) {
            static char szText[128];
            std::snprintf(
                szText, sizeof(szText), "is a record file of format version %u; this reader reads %u to %u",
                static_cast<unsigned>(m_wVersion), static_cast<unsigned>(RecordFile::kOldestFormatVersion),
                static_cast<unsigned>(RecordFile::kFormatVersion));
            throw CFailure(szText);
        }
        // A header cannot be longer than its file: one that says so is damaged, or its entries would be
        // hidden from every reader and whatever a writer appended after them too.
        const uint64_t qwEntries = std::max<uint64_t>(LoadLe16(byHeader + 10), RecordFile::kFileHeaderSize);
        // A header size below 16 counts as 16, and a larger one is honoured: 24 in a file of 1000
        // bytes puts the first entry at 24, while 5000 falls through to the damaged case.
        if (qwEntries <= m_qwSize) {
            m_qwPosition = qwEntries;
            return;
        }
    }
    // A damaged header: every entry has its own sync word and CRC, so whatever is whole still reads.
    CFileItem first;
    const uint64_t qwFirst = NextWholeEntry(0, first);
    // An empty file also ends here, as the search then returns 0, which equals the size.
    if (qwFirst >= m_qwSize) {
        throw CFailure("is not a record file (no record file header, and no whole entry)");
    }
    m_bHeaderDamaged = true;
    if (bWhole) {
        // A number out of a damaged header is kept only if it is in the supported range; 0 stands
        // for unknown.
        const uint16_t wVersion = LoadLe16(byHeader + 8);
        m_wVersion = wVersion >= RecordFile::kOldestFormatVersion && wVersion <= RecordFile::kFormatVersion
                         ? wVersion
                         : 0;
    }
    // If the first whole entry is at 500, reading starts at 16, so that Next reports bytes 16 to
    // 500 as damaged. If it is at 16 or earlier, reading starts right at it.
    m_qwPosition = std::min<uint64_t>(qwFirst, RecordFile::kFileHeaderSize);
    if (m_qwPosition == qwFirst) {
        // The entry has already been decoded, so Next hands it out without reading it again.
        m_bPending = true;
        m_pending = std::move(first);
    }
}

CRecordFileReader::~CRecordFileReader() = default;

bool CRecordFileReader::ReadAt(uint64_t qwOffset, unsigned char* pbyBuffer, size_t nCount) {
    // Compares by subtraction after the offset test, so a huge offset or count cannot wrap around
    // and pass.
    if (qwOffset > m_qwSize || m_qwSize - qwOffset < nCount) {
        return false;
    }
    // An earlier short read leaves the stream in a failed state, in which the seek and read below
    // would do nothing.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(qwOffset));
    m_file.read(reinterpret_cast<char*>(pbyBuffer), static_cast<std::streamsize>(nCount));
    m_qwBytesRead += static_cast<uint64_t>(m_file.gcount());
    return static_cast<size_t>(m_file.gcount()) == nCount;
}

// Reads and decodes the entry that begins exactly at qwOffset. On false, item may already be
// partly overwritten and must not be used.
bool CRecordFileReader::ParseEntry(uint64_t qwOffset, CFileItem& item) {
    unsigned char byHead[RecordFile::kEntryHeadSize];
    if (!ReadAt(qwOffset, byHead, sizeof(byHead)) || std::memcmp(byHead, RecordFile::kSync, 4) != 0) {
        return false;
    }
    // The remaining size below cannot wrap, since the whole head was just read, and 4ull makes the
    // sum 64 bits wide, so a claimed length near the 32-bit maximum does not become small.
    const uint32_t dwLength = RecordFile::BodyLength(byHead);
    // Checked before a byte of the body is read: the bound on a resync's work.
    if (dwLength > RecordFile::MaxBody(LoadLe16(byHead + 4)) ||
        m_qwSize - qwOffset - RecordFile::kEntryHeadSize < dwLength + 4ull) {
        return false;
    }
    // Body and CRC are fetched in one read, as DecodeEntry expects the CRC right behind the body.
    // The buffer is a member, so its memory is reused from entry to entry.
    m_body.resize(static_cast<size_t>(dwLength) + 4);
    if (!ReadAt(qwOffset + RecordFile::kEntryHeadSize, m_body.data(), m_body.size())) {
        return false;
    }
    m_qwBytesChecksummed += RecordFile::kEntryHeadSize - 4 + static_cast<uint64_t>(dwLength);
    if (!RecordFile::DecodeEntry(byHead, m_body.data(), item)) {
        return false;
    }
    // DecodeEntry sees only bytes and resets the item, so the position has to be filled in after
    // it.
    item.m_qwOffset = qwOffset;
    return true;
}

uint64_t CRecordFileReader::FindSync(uint64_t qwFrom) {
    // Through a window of the file that later searches reuse, so that every byte is read for sync words
    // once, however many candidates a damaged stretch holds.
    for (uint64_t qwAt = qwFrom; qwAt + 4 <= m_qwSize;) {
        // A search may also start before the window, so both ends are tested. The window is kept
        // only if all 4 bytes of a sync word at qwAt fit in it.
        if (qwAt < m_qwBlockStart || qwAt + 4 > m_qwBlockStart + m_nBlockLength) {
            m_nBlockLength = static_cast<size_t>(std::min<uint64_t>(m_block.size(), m_qwSize - qwAt));
            m_qwBlockStart = qwAt;
            if (!ReadAt(qwAt, m_block.data(), m_nBlockLength)) {
                // Marks the window as empty, so that a later search does not match against bytes
                // from a failed read.
                m_nBlockLength = 0;
                break;
            }
        }
        // Start positions with 4 bytes left in the window: a full one of 65536 bytes is searched
        // from 0 to 65532, and the next begins at 65533. The length is at least 4 here, so the
        // subtraction cannot wrap.
        const size_t nEnd = m_nBlockLength - 3;
        for (size_t i = static_cast<size_t>(qwAt - m_qwBlockStart); i < nEnd; ++i) {
            if (std::memcmp(m_block.data() + i, RecordFile::kSync, 4) == 0) {
                return m_qwBlockStart + i;
            }
        }
        // The window's last 3 bytes may begin a sync word: the next window starts there.
        qwAt = m_qwBlockStart + nEnd;
    }
    return m_qwSize;
}

uint64_t CRecordFileReader::NextWholeEntry(uint64_t qwFrom, CFileItem& item) {
    // Candidates in increasing order, each parsed once with its type's bounded length.
    uint64_t qwAt = FindSync(qwFrom);
    while (qwAt < m_qwSize && !ParseEntry(qwAt, item)) {
        // Moves on by one byte, not by the length the failed candidate claims, because a true
        // entry may begin inside that span. If none is whole, the result is the file size.
        qwAt = FindSync(qwAt + 1);
    }
    return qwAt;
}

// Hands out items without gaps: each begins where the one before it ended, whether it is whole,
// unknown, damaged or torn. False comes only at the end of the file.
bool CRecordFileReader::Next(CFileItem& item) {
    // The offset must match too, so a kept entry is handed out only when reading has arrived at
    // it.
    if (m_bPending && m_pending.m_qwOffset == m_qwPosition) {
        m_bPending = false;
        item = std::move(m_pending);
        m_qwPosition += item.m_qwLength;
        return true;
    }
    if (m_qwPosition >= m_qwSize) {
        return false;
    }
    if (ParseEntry(m_qwPosition, item)) {
        m_qwPosition += item.m_qwLength;
        return true;
    }
    // Unreadable here: skip to the next sync word that starts a whole entry, which the next call hands out.
    const uint64_t qwStart = m_qwPosition;
    // Starts one byte on, since parsing at qwStart has just failed.
    const uint64_t qwAt = NextWholeEntry(qwStart + 1, m_pending);
    m_bPending = qwAt < m_qwSize;
    item = CFileItem{};
    // Damage has a whole entry after it; a torn stretch runs to the end of the file. If entries
    // end at 500 and the next whole one is at 620, this call gives a damaged item of 120 bytes at
    // 500, and the next call gives the entry at 620.
    item.m_eKind = m_bPending ? CFileItem::kDamaged : CFileItem::kTorn;
    item.m_qwOffset = qwStart;
    item.m_qwLength = qwAt - qwStart;
    m_qwPosition = qwAt;
    return true;
}

CRecordFileWriter::CRecordFileWriter(const std::string& strPath) : m_strPath(strPath) {
    std::error_code error;
    const bool bExisted = std::filesystem::exists(strPath, error);
    if (error || (bExisted && !std::filesystem::is_regular_file(strPath, error))) {
        throw CFailure("cannot be examined, or is not a regular file");
    }
    std::string strError;
    switch (m_lock.TryLock(strPath, strError)) {
    case CFileLock::kLocked:
        break;
    case CFileLock::kInUse:
        throw CFailure("is in use: another writer (a velunor-host --save) is appending to it; save to "
                       "another file, or wait until that run ends");
    case CFileLock::kFailed:
        throw CFailure("cannot be opened for writing");
    }
    const bool bEmpty = std::filesystem::file_size(strPath, error) == 0;
    if (error) {
        throw CFailure("cannot be examined");
    }
    uint64_t qwEnd = 0; // the file's length as read, less a torn tail
    if (!bEmpty) {
        uint64_t qwTornAt = 0, qwTornBytes = 0;
        std::vector<COpenEntries::Stretch> damaged; // those near enough to the end to reach past it
        {
            CRecordFileReader reader(strPath);
            if (reader.HeaderDamaged()) {
                throw CFailure("has a damaged file header: velunor-records reads its entries, but it is not "
                               "appended to; save to another file");
            }
            m_wVersion = reader.FormatVersion();
            qwEnd = reader.FileSize();
            CFileItem item;
            while (reader.Next(item)) {
                if (item.m_eKind == CFileItem::kTorn) {
                    qwTornAt = item.m_qwOffset;
                    qwTornBytes = item.m_qwLength;
                } else if (item.m_eKind == CFileItem::kDamaged) {
                    const uint64_t qwReach =
                        item.m_qwOffset - std::min(item.m_qwOffset, COpenEntries::Reach());
                    damaged.erase(std::remove_if(damaged.begin(), damaged.end(),
                                                 [qwReach](const COpenEntries::Stretch& stretch) {
                                                     return stretch.first + stretch.second <= qwReach;
                                                 }),
                                  damaged.end());
                    damaged.emplace_back(item.m_qwOffset, item.m_qwLength);
                }
            }
        }
        if (qwTornBytes > 0) {
            std::filesystem::resize_file(strPath, qwTornAt, error);
            if (error) {
                throw CFailure("ends inside an entry and cannot be cut back to its last whole entry");
            }
            m_qwCutOffset = qwTornAt;
            m_qwCutBytes = qwTornBytes;
            qwEnd = qwTornAt;
        }
        if (!damaged.empty()) {
            const uint64_t qwTailStart = qwEnd - std::min(qwEnd, COpenEntries::Reach());
            std::vector<unsigned char> tail(static_cast<size_t>(qwEnd - qwTailStart));
            std::ifstream file(strPath, std::ios::in | std::ios::binary);
            file.seekg(static_cast<std::streamoff>(qwTailStart));
            file.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
            if (static_cast<size_t>(file.gcount()) != tail.size()) {
                throw CFailure("cannot be read");
            }
            m_open.Find(std::move(tail), qwTailStart, damaged);
        }
    }
    m_file.open(strPath, std::ios::out | std::ios::binary | std::ios::app);
    if (!m_file.is_open()) {
        throw CFailure("cannot be opened for writing");
    }
    if (!IdentifyFile(strPath, m_opened, strError)) {
        throw CFailure("cannot be examined");
    }
    // A file that changed since it was read is found at the first write.
    m_qwEnd = qwEnd;
    if (bEmpty) {
        Write(EncodeFileHeader(m_wVersion));
    }
}

CRecordFileWriter::~CRecordFileWriter() = default;

void CRecordFileWriter::Write(const std::vector<unsigned char>& entry) {
    if (m_bFailed) {
        throw CFailure("is no longer written to, since a write to it failed");
    }
    // Whatever fails from here on, the file gets no more bytes: appended to a file that is not the one
    // this writer knows, they would land where its last entry was cut, or in another file.
    m_bFailed = true;
    CheckUnchanged();
    // Each filler byte moves the entry, so that what an open entry would read as its CRC changes; a byte
    // value that would itself complete one is passed over. Only a crafted file needs more than one.
    const int kMostFillers = 16;
    for (int nFillers = 0; m_open.WouldComplete(entry.data(), entry.size()); ++nFillers) {
        unsigned int uFiller = 0;
        unsigned char byFiller = 0;
        while (uFiller < 256 && m_open.WouldComplete(&byFiller, 1)) {
            byFiller = static_cast<unsigned char>(++uFiller);
        }
        if (nFillers == kMostFillers || uFiller == 256) {
            throw CFailure("ends in damage that every entry appended would complete into one that hides "
                           "whole entries; save to another file");
        }
        WriteBytes(&byFiller, 1);
    }
    WriteBytes(entry.data(), entry.size());
    m_bFailed = false;
}

void CRecordFileWriter::CheckUnchanged() const {
    CFileIdentity now;
    std::string strError;
    if (!IdentifyFile(m_strPath, now, strError)) {
        // The system's reason follows (errno).
        throw CFailure("can no longer be found or examined (another program moved or deleted it)");
    }
    if (!now.SameFile(m_opened)) {
        throw CFailure("is another file now (the one being saved to was moved or replaced by another "
                       "program); neither is written to");
    }
    if (now.m_qwSize < m_qwEnd) {
        throw CFailure("was cut short by another program since the last entry was written; it is left as "
                       "it is");
    }
    if (now.m_qwSize > m_qwEnd) {
        throw CFailure("was written to by another program since the last entry was written; it is left as "
                       "it is");
    }
}

void CRecordFileWriter::WriteBytes(const unsigned char* pbyData, size_t nCount) {
    m_file.write(reinterpret_cast<const char*>(pbyData), static_cast<std::streamsize>(nCount));
    m_file.flush();
    if (!m_file) {
        throw CFailure("could not be written");
    }
    m_qwEnd += nCount;
    m_open.Appended(pbyData, nCount);
}

void CRecordFileWriter::WriteRun(const CRunHeader& run) {
    Write(EncodeRun(run, m_wVersion));
}

void CRecordFileWriter::WriteRecord(const CSavedRecord& record) {
    Write(EncodeRecord(record, m_wVersion));
}
