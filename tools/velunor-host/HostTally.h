// What a run of the host tool has seen, per sensor: records by kind, frames, missing frames, health. Every
// method may be called from any thread.
#pragma once

#include "tools/common/FrameSequence.h"
#include "tools/hostlib/ModuleHost.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

// One record as the tool shows it: its header and what its numbered frames say.
struct CRecordReport {
    CRecordInfo m_info;
    CSequenceResult m_sequence;
};

struct CSensorTally {
    uint64_t m_aqwRecords[2] = {0, 0}; // by batcher kind: kind-1 batches, kind-2 batches
    uint64_t m_qwOtherRecords = 0;     // without a header, or of a kind the tool does not know
    uint64_t m_qwClosedByAge = 0;
    uint64_t m_qwFrames = 0;
    uint64_t m_qwNumbered = 0; // frames carrying a sequence number
    uint64_t m_qwMissing = 0;
    uint64_t m_qwSteppedBack = 0;
    uint64_t m_qwHealthChecks = 0;
    uint64_t m_qwUnhealthy = 0;
    bool m_bLastHealthy = false; // the last answer, when there was a check
};

class CHostTally {
public:
    // A started sensor shows in the summary also when it delivered nothing.
    void AddSensor(int iIndex);
    // Reads the record and counts it against the sensor's stream of its kind.
    CRecordReport AddRecord(const CHostRecord& record);
    void AddHealth(int iIndex, bool bHealthy);
    void AddParameterUpdate();

    std::map<int, CSensorTally> Sensors() const;
    uint64_t ParameterUpdates() const;
    uint64_t Missing() const;

private:
    mutable std::mutex m_mutex;
    std::map<int, CSensorTally> m_sensors;
    std::map<std::pair<int, int>, CFrameSequence> m_streams; // by sensor, then batcher kind
    uint64_t m_qwParameterUpdates = 0;
};
