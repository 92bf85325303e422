/*
 * Passes updates through a fixed ring without a lock: Push fills the slot at the head and then
 * advances m_qwHead, Pop copies the oldest slot out and then advances m_qwTail. Both counters only
 * grow, and the modulo turns them into slot numbers. Entries stay raw bytes until Entry decodes
 * them.
 */
#include "tools/velunor-host/ParameterRing.h"
#include "link/ByteOrder.h"

#include <cstring>

namespace {

const size_t kEntrySize = sizeof(tagCRITICALPARAMENTRY);
const size_t kTypeOffset = offsetof(tagCRITICALPARAMENTRY, nType);
const size_t kTickOffset = offsetof(tagCRITICALPARAMENTRY, dwTick);
const size_t kValueOffset = offsetof(tagCRITICALPARAMENTRY, dValue);

} // namespace

double CParameterEntry::Value() const {
    double dValue = 0;
    std::memcpy(&dValue, &m_qwBits, sizeof(dValue));
    return dValue;
}

// dwIndex must be below Count(); it is not checked here.
CParameterEntry CParameterEvent::Entry(DWORD dwIndex) const {
    const unsigned char* pbyEntry = m_abyEntries + dwIndex * kEntrySize;
    return {static_cast<int>(static_cast<int32_t>(LoadLe32(pbyEntry + kTypeOffset))),
            LoadLe32(pbyEntry + kTickOffset), LoadLe64(pbyEntry + kValueOffset)};
}

bool CParameterEvent::Assign(const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick) {
    // Of 30 entries the first 24 are kept and the result is false.
    const bool bWhole = dwCount <= kMaxEntries;
    m_dwTick = dwTick;
    m_dwCount = pEntries != nullptr ? (bWhole ? dwCount : static_cast<DWORD>(kMaxEntries)) : 0;
    // As bytes: a copy through a double could quiet a signalling NaN.
    std::memcpy(m_abyEntries, pEntries, m_dwCount * kEntrySize);
    return bWhole;
}

// Closes the gaps in place: if only the second of three entries is unchanged, the third moves to
// index 1 and the count becomes 2. Comparing bits makes 0.0 and -0.0 differ and lets an identical
// NaN count as unchanged. A type that comes twice is compared with its earlier entry.
void CParameterEvent::KeepChanged(std::map<int, uint64_t>& shown) {
    DWORD dwKept = 0;
    for (DWORD i = 0; i < m_dwCount; ++i) {
        const CParameterEntry entry = Entry(i);
        const auto it = shown.find(entry.m_iType);
        if (it != shown.end() && it->second == entry.m_qwBits) {
            continue;
        }
        shown[entry.m_iType] = entry.m_qwBits;
        if (dwKept != i) {
            std::memmove(m_abyEntries + dwKept * kEntrySize, m_abyEntries + i * kEntrySize, kEntrySize);
        }
        ++dwKept;
    }
    m_dwCount = dwKept;
}

CParameterRing::CParameterRing(size_t nSlots)
    : m_nSlots(nSlots), m_pSlots(std::make_unique<CParameterEvent[]>(nSlots)), m_qwHead(0), m_qwTail(0),
      m_qwSeen(0), m_qwDropped(0), m_qwCut(0) {}

void CParameterRing::Push(const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick) {
    m_qwSeen.fetch_add(1, std::memory_order_relaxed);
    const uint64_t qwHead = m_qwHead.load(std::memory_order_relaxed);
    // The difference is the number of updates waiting. With 4 slots, head 9 and tail 5 the ring is
    // full; once Pop moves the tail to 6, slot 9 % 4 = 1 is free. The acquire pairs with Pop's
    // release, so a slot is refilled only after it was copied out.
    if (qwHead - m_qwTail.load(std::memory_order_acquire) >= m_nSlots) {
        m_qwDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!m_pSlots[qwHead % m_nSlots].Assign(pEntries, dwCount, dwTick)) {
        m_qwCut.fetch_add(1, std::memory_order_relaxed);
    }
    // Released last, so that a consumer which sees the new head also sees the filled slot.
    m_qwHead.store(qwHead + 1, std::memory_order_release);
}

bool CParameterRing::Pop(CParameterEvent& event) {
    const uint64_t qwTail = m_qwTail.load(std::memory_order_relaxed);
    if (qwTail == m_qwHead.load(std::memory_order_acquire)) {
        return false;
    }
    event = m_pSlots[qwTail % m_nSlots];
    m_qwTail.store(qwTail + 1, std::memory_order_release);
    return true;
}
