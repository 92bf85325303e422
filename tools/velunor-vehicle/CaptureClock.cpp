#include "tools/velunor-vehicle/CaptureClock.h"

namespace vehicle {

CCaptureClock::CCaptureClock()
    : m_llLastNs(0), m_llShiftNs(0), m_qwSteps(0), m_llLargestNs(0), m_qwLargestPacket(0) {}

void CCaptureClock::Start(int64_t llFirstNs) {
    *this = CCaptureClock();
    m_llLastNs = llFirstNs;
}

int64_t CCaptureClock::Place(int64_t llTimeNs, uint64_t qwPacket) {
    const int64_t llPlacedNs = llTimeNs + m_llShiftNs;
    if (llPlacedNs < m_llLastNs) {
        const int64_t llStepNs = m_llLastNs - llPlacedNs;
        m_llShiftNs += llStepNs;
        ++m_qwSteps;
        if (llStepNs > m_llLargestNs) {
            m_llLargestNs = llStepNs;
            m_qwLargestPacket = qwPacket;
        }
        return m_llLastNs;
    }
    m_llLastNs = llPlacedNs;
    return llPlacedNs;
}

} // namespace vehicle
