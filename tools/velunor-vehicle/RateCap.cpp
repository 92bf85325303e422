#include "tools/velunor-vehicle/RateCap.h"

#include <algorithm>
#include <cmath>

namespace vehicle {

namespace {

const double kHeaderBytes =
    20 + 8; // IPv4 and UDP: what the datagram takes on the network besides its payload

} // namespace

CRateCap::CRateCap(double dPacketsPerSecond, double dMegabitsPerSecond)
    : m_dPacketsPerSecond(dPacketsPerSecond), m_dMegabitsPerSecond(dMegabitsPerSecond), m_qwEarliestUs(0) {}

void CRateCap::Sent(uint64_t qwSentUs, uint32_t dwLength) {
    double dGapUs = 0;
    if (m_dPacketsPerSecond > 0) {
        dGapUs = 1e6 / m_dPacketsPerSecond;
    }
    if (m_dMegabitsPerSecond > 0) {
        const double dBits = (static_cast<double>(dwLength) + kHeaderBytes) * 8.0;
        dGapUs = std::max(dGapUs, dBits / m_dMegabitsPerSecond);
    }
    // Rounded up, so that the cap is never exceeded.
    m_qwEarliestUs = qwSentUs + static_cast<uint64_t>(std::ceil(dGapUs));
}

} // namespace vehicle
