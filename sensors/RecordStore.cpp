#include "sensors/RecordStore.h"

#include <cstring>

CRecordStore::CRecordStore(const DWORD& dwCapacity) : m_dwCapacity(dwCapacity != 0 ? dwCapacity : 1) {
    m_slots.reserve(m_dwCapacity);
    for (DWORD dwSlot = 0; dwSlot < m_dwCapacity; ++dwSlot) {
        m_slots.push_back(std::make_unique<CByteBuffer>());
    }
}

CRecordStore::~CRecordStore() = default;

int CRecordStore::ChooseSlot(const std::list<RecordEntry>& pending, const DWORD& dwCapacity) {
    if (pending.empty()) {
        return 0;
    }
    auto it = pending.begin();
    int iLast = it->m_iSlot;
    for (++it; it != pending.end() && it->m_iSlot <= iLast + 1; ++it) {
        iLast = it->m_iSlot;
    }
    const DWORD dwModulus = dwCapacity != 0 ? dwCapacity : 1;
    return static_cast<int>((static_cast<DWORD>(iLast) + 1) % dwModulus);
}

bool CRecordStore::Store(const unsigned char* pbyData, DWORD dwSize, DWORD dwTick) {
    // With every slot pending the rule would point at an unread record; the newcomer is refused instead.
    if (pbyData == nullptr || m_pending.size() >= m_dwCapacity) {
        return false;
    }
    try {
        const int iSlot = ChooseSlot(m_pending, m_dwCapacity);
        CByteBuffer& slot = *m_slots[static_cast<size_t>(iSlot)];
        auto it = m_pending.begin();
        while (it != m_pending.end() && it->m_iSlot < iSlot) {
            ++it;
        }
        const auto entry = m_pending.insert(it, RecordEntry{iSlot, dwTick});
        if (!slot.Append(pbyData, dwSize)) {
            m_pending.erase(entry); // the slot was left as it was: empty
            return false;
        }
        return true;
    } catch (...) {
        return false; // the list entry could not be had; nothing was filed
    }
}

bool CRecordStore::Take(unsigned char* pbyDestination, DWORD* pdwSize, DWORD* pdwTick) {
    if (m_pending.empty() || pbyDestination == nullptr || pdwSize == nullptr || pdwTick == nullptr) {
        return false;
    }
    const RecordEntry& entry = m_pending.front();
    CByteBuffer& slot = *m_slots[static_cast<size_t>(entry.m_iSlot)];
    const DWORD dwLength = slot.Length();
    if (dwLength != 0) {
        std::memcpy(pbyDestination, slot.Data(), dwLength);
    }
    *pdwSize = dwLength;
    *pdwTick = entry.m_dwTick;
    slot.Clear();
    m_pending.pop_front();
    return true;
}

DWORD CRecordStore::Capacity() const {
    return m_dwCapacity;
}

DWORD CRecordStore::PendingCount() const {
    return static_cast<DWORD>(m_pending.size());
}

std::vector<int> CRecordStore::PendingSlots() const {
    std::vector<int> slots;
    slots.reserve(m_pending.size());
    for (const RecordEntry& entry : m_pending) {
        slots.push_back(entry.m_iSlot);
    }
    return slots;
}

DWORD CRecordStore::SlotLength(int iSlot) const {
    if (iSlot < 0 || static_cast<DWORD>(iSlot) >= m_dwCapacity) {
        return 0;
    }
    return m_slots[static_cast<size_t>(iSlot)]->Length();
}
