// Replaying a capture (--replay): the UDP payloads of a pcap or pcapng file sent to the destination with
// the capture's own timing, scaled by --speed, over --loop passes, filtered by destination port, source
// address and a window of capture time, capped by --pps and --mbps. Not in the Windows build, which has no
// libpcap.
#pragma once

#include "tools/simulator/VehicleOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace vehicle {

struct ReplaySummary {
    uint64_t qwSent = 0;   // datagrams the socket took, over all passes
    uint64_t qwFailed = 0; // datagrams the socket refused
    std::string strSendError;
    uint64_t qwPasses = 0;   // passes begun
    uint64_t qwSelected = 0; // datagrams of one pass that the window and the filters let through
    uint64_t qwOutsideWindow = 0;
    uint64_t qwOtherPort = 0;
    uint64_t qwOtherSource = 0;
    std::string strCapture;    // what the reader read and skipped in the first pass (FormatCounts)
    std::string strTruncation; // the reader's words when the capture ends inside a packet
    bool bRead = false;        // the capture was opened and read: there is something to sum up
    uint64_t qwStepsBack =
        0; // time stamps of the first pass that stepped back, each sent after its predecessor
    int64_t llLargestStepNs = 0;
    uint64_t qwLargestStepPacket = 0;
    double dSeconds = 0;
    double dLatestUs = 0;        // how late the latest datagram went out, against its due time
    uint64_t qwLatestPacket = 0; // which one: its packet number in the capture,
    uint64_t qwLatestPass = 0;   // and its pass, from 1
    bool bStopped = false;
    std::string strError; // why the replay could not start or went on no further
};

typedef std::function<void(const ReplaySummary&)> ReplayProgressFunction;

// Whether this build can replay.
bool ReplayAvailable();

// The warning of a replay at --speed 0 without a rate cap; empty when there is none to give.
std::string ReplayRateWarning(const CVehicleOptions& options);

// Sends the capture's datagrams as the options say until the passes are done or stop becomes true.
// Called about once a second with the summary so far, when given. False, with summary.strError, when
// the capture or the socket cannot be used, or nothing in the capture is selected.
bool RunReplay(const CVehicleOptions& options, std::atomic<bool>& stop, ReplaySummary& summary,
               const ReplayProgressFunction& onProgress = ReplayProgressFunction());

// The closing lines: what was sent, what the capture held and skipped, how late the latest one was, the
// time steps back.
std::string FormatReplaySummary(const CVehicleOptions& options, const ReplaySummary& summary);

} // namespace vehicle
