// Sending the simulated vehicle's datagrams: a UDP sender, the pacing schedule and the paced run.
#pragma once

#include "platform/Platform.h"
#include "tools/simulator/VehicleFrames.h"
#include "tools/simulator/VehicleOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vehicle {

// One UDP socket aimed at one address and port.
class CVehicleSender {
public:
    CVehicleSender();
    ~CVehicleSender();
    CVehicleSender(const CVehicleSender&) = delete;
    CVehicleSender& operator=(const CVehicleSender&) = delete;

    // strAddress is a host name or a dotted IPv4 address. False, with Error(), when it has no IPv4 address
    // or the socket cannot be made.
    bool Open(const std::string& strAddress, unsigned short wPort);
    // One datagram; an empty one is sent as a zero-byte datagram. False, with Error(), when it was refused.
    bool Send(const unsigned char* pbyData, DWORD dwLength);
    bool Send(const std::vector<unsigned char>& datagram);
    void Close();
    bool IsOpen() const { return m_hSocket != INVALID_SOCKET; }
    // The socket's own port, which the system chose at the first send; 0 before it.
    unsigned short LocalPort();
    const std::string& Error() const { return m_strError; }

private:
    void Fail(const char* pszCall, int iCode, const char* pszText);

    SOCKET m_hSocket;
    sockaddr_in m_target;
    unsigned short m_wLocalPort;
    bool m_bSocketsStarted;
    bool m_bResolveFailed;
    std::string m_strError;
};

// When each datagram of a run is due, counted in microseconds from the run's start. Datagram n is due at
// n / rate, computed from n and never by adding intervals, so no error builds up however long the run.
// A loop that wakes late sends what has fallen due in one burst; one that fell further behind than
// kStallUs (the sender was stopped, or the machine held it) skips the slots it missed instead, so that a
// receiver is not flooded with what a vehicle would have sent while it was away.
class CSendSchedule {
public:
    static constexpr uint64_t kMaxBurst = 1024; // then the loop looks at the stop flag again
    static constexpr uint64_t kUnlimited = ~static_cast<uint64_t>(0);
    static constexpr uint64_t kStallUs = 200000;

    // qwCount 0 and qwDurationUs 0 mean no limit of that kind.
    CSendSchedule(double dRate, uint64_t qwCount, uint64_t qwDurationUs);
    uint64_t DueAtUs(uint64_t qwIndex) const;
    // How many datagrams have fallen due by the time, within the run's limit.
    uint64_t DueBy(uint64_t qwElapsedUs) const;
    // The run's number of datagrams: the count, those due before the duration ends, or kUnlimited.
    uint64_t Limit() const { return m_qwLimit; }
    // How many to send now, having sent qwSent.
    uint64_t Burst(uint64_t qwSent, uint64_t qwElapsedUs) const;
    bool Finished(uint64_t qwSent, uint64_t qwElapsedUs) const;
    // When there is next something to do: the next datagram, or the end of the duration.
    uint64_t WakeUs(uint64_t qwSent) const;
    // The slots a run that has sent qwSent skips at the time: all that fell due, once the next one is more
    // than kStallUs late; else 0.
    uint64_t Missed(uint64_t qwSent, uint64_t qwElapsedUs) const;

private:
    uint64_t Due(uint64_t qwElapsedUs) const;

    double m_dRate;
    uint64_t m_qwCount;
    uint64_t m_qwDurationUs;
    uint64_t m_qwLimit;
};

struct VehicleSummary {
    DWORD dwSeed = 0;
    uint64_t qwSent = 0;                    // datagrams the socket took
    uint64_t qwByKind[kDatagramKinds] = {}; // of those, by DatagramKind
    uint64_t qwFailed = 0;                  // datagrams the socket refused
    std::string strSendError;               // why the first refused one was refused
    double dSeconds = 0;                    // the whole run
    double dFirstSend = 0; // seconds since the start at which the first and the last datagram went out
    double dLastSend = 0;
    uint64_t qwStalls = 0;       // times the run fell more than CSendSchedule::kStallUs behind
    uint64_t qwSkipped = 0;      // the slots it skipped then: datagrams not made, no frame numbers used
    bool bStopped = false;       // ended by the stop flag rather than by the count or the duration
    std::string strError;        // why the run could not start
    std::string strCaptureError; // why the --pcap-out capture misses datagrams that were sent

    // Datagrams per second between the first and the last one: a run of n datagrams spans n - 1 intervals.
    double Rate() const {
        return qwSent > 1 && dLastSend > dFirstSend
                   ? static_cast<double>(qwSent - 1) / (dLastSend - dFirstSend)
                   : 0;
    }
};

// A seed for a run that was given none.
DWORD DrawSeed();

typedef std::function<void(const VehicleSummary&)> ProgressFunction;

// Sends datagrams at the options' rate until the count or the duration is reached or stop becomes true.
// Called about once a second with the summary so far, when given. False, with summary.strError, when the
// socket cannot be opened. Without a seed in the options a seed is drawn; the summary names it.
bool RunVehicle(const CVehicleOptions& options, std::atomic<bool>& stop, VehicleSummary& summary,
                const ProgressFunction& onProgress = ProgressFunction());

// The closing lines: datagrams by kind and fault, duration, actual rate.
std::string FormatSummary(const CVehicleOptions& options, const VehicleSummary& summary);

} // namespace vehicle
