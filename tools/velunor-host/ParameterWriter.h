// Shows the module's parameter updates without slowing the module: the observer on the receive thread
// only copies each update into the ring, and a writer thread of its own hands them to the output. When the
// output falls behind, updates are dropped (never records) and counted. A tap (the web view) sees every
// update on the writer thread before the output's choice of what to show; what it drops is its own.
#pragma once

#include "tools/velunor-host/HostOutput.h"
#include "tools/velunor-host/ParameterReport.h"
#include "tools/velunor-host/ParameterRing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

class CParameterWriter {
public:
    // About four seconds of updates at 4,000 a second before anything is dropped.
    enum : size_t { kDefaultSlots = 16384 };

    // On the writer thread, for every update taken from the ring; it must not wait.
    typedef std::function<void(const CParameterEvent&)> TapFunction;

    CParameterWriter(CHostOutput& output, EParameterReport eReport, size_t nSlots = kDefaultSlots,
                     TapFunction fnTap = TapFunction());
    ~CParameterWriter(); // Stop
    CParameterWriter(const CParameterWriter&) = delete;
    CParameterWriter& operator=(const CParameterWriter&) = delete;

    // False when the thread cannot be started; the updates are then only counted.
    bool Start();
    // On the module's receive thread: copies and returns.
    void Observe(const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick);
    // Writes what still waits, then ends the thread.
    void Stop();

    uint64_t Seen() const { return m_ring.Seen() + m_qwUnshown.load(); }
    uint64_t Dropped() const { return m_ring.Dropped(); }

private:
    void Run();
    void Write(CParameterEvent& event);

    CHostOutput& m_output;
    const EParameterReport m_eReport;
    const TapFunction m_fnTap;
    CParameterRing m_ring;
    std::atomic<uint64_t> m_qwUnshown; // --parameters none
    std::atomic<bool> m_bStop;
    std::thread m_thread;
    std::map<int, uint64_t> m_shown; // by type: the bits last shown (kChanges), writer thread only
};
