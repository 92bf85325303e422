#include "sensors/RecordStore.h"

#include <cstring>

CRecordStore::CRecordStore(const DWORD& dwCapacity)
    : m_dwCapacity(dwCapacity != 0 ? dwCapacity : 1), m_pendingSlots(new int[m_dwCapacity]), m_dwPending(0),
      m_ticks(new DWORD[m_dwCapacity]()) {
    m_slots.reserve(m_dwCapacity);
    for (DWORD dwSlot = 0; dwSlot < m_dwCapacity; ++dwSlot) {
        m_slots.push_back(std::make_unique<CByteBuffer>());
    }
}

CRecordStore::~CRecordStore() = default;

// Needs the slots in ascending order: it returns the slot after the first unbroken run, wrapping
// at the capacity. With capacity 4, {0, 1, 3} gives 2 and {2, 3} gives 0.
int CRecordStore::ChooseSlot(const int* piPendingSlots, size_t nPending, const DWORD& dwCapacity) {
    if (piPendingSlots == nullptr || nPending == 0) {
        return 0;
    }
    int iLast = piPendingSlots[0];
    for (size_t i = 1; i < nPending && piPendingSlots[i] <= iLast + 1; ++i) {
        iLast = piPendingSlots[i];
    }
    const DWORD dwModulus = dwCapacity != 0 ? dwCapacity : 1;
    return static_cast<int>((static_cast<DWORD>(iLast) + 1) % dwModulus);
}

bool CRecordStore::Store(const unsigned char* pbyData, DWORD dwSize, DWORD dwTick) {
    // With every slot pending the rule would point at an unread record; the newcomer is refused instead.
    if (pbyData == nullptr || m_dwPending >= m_dwCapacity) {
        return false;
    }
    const int iSlot = ChooseSlot(m_pendingSlots.get(), m_dwPending, m_dwCapacity);
    CByteBuffer& slot = *m_slots[static_cast<size_t>(iSlot)];
    if (!slot.Append(pbyData, dwSize)) {
        return false; // the slot was left as it was: empty
    }
    DWORD dwAt = 0;
    while (dwAt < m_dwPending && m_pendingSlots[dwAt] < iSlot) {
        ++dwAt;
    }
    for (DWORD i = m_dwPending; i > dwAt; --i) {
        m_pendingSlots[i] = m_pendingSlots[i - 1];
    }
    m_pendingSlots[dwAt] = iSlot;
    m_ticks[static_cast<size_t>(iSlot)] = dwTick;
    ++m_dwPending;
    return true;
}

bool CRecordStore::Take(unsigned char* pbyDestination, DWORD* pdwSize, DWORD* pdwTick) {
    if (m_dwPending == 0 || pbyDestination == nullptr || pdwSize == nullptr || pdwTick == nullptr) {
        return false;
    }
    const int iSlot = m_pendingSlots[0];
    CByteBuffer& slot = *m_slots[static_cast<size_t>(iSlot)];
    const DWORD dwLength = slot.Length();
    if (dwLength != 0) {
        std::memcpy(pbyDestination, slot.Data(), dwLength);
    }
    *pdwSize = dwLength;
    *pdwTick = m_ticks[static_cast<size_t>(iSlot)];
    slot.Clear();
    --m_dwPending;
    for (DWORD i = 0; i < m_dwPending; ++i) {
        m_pendingSlots[i] = m_pendingSlots[i + 1];
    }
    return true;
}

DWORD CRecordStore::Capacity() const {
    return m_dwCapacity;
}

DWORD CRecordStore::PendingCount() const {
    return m_dwPending;
}

std::vector<int> CRecordStore::PendingSlots() const {
    std::vector<int> slots;
    slots.assign(m_pendingSlots.get(), m_pendingSlots.get() + m_dwPending);
    return slots;
}

// An index out of range gives 0, just as an empty slot does.
DWORD CRecordStore::SlotLength(int iSlot) const {
    if (iSlot < 0 || static_cast<DWORD>(iSlot) >= m_dwCapacity) {
        return 0;
    }
    return m_slots[static_cast<size_t>(iSlot)]->Length();
}
