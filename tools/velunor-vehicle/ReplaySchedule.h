// When each datagram of a replay is due, in microseconds since the replay began: the capture's own
// spacing divided by the speed, pass after pass. Each due time is computed from the datagram's time stamp
// and the pass's start, never by adding up gaps, so no error builds up however long the replay runs.
#pragma once

#include <cstdint>

namespace vehicle {

class CReplaySchedule {
public:
    // dSpeed > 0 scales the capture's time (2: twice as fast); 0 makes everything due at once.
    explicit CReplaySchedule(double dSpeed);

    // The pass's first datagram has the capture time llFirstNs.
    void StartPass(int64_t llFirstNs);
    // The due time of a datagram of the current pass. Never earlier than the one before it: a datagram
    // whose time stamp steps back (a clock step during the capture) goes out at once after its predecessor.
    uint64_t DueUs(int64_t llTimeNs);
    // The pass held qwCount datagrams, the last at capture time llLastNs. The next pass begins one mean
    // gap of this pass after its last datagram, so that a looped steady stream stays steady.
    void EndPass(int64_t llLastNs, uint64_t qwCount);

private:
    double m_dSpeed;
    int64_t m_llPassStartNs; // capture time since the first pass began, at which this pass begins
    int64_t m_llFirstNs;     // the capture time of this pass's first datagram
    uint64_t m_qwLastDueUs;
};

} // namespace vehicle
