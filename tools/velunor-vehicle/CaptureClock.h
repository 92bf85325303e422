// The capture's time as a replay follows it: a time stamp that steps back (a clock step while the capture
// was taken, or files put one after the other) is moved up to its predecessor's, and every later stamp
// with it, so that the datagram goes out right after its predecessor and those after it keep their own
// spacing. Each step back is counted, with the largest.
#pragma once

#include <cstdint>

namespace vehicle {

class CCaptureClock {
public:
    CCaptureClock();

    // A pass begins: llFirstNs is the time of the capture's first packet, of whatever kind.
    void Start(int64_t llFirstNs);
    // The time at which a replay places the datagram of time stamp llTimeNs, read in the capture's order;
    // never before the one before it.
    int64_t Place(int64_t llTimeNs, uint64_t qwPacket);

    uint64_t Steps() const { return m_qwSteps; }
    int64_t LargestStepNs() const { return m_llLargestNs; }
    uint64_t LargestStepPacket() const { return m_qwLargestPacket; } // the packet whose stamp stepped back

private:
    int64_t m_llLastNs;  // the last placed time
    int64_t m_llShiftNs; // added to every stamp: the steps back so far
    uint64_t m_qwSteps;
    int64_t m_llLargestNs;
    uint64_t m_qwLargestPacket;
};

} // namespace vehicle
