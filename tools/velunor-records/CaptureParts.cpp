/*
 * Merges by time with one loaded datagram per part, its head: the constructor loads the first
 * heads, and Next refills the part it last took from, then scans for the earliest.
 */
#include "tools/velunor-records/CaptureParts.h"

CCaptureParts::CCaptureParts(const std::string& strPath, const std::vector<uint64_t>& qwStarts) {
    m_parts.resize(qwStarts.size());
    for (size_t i = 0; i < qwStarts.size(); ++i) {
        CPart& part = m_parts[i];
        part.m_pReader = std::make_unique<capture::CCaptureReader>();
        part.m_pReader->KeepCut(true);
        part.m_pReader->Open(strPath);
        capture::CCapturedDatagram skipped;
        for (uint64_t n = 0; n < qwStarts[i] && part.m_pReader->Next(skipped); ++n) {
        }
        // Starts 0, 5, 9 give 5, 4 and no limit: the last part runs until its reader ends.
        part.m_qwLeft = i + 1 < qwStarts.size() ? qwStarts[i + 1] - qwStarts[i] : UINT64_MAX;
        Advance(part);
    }
}

CCaptureParts::~CCaptureParts() = default;

void CCaptureParts::Advance(CPart& part) {
    // The count is tested first, so that a reader does not run on into the next part.
    part.m_bHead = part.m_qwLeft != 0 && part.m_pReader->Next(part.m_head);
    if (part.m_bHead && part.m_qwLeft != UINT64_MAX) {
        --part.m_qwLeft;
    }
}

bool CCaptureParts::Next(capture::CCapturedDatagram& datagram) {
    // Put off until this call, as reading on replaces the head handed out last.
    if (m_nGiven != SIZE_MAX) {
        Advance(m_parts[m_nGiven]);
    }
    m_nGiven = SIZE_MAX;
    for (size_t i = 0; i < m_parts.size(); ++i) {
        const CPart& part = m_parts[i];
        if (part.m_bHead &&
            (m_nGiven == SIZE_MAX || part.m_head.llTimeNs < m_parts[m_nGiven].m_head.llTimeNs)) {
            m_nGiven = i;
        }
    }
    if (m_nGiven == SIZE_MAX) {
        return false;
    }
    datagram = m_parts[m_nGiven].m_head;
    return true;
}
