#include "tools/velunor-records/CaptureCopies.h"

#include <algorithm>

namespace {

uint64_t Mix(uint64_t qwHash, uint64_t qwValue) {
    for (int i = 0; i < 8; ++i) {
        qwHash = (qwHash ^ ((qwValue >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
    return qwHash;
}

// The datagram's sender, receiver, identification and bytes, in one number.
uint64_t KeyOf(const capture::CCapturedDatagram& datagram) {
    uint64_t qwHash = 14695981039346656037ull;
    qwHash = Mix(qwHash, (static_cast<uint64_t>(datagram.dwSource) << 32) | datagram.dwDestination);
    qwHash = Mix(qwHash, (static_cast<uint64_t>(datagram.wSourcePort) << 48) |
                             (static_cast<uint64_t>(datagram.wDestinationPort) << 32) |
                             (static_cast<uint64_t>(datagram.wIdentification) << 16));
    qwHash = Mix(qwHash, datagram.dwLength);
    for (uint32_t i = 0; i < datagram.dwLength; ++i) {
        qwHash = (qwHash ^ datagram.pbyPayload[i]) * 1099511628211ull;
    }
    return qwHash;
}

} // namespace

bool CCaptureCopies::IsCopy(const capture::CCapturedDatagram& datagram) {
    const uint64_t qwKey = KeyOf(datagram);
    const auto range = m_byKey.equal_range(qwKey);
    for (auto it = range.first; it != range.second; ++it) {
        const int64_t llApart = datagram.llTimeNs - it->second.m_llTimeNs;
        if (llApart <= kWindowNs && -llApart <= kWindowNs) {
            ++m_qwCopies;
            const uint32_t dwFirst = it->second.m_dwInterface;
            ++m_byInterfaces[std::make_pair(std::min(dwFirst, datagram.dwInterface),
                                            std::max(dwFirst, datagram.dwInterface))];
            return true;
        }
    }
    if (m_recent.size() == kMaxHeld) {
        const CSeen& oldest = m_recent.front();
        const auto old = m_byKey.equal_range(oldest.m_qwKey);
        for (auto it = old.first; it != old.second; ++it) {
            if (it->second.m_llTimeNs == oldest.m_llTimeNs &&
                it->second.m_dwInterface == oldest.m_dwInterface) {
                m_byKey.erase(it);
                break;
            }
        }
        m_recent.pop_front();
    }
    const CSeen seen{datagram.llTimeNs, qwKey, datagram.dwInterface};
    m_recent.push_back(seen);
    m_byKey.emplace(qwKey, seen);
    return false;
}
