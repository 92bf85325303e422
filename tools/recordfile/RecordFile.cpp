#include "tools/recordfile/RecordFile.h"
#include "link/ByteOrder.h"
#include "platform/afx/Failure.h"
#include "tools/recordfile/Crc32.h"

#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

// The fields go through the one byte-order helper, so the file is little-endian whatever the machine.
void PutU16(std::vector<unsigned char>& out, uint32_t dwValue) {
    unsigned char by[2];
    StoreLe16(by, dwValue);
    out.insert(out.end(), by, by + 2);
}

void PutU32(std::vector<unsigned char>& out, uint32_t dwValue) {
    unsigned char by[4];
    StoreLe32(by, dwValue);
    out.insert(out.end(), by, by + 4);
}

void PutU64(std::vector<unsigned char>& out, uint64_t qwValue) {
    unsigned char by[8];
    StoreLe64(by, qwValue);
    out.insert(out.end(), by, by + 8);
}

void PutText(std::vector<unsigned char>& out, const std::string& strText) {
    const size_t nLength = strText.size() < 0xFFFFu ? strText.size() : 0xFFFFu;
    PutU16(out, static_cast<uint32_t>(nLength));
    out.insert(out.end(), strText.begin(), strText.begin() + static_cast<std::ptrdiff_t>(nLength));
}

// A text at *pnAt within the body, moved past; false when the body is too short for it.
bool GetText(const std::vector<unsigned char>& body, size_t nEnd, size_t* pnAt, std::string& strText) {
    if (nEnd - *pnAt < 2) {
        return false;
    }
    const size_t nLength = LoadLe16(body.data() + *pnAt);
    *pnAt += 2;
    if (nEnd - *pnAt < nLength) {
        return false;
    }
    strText.assign(reinterpret_cast<const char*>(body.data() + *pnAt), nLength);
    *pnAt += nLength;
    return true;
}

std::vector<unsigned char> Frame(uint16_t wType, const std::vector<unsigned char>& body) {
    if (body.size() > RecordFile::kMaxBodySize) {
        throw CFailure("the entry is too large for a record file");
    }
    std::vector<unsigned char> entry(RecordFile::kSync, RecordFile::kSync + 4);
    PutU16(entry, wType);
    PutU16(entry, 0);
    PutU32(entry, static_cast<uint32_t>(body.size()));
    entry.insert(entry.end(), body.begin(), body.end());
    // From the type on: a damaged sync word alone is found by the search for the next entry.
    PutU32(entry, Crc32(entry.data() + 4, entry.size() - 4));
    return entry;
}

std::vector<unsigned char> FileHeader() {
    std::vector<unsigned char> header(RecordFile::kMagic, RecordFile::kMagic + 8);
    PutU16(header, RecordFile::kFormatVersion);
    PutU16(header, RecordFile::kFileHeaderSize);
    PutU32(header, Crc32(header.data(), header.size()));
    return header;
}

} // namespace

uint64_t WallClockMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

uint64_t MonotonicMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

std::vector<unsigned char> EncodeRun(const CRunHeader& run) {
    std::vector<unsigned char> body;
    PutU32(body, run.m_dwPort);
    PutU64(body, run.m_qwWallMicros);
    PutU64(body, run.m_qwMonotonicMicros);
    PutText(body, run.m_strToolVersion);
    PutText(body, run.m_strAddress);
    return Frame(RecordFile::kRunEntry, body);
}

std::vector<unsigned char> EncodeRecord(const CSavedRecord& record) {
    std::vector<unsigned char> body;
    body.reserve(RecordFile::kRecordFieldsSize + record.m_bytes.size());
    PutU32(body, static_cast<uint32_t>(record.m_iSensor));
    PutU32(body, record.m_dwTick);
    PutU32(body, static_cast<uint32_t>(record.m_bytes.size()));
    PutU64(body, record.m_qwWallMicros);
    PutU64(body, record.m_qwMonotonicMicros);
    PutU32(body, record.m_dwNumber);
    body.insert(body.end(), record.m_bytes.begin(), record.m_bytes.end());
    return Frame(RecordFile::kRecordEntry, body);
}

