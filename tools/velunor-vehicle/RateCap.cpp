#include "tools/velunor-vehicle/RateCap.h"

#include <algorithm>
#include <cmath>

namespace vehicle {

namespace {

const double kHeaderBytes =
    20 + 8; // IPv4 and UDP: what the datagram takes on the network besides its payload

// A datagram that went out this much after it was let go (a wake-up and a send can take that long) is
// still on time: the next one keeps to the cap's grid, making up at most this much time.
const double kOnTimeUs = 1000;

} // namespace

CRateCap::CRateCap(double dPacketsPerSecond, double dMegabitsPerSecond)
    : m_dPacketsPerSecond(dPacketsPerSecond), m_dMegabitsPerSecond(dMegabitsPerSecond), m_dEarliestUs(0),
      m_qwEarliestUs(0) {}

void CRateCap::Sent(uint64_t qwSentUs, uint32_t dwLength) {
    double dGapUs = 0;
    if (m_dPacketsPerSecond > 0) {
        dGapUs = 1e6 / m_dPacketsPerSecond;
    }
    if (m_dMegabitsPerSecond > 0) {
        const double dBits = (static_cast<double>(dwLength) + kHeaderBytes) * 8.0;
        dGapUs = std::max(dGapUs, dBits / m_dMegabitsPerSecond);
    }
    const double dSentUs = static_cast<double>(qwSentUs);
    const bool bOnTime = m_qwEarliestUs != 0 && dSentUs < m_dEarliestUs + std::max(dGapUs, kOnTimeUs);
    m_dEarliestUs = (bOnTime ? m_dEarliestUs : dSentUs) + dGapUs;
    // Rounded up, so that the cap is never exceeded.
    m_qwEarliestUs = static_cast<uint64_t>(std::ceil(m_dEarliestUs));
}

} // namespace vehicle
