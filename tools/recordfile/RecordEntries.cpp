/*
 * Turns runs and records into framed, checksummed bytes and back. The encoders lay out a body
 * field by field and hand it to Frame, which puts the head before it and the CRC after it;
 * DecodeEntry checks the CRC first and then the layout of the type. An entry does not carry the
 * format version, so decoding tells it from the body's length. A change to a field's order or size
 * must therefore be made on both sides.
 */
#include "tools/recordfile/RecordEntries.h"
#include "link/ByteOrder.h"
#include "platform/afx/Failure.h"
#include "tools/recordfile/Crc32.h"

#include <chrono>
#include <cstring>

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
    // A longer text is cut without an error, which keeps a run within its bound: 20 + 2 * (2 +
    // 1024) + 8 = 2080 bytes.
    const size_t nLength = strText.size() < RecordFile::kMaxText ? strText.size() : RecordFile::kMaxText;
    PutU16(out, static_cast<uint32_t>(nLength));
    out.insert(out.end(), strText.begin(), strText.begin() + static_cast<std::ptrdiff_t>(nLength));
}

// A text at *pnAt within the body, moved past; false when the body is too short for it.
bool GetText(const unsigned char* pbyBody, size_t nEnd, size_t* pnAt, std::string& strText) {
    // The subtraction is unsigned, so *pnAt must not be past nEnd. DecodeEntry makes sure of the
    // first 20 bytes, and each step here is checked before moving on.
    if (nEnd - *pnAt < 2) {
        return false;
    }
    const size_t nLength = LoadLe16(pbyBody + *pnAt);
    *pnAt += 2;
    if (nEnd - *pnAt < nLength) {
        return false;
    }
    strText.assign(reinterpret_cast<const char*>(pbyBody + *pnAt), nLength);
    *pnAt += nLength;
    return true;
}

std::vector<unsigned char> Frame(uint16_t wType, const std::vector<unsigned char>& body) {
    // The open-entry search applies the same bound to lengths it reads, so writer and search agree
    // on what an entry can be.
    if (body.size() > RecordFile::MaxBody(wType)) {
        throw CFailure("the entry is too large for a record file");
    }
    std::vector<unsigned char> entry(RecordFile::kSync, RecordFile::kSync + 4);
    PutU16(entry, wType);
    // The flags, written as 0. DecodeEntry does not look at them, but the CRC covers them.
    PutU16(entry, 0);
    PutU32(entry, static_cast<uint32_t>(body.size()));
    entry.insert(entry.end(), body.begin(), body.end());
    // From the type on: a damaged sync word alone is found by the search for the next entry.
    PutU32(entry, Crc32(entry.data() + 4, entry.size() - 4));
    return entry;
}

} // namespace

uint64_t WallClockMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// The steady clock does not jump when the wall clock is set, so differences between its values
// measure elapsed time.
uint64_t MonotonicMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t RecordFile::MaxBody(uint32_t dwType) {
    return dwType == kRunEntry ? kMaxRunBody : dwType == kRecordEntry ? kMaxRecordBody : kMaxOtherBody;
}

std::vector<unsigned char> EncodeFileHeader(uint16_t wVersion) {
    std::vector<unsigned char> header(RecordFile::kMagic, RecordFile::kMagic + 8);
    PutU16(header, wVersion);
    PutU16(header, RecordFile::kFileHeaderSize);
    // The CRC covers the 12 bytes so far (magic 8, version 2, size 2) and brings the header to its
    // 16.
    PutU32(header, Crc32(header.data(), header.size()));
    return header;
}

std::vector<unsigned char> EncodeRun(const CRunHeader& run, uint16_t wVersion) {
    std::vector<unsigned char> body;
    PutU32(body, run.m_dwPort);
    PutU64(body, run.m_qwWallMicros);
    PutU64(body, run.m_qwMonotonicMicros);
    PutText(body, run.m_strToolVersion);
    PutText(body, run.m_strAddress);
    // The id goes last, so that a version 1 body is the same bytes without it.
    if (wVersion >= 2) {
        PutU64(body, run.m_qwRunId);
    }
    return Frame(RecordFile::kRunEntry, body);
}

