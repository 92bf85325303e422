// What the simulator sends, kept as a pcap capture (--pcap-out) that tcpdump and Wireshark open: each
// datagram as an IPv4 UDP packet from the sender's socket to the destination.
#pragma once

#include "platform/Platform.h"
#include "tools/capture/CaptureWriter.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vehicle {

class CSentCapture {
public:
    CSentCapture();

    // Creates the file. The destination is the sender's; the source is 127.0.0.1 for a loopback
    // destination and 0.0.0.0 otherwise (an unconnected socket does not know the address the system
    // chooses). Throws capture::CCaptureError.
    void Open(const std::string& strPath, const std::string& strHost, unsigned short wPort);
    bool IsOpen() const { return m_writer.IsOpen(); }
    // A datagram the sender has just sent from its port, stamped with the wall-clock time of the run's start
    // plus the monotonic time since, so that a clock step during the run cannot reorder the capture. No
    // allocation; after the file has refused one, nothing more is written.
    void Record(unsigned short wSourcePort, const unsigned char* pbyData, DWORD dwLength);
    // From the sender's idle loop: what was recorded reaches the file within a second.
    void FlushIfDue() { m_writer.FlushIfDue(); }
    // Closes. False, with strError, when the capture misses anything that was sent.
    bool Close(std::string& strError);
    uint64_t Written() const { return m_writer.Written(); }

private:
    capture::CCaptureWriter m_writer;
    capture::CCapturedDatagram m_datagram; // addresses and ports, filled once
    std::chrono::steady_clock::time_point m_start;
    int64_t m_llStartWallNs;
    bool m_bFailed;
};

} // namespace vehicle