CRecordFileReader::CRecordFileReader(const std::string& strPath) {
    std::error_code error;
    m_qwSize = static_cast<uint64_t>(std::filesystem::file_size(strPath, error));
    m_file.open(strPath, std::ios::in | std::ios::binary);
    if (error || !m_file.is_open()) {
        throw CFailure("cannot be opened for reading");
    }
    unsigned char byHeader[RecordFile::kFileHeaderSize];
    if (!ReadAt(0, byHeader, sizeof(byHeader)) || std::memcmp(byHeader, RecordFile::kMagic, 8) != 0 ||
        Crc32(byHeader, 12) != LoadLe32(byHeader + 12)) {
        throw CFailure("is not a record file (no record file header)");
    }
    if (LoadLe16(byHeader + 8) != RecordFile::kFormatVersion ||
        LoadLe16(byHeader + 10) < RecordFile::kFileHeaderSize) {
        throw CFailure("is a record file of a format version this tool does not know");
    }
    m_qwPosition = LoadLe16(byHeader + 10);
}

CRecordFileReader::~CRecordFileReader() = default;

bool CRecordFileReader::ReadAt(uint64_t qwOffset, unsigned char* pbyBuffer, size_t nCount) {
    if (qwOffset > m_qwSize || m_qwSize - qwOffset < nCount) {
        return false;
    }
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(qwOffset));
    m_file.read(reinterpret_cast<char*>(pbyBuffer), static_cast<std::streamsize>(nCount));
    return static_cast<size_t>(m_file.gcount()) == nCount;
}

bool CRecordFileReader::ParseEntry(uint64_t qwOffset, CFileItem& item) {
    unsigned char byHead[RecordFile::kEntryHeadSize];
    if (!ReadAt(qwOffset, byHead, sizeof(byHead)) || std::memcmp(byHead, RecordFile::kSync, 4) != 0) {
        return false;
    }
    const uint32_t dwType = LoadLe16(byHead + 4);
    const uint32_t dwLength = LoadLe32(byHead + 8);
    if (dwLength > RecordFile::kMaxBodySize) {
        return false;
    }
    m_body.resize(static_cast<size_t>(dwLength) + 4);
    if (!ReadAt(qwOffset + RecordFile::kEntryHeadSize, m_body.data(), m_body.size())) {
        return false;
    }
    uint32_t dwCrc = Crc32(byHead + 4, RecordFile::kEntryHeadSize - 4);
    dwCrc = Crc32(m_body.data(), dwLength, dwCrc);
    if (dwCrc != LoadLe32(m_body.data() + dwLength)) {
        return false;
    }
    item = CFileItem{};
    item.m_qwOffset = qwOffset;
    item.m_qwLength = RecordFile::kEntryOverhead + static_cast<uint64_t>(dwLength);
    const unsigned char* pby = m_body.data();
    if (dwType == RecordFile::kRunEntry) {
        if (dwLength < 20) {
            return false;
        }
        item.m_eKind = CFileItem::kRun;
        item.m_run.m_dwPort = LoadLe32(pby);
        item.m_run.m_qwWallMicros = LoadLe64(pby + 4);
        item.m_run.m_qwMonotonicMicros = LoadLe64(pby + 12);
        size_t nAt = 20;
        return GetText(m_body, dwLength, &nAt, item.m_run.m_strToolVersion) &&
               GetText(m_body, dwLength, &nAt, item.m_run.m_strAddress);
    }
    if (dwType == RecordFile::kRecordEntry) {
        // The size field must agree with the entry's length: both were written from one Load.
        if (dwLength < RecordFile::kRecordFieldsSize ||
            LoadLe32(pby + 8) != dwLength - RecordFile::kRecordFieldsSize) {
            return false;
        }
        item.m_eKind = CFileItem::kRecord;
        item.m_record.m_iSensor = static_cast<int32_t>(LoadLe32(pby));
        item.m_record.m_dwTick = LoadLe32(pby + 4);
        item.m_record.m_qwWallMicros = LoadLe64(pby + 12);
        item.m_record.m_qwMonotonicMicros = LoadLe64(pby + 20);
        item.m_record.m_dwNumber = LoadLe32(pby + 28);
        item.m_record.m_bytes.assign(pby + RecordFile::kRecordFieldsSize, pby + dwLength);
        return true;
    }
    return false; // a type of a later format: whole but not understood, read as damage
}