std::vector<unsigned char> EncodeRecord(const CSavedRecord& record, uint16_t wVersion) {
    // Checked here as well as in Frame, whose bound counts the 40 bytes of version 2 fields: with
    // version 1's 32 it would let 8200 record bytes through instead of 8192.
    if (record.m_bytes.size() > RecordFile::kMaxRecordBytes) {
        throw CFailure("the record is too large for a record file");
    }
    std::vector<unsigned char> body;
    body.reserve(RecordFile::kRecordFieldsSize + record.m_bytes.size());
    PutU32(body, static_cast<uint32_t>(record.m_iSensor));
    PutU32(body, record.m_dwTick);
    // Not redundant with the entry's length: DecodeEntry compares the two to tell which version's
    // fields come before the bytes.
    PutU32(body, static_cast<uint32_t>(record.m_bytes.size()));
    PutU64(body, record.m_qwWallMicros);
    PutU64(body, record.m_qwMonotonicMicros);
    PutU32(body, record.m_dwNumber);
    if (wVersion >= 2) {
        PutU64(body, record.m_qwRunId);
    }
    body.insert(body.end(), record.m_bytes.begin(), record.m_bytes.end());
    return Frame(RecordFile::kRecordEntry, body);
}

// The length comes after sync word (4), type (2) and flags (2). It is returned as read, so callers
// hold it against MaxBody before using it.
uint32_t RecordFile::BodyLength(const unsigned char* pbyHead) {
    return LoadLe32(pbyHead + 8);
}

bool RecordFile::DecodeEntry(const unsigned char* pbyHead, const unsigned char* pbyBody, CFileItem& item) {
    const uint16_t wType = LoadLe16(pbyHead + 4);
    const uint32_t dwLength = BodyLength(pbyHead);
    // Taken in two pieces because head and body may lie in separate buffers; the result equals
    // Frame's single pass from the type on.
    uint32_t dwCrc = Crc32(pbyHead + 4, kEntryHeadSize - 4);
    dwCrc = Crc32(pbyBody, dwLength, dwCrc);
    // The body's buffer must hold dwLength + 4 bytes. A mismatch leaves item untouched, while a
    // layout refused further down leaves it partly filled.
    if (dwCrc != LoadLe32(pbyBody + dwLength)) {
        return false;
    }
    item = CFileItem{};
    item.m_qwLength = kEntryOverhead + static_cast<uint64_t>(dwLength);
    item.m_wType = wType;
    const unsigned char* pby = pbyBody;
    if (wType == kRunEntry) {
        // The port (4) and the two clocks (8 each) are read without further checks.
        if (dwLength < 20) {
            return false;
        }
        item.m_eKind = CFileItem::kRun;
        item.m_run.m_dwPort = LoadLe32(pby);
        item.m_run.m_qwWallMicros = LoadLe64(pby + 4);
        item.m_run.m_qwMonotonicMicros = LoadLe64(pby + 12);
        size_t nAt = 20;
        if (!GetText(pby, dwLength, &nAt, item.m_run.m_strToolVersion) ||
            !GetText(pby, dwLength, &nAt, item.m_run.m_strAddress)) {
            return false;
        }
        // Version 2 adds the run's id; version 1 ends with the address.
        if (dwLength - nAt == 8) {
            // Texts of 3 and 9 bytes end at 20 + 5 + 11 = 36: a body of 44 has an id, one of 36
            // has none and the id stays 0.
            item.m_run.m_qwRunId = LoadLe64(pby + nAt);
        } else if (dwLength != nAt) {
            return false;
        }
        return true;
    }
    if (wType == kRecordEntry) {
        // The size field must agree with the entry's length: both were written from one Load. Which of
        // the two layouts it agrees with tells the version.
        const uint32_t dwSize = dwLength < kRecordFieldsSizeV1 ? 0 : LoadLe32(pby + 8);
        uint32_t dwFields = 0;
        // For 100 record bytes a version 2 body is 140 long and 140 - 40 matches; a version 1 body
        // is 132, where 92 fails and 132 - 32 matches. The length is tested first because the
        // subtraction would wrap on a short body.
        if (dwLength >= kRecordFieldsSize && dwSize == dwLength - kRecordFieldsSize) {
            dwFields = kRecordFieldsSize;
            item.m_record.m_qwRunId = LoadLe64(pby + 32);
        } else if (dwLength >= kRecordFieldsSizeV1 && dwSize == dwLength - kRecordFieldsSizeV1) {
            dwFields = kRecordFieldsSizeV1;
        } else {
            return false;
        }
        item.m_eKind = CFileItem::kRecord;
        item.m_record.m_iSensor = static_cast<int32_t>(LoadLe32(pby));
        item.m_record.m_dwTick = LoadLe32(pby + 4);
        item.m_record.m_qwWallMicros = LoadLe64(pby + 12);
        item.m_record.m_qwMonotonicMicros = LoadLe64(pby + 20);
        item.m_record.m_dwNumber = LoadLe32(pby + 28);
        item.m_record.m_bytes.assign(pby + dwFields, pby + dwLength);
        return true;
    }
    // Whole, but of a type this reader does not know (a later version's): kept and skipped.
    item.m_eKind = CFileItem::kUnknown;
    // The type and the whole length are already set, so a caller can step over the entry.
    return true;
}
