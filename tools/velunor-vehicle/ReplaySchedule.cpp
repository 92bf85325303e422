#include "tools/velunor-vehicle/ReplaySchedule.h"

#include <cmath>

namespace vehicle {

CReplaySchedule::CReplaySchedule(double dSpeed)
    : m_dSpeed(dSpeed), m_llPassStartNs(0), m_llFirstNs(0), m_qwLastDueUs(0) {}

void CReplaySchedule::StartPass(int64_t llFirstNs) {
    m_llFirstNs = llFirstNs;
}

uint64_t CReplaySchedule::DueUs(int64_t llTimeNs) {
    if (m_dSpeed <= 0) {
        return 0;
    }
    const int64_t llCaptureNs = m_llPassStartNs + (llTimeNs - m_llFirstNs);
    const double dDueUs = static_cast<double>(llCaptureNs) / m_dSpeed / 1000.0;
    const uint64_t qwDueUs = dDueUs > 0 ? static_cast<uint64_t>(std::llround(dDueUs)) : 0;
    if (qwDueUs > m_qwLastDueUs) {
        m_qwLastDueUs = qwDueUs;
    }
    return m_qwLastDueUs;
}

void CReplaySchedule::EndPass(int64_t llLastNs, uint64_t qwCount) {
    const int64_t llSpanNs = llLastNs > m_llFirstNs ? llLastNs - m_llFirstNs : 0;
    const int64_t llGapNs = qwCount > 1 ? llSpanNs / static_cast<int64_t>(qwCount - 1) : 0;
    m_llPassStartNs += llSpanNs + llGapNs;
}

} // namespace vehicle
