#include "tools/velunor-records/CaptureCopies.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t Mix(uint64_t qwHash, uint64_t qwValue) {
    qwHash = (qwHash ^ qwValue) * 0x9E3779B97F4A7C15ull;
    return qwHash ^ (qwHash >> 29);
}

// The datagram's sender, receiver, identification and bytes, in one number: eight bytes at a step, as
// this runs for every datagram of the capture.
uint64_t KeyOf(const capture::CCapturedDatagram& datagram) {
    uint64_t qwHash = Mix(0, (static_cast<uint64_t>(datagram.dwSource) << 32) | datagram.dwDestination);
    qwHash = Mix(qwHash, (static_cast<uint64_t>(datagram.wSourcePort) << 48) |
                             (static_cast<uint64_t>(datagram.wDestinationPort) << 32) |
                             (static_cast<uint64_t>(datagram.wIdentification) << 16));
    qwHash = Mix(qwHash, datagram.dwLength);
    uint32_t i = 0;
    for (; i + 8 <= datagram.dwLength; i += 8) {
        uint64_t qwWord;
        std::memcpy(&qwWord, datagram.pbyPayload + i, 8);
        qwHash = Mix(qwHash, qwWord);
    }
    uint64_t qwRest = 0;
    if (i < datagram.dwLength) {
        std::memcpy(&qwRest, datagram.pbyPayload + i, datagram.dwLength - i);
    }
    return Mix(qwHash, qwRest);
}

const size_t kProbes = 32;

} // namespace

CCaptureCopies::CCaptureCopies() : m_slots(2 * static_cast<size_t>(kMaxHeld)) {}

bool CCaptureCopies::IsCopy(const capture::CCapturedDatagram& datagram) {
    const uint64_t qwKey = KeyOf(datagram);
    const size_t nMask = m_slots.size() - 1;
    CSeen* pFree = nullptr;
    CSeen* pOldest = nullptr;
    // Half full at most, so a key is found within a few slots of its own; those let go are passed over.
    for (size_t nProbe = 0; nProbe < kProbes; ++nProbe) {
        CSeen& seen = m_slots[(qwKey + nProbe) & nMask];
        if (!Held(seen)) {
            pFree = pFree != nullptr ? pFree : &seen;
            if (seen.m_qwSerial == 0) {
                break; // never used: the key is not further on
            }
            continue;
        }
        const int64_t llApart = datagram.llTimeNs - seen.m_llTimeNs;
        if (seen.m_qwKey == qwKey && llApart <= kWindowNs && -llApart <= kWindowNs) {
            ++m_qwCopies;
            ++m_byInterfaces[std::make_pair(std::min(seen.m_dwInterface, datagram.dwInterface),
                                            std::max(seen.m_dwInterface, datagram.dwInterface))];
            return true;
        }
        pOldest = pOldest == nullptr || seen.m_qwSerial < pOldest->m_qwSerial ? &seen : pOldest;
    }
    CSeen& slot = pFree != nullptr ? *pFree : *pOldest;
    slot.m_qwKey = qwKey;
    slot.m_llTimeNs = datagram.llTimeNs;
    slot.m_qwSerial = ++m_qwSerial;
    slot.m_dwInterface = datagram.dwInterface;
    return false;
}
