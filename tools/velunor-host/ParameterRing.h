// The hand-over of parameter updates from the module's receive thread to the host's writer thread. The
// receive thread must never wait for output, so its side only copies the entries' bytes into a slot
// allocated up front and returns; when every slot is taken the update is dropped and counted.
//
// One producer at a time (the parameter table calls its observer under its own lock) and one consumer.
#pragma once

#include "platform/Platform.h"
#include <velunor/VelunorVC.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

// One entry as the module wrote it, read from its bytes: the value is never loaded as a double, so a
// signalling NaN keeps its bits on every platform.
struct CParameterEntry {
    int m_iType;
    DWORD m_dwTick;
    uint64_t m_qwBits;

    // The value for arithmetic and printing; never used to show the bits.
    double Value() const;
    bool IsFinite() const { return ((m_qwBits >> 52) & 0x7FFu) != 0x7FFu; }
};

// One UpdateParameters call.
class CParameterEvent {
public:
    enum : DWORD { kMaxEntries = 24 }; // the module sends at most 6; more are cut and counted

    DWORD Tick() const { return m_dwTick; }
    DWORD Count() const { return m_dwCount; }
    CParameterEntry Entry(DWORD dwIndex) const;
    // Copies the entries' bytes; false when there were more than kMaxEntries.
    bool Assign(const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick);
    // Keeps only the entries whose bits differ from those in shown for their type, and notes them there.
    void KeepChanged(std::map<int, uint64_t>& shown);

private:
    DWORD m_dwTick = 0;
    DWORD m_dwCount = 0;
    unsigned char m_abyEntries[kMaxEntries * sizeof(tagCRITICALPARAMENTRY)] = {};
};

class CParameterRing {
public:
    explicit CParameterRing(size_t nSlots);

    // Producer side: no allocation, no lock, no wait.
    void Push(const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick);
    // Consumer side: the oldest update, false when none waits.
    bool Pop(CParameterEvent& event);

    // Updates seen, dropped for want of a slot, and cut to kMaxEntries entries.
    uint64_t Seen() const { return m_qwSeen.load(); }
    uint64_t Dropped() const { return m_qwDropped.load(); }
    uint64_t Cut() const { return m_qwCut.load(); }

private:
    const size_t m_nSlots;
    std::unique_ptr<CParameterEvent[]> m_pSlots;
    std::atomic<uint64_t> m_qwHead; // next slot to fill, written by the producer
    std::atomic<uint64_t> m_qwTail; // next slot to read, written by the consumer
    std::atomic<uint64_t> m_qwSeen;
    std::atomic<uint64_t> m_qwDropped;
    std::atomic<uint64_t> m_qwCut;
};
