// Writes datagrams as a pcap capture (microsecond time stamps, Ethernet link type) that tcpdump,
// Wireshark and the capture reader open. What is written reaches the file at least once a second (each
// Write, and FlushIfDue from a writer's idle loop, see to it) and at Close, so that a tool that is killed
// loses at most its last second. Needs no capture library, so it works in every build.
#pragma once

#include "tools/capture/CapturedDatagram.h"
#include "tools/capture/PacketLayout.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace capture {

class CCaptureWriter {
public:
    CCaptureWriter();
    ~CCaptureWriter(); // closes; an error then is lost: call Close to see it
    CCaptureWriter(const CCaptureWriter&) = delete;
    CCaptureWriter& operator=(const CCaptureWriter&) = delete;

    // Creates (or replaces) the file and writes the file header. Throws CCaptureError.
    void Open(const std::string& strPath);
    // One packet: the datagram's addresses, ports, payload and time (llTimeNs, rounded down to the
    // microsecond). A payload longer than kMaxUdpPayload is refused. No allocation; false, with Error(),
    // when the datagram is refused or the file could not take it (the first error is kept).
    bool Write(const CCapturedDatagram& datagram);
    // Hands what was written since the last flush to the file when that was a second ago or more. No
    // allocation; a failure is kept as Write's are.
    void FlushIfDue();
    // Flushes and closes. Throws CCaptureError when anything written was not stored.
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }
    uint64_t Written() const { return m_qwWritten; }
    const std::string& Error() const { return m_strError; }

private:
    struct CFileCloser {
        void operator()(FILE* pFile) const { std::fclose(pFile); }
    };

    std::unique_ptr<FILE, CFileCloser> m_pFile;
    std::string m_strPath;
    std::vector<unsigned char> m_packet; // one packet's record header and bytes, sized once
    uint16_t m_wIdentification;
    uint64_t m_qwWritten;
    bool m_bUnflushed; // written since the last flush
    std::chrono::steady_clock::time_point m_lastFlush;
    std::string m_strError;
};

} // namespace capture
