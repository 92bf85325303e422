// The most a replay sends (--pps N datagrams a second, --mbps N megabits a second of IP datagrams, their
// payload and 28 header bytes): each datagram goes out no sooner than the one before it took at that
// rate. The gaps are counted from when the one before was let go, while it went out within one gap (or
// 1 ms) of that, so that the time a send and a wake-up take does not add up and the rate is the cap's; from
// when it actually went out when it was later than that (a stall), so that a replay that fell behind does not
// catch up in a burst.
#pragma once

#include <cstdint>

namespace vehicle {

class CRateCap {
public:
    // 0 for either: no such cap.
    CRateCap(double dPacketsPerSecond, double dMegabitsPerSecond);

    bool Capped() const { return m_dPacketsPerSecond > 0 || m_dMegabitsPerSecond > 0; }
    // The earliest time (µs of the replay) at which the next datagram may go out; 0 before the first.
    uint64_t EarliestUs() const { return m_qwEarliestUs; }
    // A datagram of dwLength payload bytes went out at qwSentUs.
    void Sent(uint64_t qwSentUs, uint32_t dwLength);

private:
    double m_dPacketsPerSecond;
    double m_dMegabitsPerSecond;
    double m_dEarliestUs; // exact, so that gaps of a fraction of a microsecond do not drift
    uint64_t m_qwEarliestUs;
};

} // namespace vehicle
