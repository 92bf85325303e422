/*
 * Keeps the file's last bytes and the unfinished entries found in them, to test new bytes against
 * both before they are written. Find sets this state, WouldComplete only reads it, and Appended
 * must follow each write, since the file's end is worked out from the kept tail's size. All
 * offsets are file offsets; subtracting m_qwTailStart gives the place in the tail.
 */
#include "tools/recordfile/OpenEntries.h"
#include "link/ByteOrder.h"
#include "tools/recordfile/RecordEntries.h"

#include <algorithm>
#include <cstring>

uint64_t COpenEntries::Reach() {
    // The largest body bound decides: 16 + 16384 = 16400 bytes.
    return RecordFile::kEntryOverhead +
           std::max({RecordFile::kMaxRunBody, RecordFile::kMaxRecordBody, RecordFile::kMaxOtherBody});
}

void COpenEntries::Find(std::vector<unsigned char> tail, uint64_t qwTailStart,
                        const std::vector<Stretch>& stretches) {
    m_entries.clear();
    const uint64_t qwEnd = qwTailStart + tail.size();
    for (const Stretch& stretch : stretches) {
        // Every sync word in a damaged stretch is a candidate a reader tries.
        const uint64_t qwFrom = std::max(stretch.first, qwTailStart);
        const uint64_t qwTo = std::min(stretch.first + stretch.second, qwEnd);
        // The head must lie whole in the tail, as its type and length are read below, but it may
        // run past the stretch.
        for (uint64_t qwAt = qwFrom; qwAt < qwTo && qwAt + RecordFile::kEntryHeadSize <= qwEnd; ++qwAt) {
            const unsigned char* pbyHead = tail.data() + (qwAt - qwTailStart);
            if (std::memcmp(pbyHead, RecordFile::kSync, 4) != 0) {
                continue;
            }
            const uint32_t dwLength = RecordFile::BodyLength(pbyHead);
            const uint64_t qwEntryEnd = qwAt + RecordFile::kEntryOverhead + dwLength;
            // With the file's end at 1000, a head at 900 with length 100 ends at 900 + 16 + 100 =
            // 1016 and is open; length 84 ends at 1000 and is not.
            if (dwLength <= RecordFile::MaxBody(LoadLe16(pbyHead + 4)) && qwEntryEnd > qwEnd) {
                m_entries.push_back(CEntry{qwAt, qwEntryEnd});
            }
        }
    }
    if (!m_entries.empty()) {
        m_tail = std::move(tail);
        m_qwTailStart = qwTailStart;
    }
}

bool COpenEntries::WouldComplete(const unsigned char* pbyData, size_t nCount) const {
    const uint64_t qwEnd = m_qwTailStart + m_tail.size();
    std::vector<unsigned char> body;
    for (const CEntry& entry : m_entries) {
        if (entry.m_qwEnd > qwEnd + nCount) {
            continue; // still open after these bytes
        }
        // The head lies in the file; the body and CRC run on into the new bytes.
        const unsigned char* pbyHead = m_tail.data() + (entry.m_qwOffset - m_qwTailStart);
        const uint64_t qwBodyStart = entry.m_qwOffset + RecordFile::kEntryHeadSize;
        body.clear();
        body.insert(body.end(), m_tail.begin() + static_cast<std::ptrdiff_t>(qwBodyStart - m_qwTailStart),
                    m_tail.end());
        // Entries kept here end past the file's end, and the test above bounds the count by
        // nCount. In the example, 88 bytes come from the tail and 16 from the new data: 100 of
        // body and 4 of CRC.
        body.insert(body.end(), pbyData, pbyData + (entry.m_qwEnd - qwEnd));
        CFileItem item;
        if (RecordFile::DecodeEntry(pbyHead, body.data(), item)) {
            return true;
        }
    }
    return false;
}

void COpenEntries::Appended(const unsigned char* pbyData, size_t nCount) {
    if (m_entries.empty()) {
        return;
    }
    m_tail.insert(m_tail.end(), pbyData, pbyData + nCount);
    const uint64_t qwEnd = m_qwTailStart + m_tail.size();
    // Reached entries go even if they did not decode: WouldComplete subtracts the file's end from
    // theirs, which would wrap below zero.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [qwEnd](const CEntry& entry) { return entry.m_qwEnd <= qwEnd; }),
                    m_entries.end());
    if (m_entries.empty()) {
        m_tail.clear();
        m_tail.shrink_to_fit();
    }
}
