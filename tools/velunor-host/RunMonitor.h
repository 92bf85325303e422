// What a run of velunor-host shows while it runs, once a second: one snapshot of its counters (frames the
// module took, records, missing frames, the sockets on the module's port and the programs sharing it, the
// kernel's drops, health), for the status line and for any other reader of the run.
#pragma once

#include "tools/os/UdpPortSockets.h"
#include "tools/velunor-host/HostTally.h"
#include "tools/velunor-host/ParameterWriter.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

struct CRunSnapshot {
    double m_dSeconds = 0;   // since the run became ready
    uint64_t m_qwFrames = 0; // valid frames the module took: each one updates the parameter table once
    double m_dFramesPerSecond = 0;
    uint64_t m_qwRecords = 0;
    double m_dRecordsPerSecond = 0;
    uint64_t m_qwMissing = 0;                   // numbered frames that no record held
    CPortSockets m_sockets;                     // at this look
    std::vector<CPortSharer> m_sharersSeen;     // every other program seen on the port since ready
    uint32_t m_dwUnknownSeen = 0;               // the most sockets of unseen owners at one look since then
    std::vector<std::pair<int, bool>> m_health; // by sensor: the last answer, for sensors asked
};

class CRunMonitor {
public:
    CRunMonitor(const CHostTally& tally, const CParameterWriter& parameters, unsigned short wPort);

    // Before the sensors start: the port as it was without the module's socket.
    void CountBefore() { m_watch.CountBefore(); }
    // Looks at the port and the counters now; the rates are over the time since the previous sample.
    CRunSnapshot Sample();
    // The last sample, for a reader on another thread.
    CRunSnapshot Latest() const;

private:
    typedef std::chrono::steady_clock Clock;

    const CHostTally& m_tally;
    const CParameterWriter& m_parameters;
    CUdpPortWatch m_watch;
    const Clock::time_point m_start;
    Clock::time_point m_last;
    mutable std::mutex m_mutex;
    CRunSnapshot m_latest;
};

// The programs in `seen` with those of `now` added, each once.
void AddSharers(std::vector<CPortSharer>& seen, const std::vector<CPortSharer>& now);