uint64_t CRecordFileReader::FindSync(uint64_t qwFrom) {
    const size_t kBlock = 65536;
    std::vector<unsigned char> block(kBlock + 3);
    for (uint64_t qwAt = qwFrom; qwAt < m_qwSize; qwAt += kBlock) {
        const size_t nCount = static_cast<size_t>(std::min<uint64_t>(kBlock + 3, m_qwSize - qwAt));
        if (!ReadAt(qwAt, block.data(), nCount)) {
            break;
        }
        for (size_t i = 0; i + 4 <= nCount; ++i) {
            if (std::memcmp(block.data() + i, RecordFile::kSync, 4) == 0) {
                return qwAt + i;
            }
        }
    }
    return m_qwSize;
}

bool CRecordFileReader::Next(CFileItem& item) {
    if (m_qwPosition >= m_qwSize) {
        return false;
    }
    if (ParseEntry(m_qwPosition, item)) {
        m_qwPosition += item.m_qwLength;
        return true;
    }
    // Unreadable here: skip to the next sync word that starts a whole entry.
    const uint64_t qwStart = m_qwPosition;
    uint64_t qwAt = FindSync(qwStart + 1);
    CFileItem next;
    while (qwAt < m_qwSize && !ParseEntry(qwAt, next)) {
        qwAt = FindSync(qwAt + 1);
    }
    item = CFileItem{};
    item.m_eKind = qwAt < m_qwSize ? CFileItem::kDamaged : CFileItem::kTorn;
    item.m_qwOffset = qwStart;
    item.m_qwLength = qwAt - qwStart;
    m_qwPosition = qwAt;
    return true;
}

CRecordFileWriter::CRecordFileWriter(const std::string& strPath) {
    std::error_code error;
    const bool bExists = std::filesystem::exists(strPath, error);
    const bool bEmpty = !bExists || std::filesystem::file_size(strPath, error) == 0;
    if (error) {
        throw CFailure("cannot be examined");
    }
    if (!bEmpty) {
        uint64_t qwTornAt = 0, qwTornBytes = 0;
        {
            CRecordFileReader reader(strPath);
            CFileItem item;
            while (reader.Next(item)) {
                if (item.m_eKind == CFileItem::kTorn) {
                    qwTornAt = item.m_qwOffset;
                    qwTornBytes = item.m_qwLength;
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
        }
    }
    m_file.open(strPath, std::ios::out | std::ios::binary | std::ios::app);
    if (!m_file.is_open()) {
        throw CFailure("cannot be opened for writing");
    }
    if (bEmpty) {
        Write(FileHeader());
    }
}

CRecordFileWriter::~CRecordFileWriter() = default;

void CRecordFileWriter::Write(const std::vector<unsigned char>& entry) {
    m_file.write(reinterpret_cast<const char*>(entry.data()), static_cast<std::streamsize>(entry.size()));
    m_file.flush();
    if (!m_file) {
        throw CFailure("could not be written");
    }
}

void CRecordFileWriter::WriteRun(const CRunHeader& run) {
    Write(EncodeRun(run));
}

void CRecordFileWriter::WriteRecord(const CSavedRecord& record) {
    Write(EncodeRecord(record));
}
