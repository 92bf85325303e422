// A sensor's finished records, waiting for the host's Load: a fixed set of preallocated slots, each with its
// record's tick, and the pending slot numbers in ascending order, in an array allocated with the store, so
// storing and taking a record never allocate. It has no lock of its own; the owning sensor's lock guards
// every call.
#pragma once

#include "link/ByteBuffer.h"
#include "platform/Platform.h"

#include <memory>
#include <vector>

class CRecordStore {
public:
    // A capacity of 0 becomes 1. Every slot buffer is allocated here, so storing and taking never allocate
    // a buffer; when they cannot be had, the allocation failure goes through to the caller.
    explicit CRecordStore(const DWORD& dwCapacity);
    virtual ~CRecordStore();
    CRecordStore(const CRecordStore&) = delete;
    CRecordStore& operator=(const CRecordStore&) = delete;

    // Files a record in the slot that the slot rule gives. Refused, with everything already waiting kept,
    // when every slot is pending, for null bytes, or when the bytes do not fit the slot.
    bool Store(const unsigned char* pbyData, DWORD dwSize, DWORD dwTick);
    // Delivers the record in the lowest pending slot and frees the slot. False with the outputs untouched
    // when nothing is pending; false with the record kept when an output is null. The destination must
    // hold the largest record.
    bool Take(unsigned char* pbyDestination, DWORD* pdwSize, DWORD* pdwTick);

    // The slot for a new record, from the pending slots in ascending order: just past the run of
    // consecutive pending slots that starts at the lowest one, wrapping at the capacity; 0 when none.
    static int ChooseSlot(const int* piPendingSlots, size_t nPending, const DWORD& dwCapacity);

    DWORD Capacity() const;
    DWORD PendingCount() const;
    std::vector<int> PendingSlots() const;
    // The byte count held by a slot; 0 for a free slot or a slot number out of range.
    DWORD SlotLength(int iSlot) const;

private:
    DWORD m_dwCapacity;
    std::unique_ptr<int[]> m_pendingSlots; // the first m_dwPending, ascending, at most one per slot
    DWORD m_dwPending;
    std::vector<std::unique_ptr<CByteBuffer>> m_slots;
    std::unique_ptr<DWORD[]> m_ticks; // per slot: handed back unchanged with its record
};
