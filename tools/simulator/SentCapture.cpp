#include "tools/simulator/SentCapture.h"
#include "tools/capture/CaptureError.h"

namespace vehicle {

CSentCapture::CSentCapture() : m_llStartWallNs(0), m_bFailed(false) {}

void CSentCapture::Open(const std::string& strPath, const std::string& strHost, unsigned short wPort) {
    capture::Ipv4Address dwDestination = 0;
    if (!capture::ParseAddress(strHost, dwDestination)) {
        throw capture::CCaptureError("not an IPv4 address: " + strHost);
    }
    m_writer.Open(strPath);
    m_datagram = capture::CCapturedDatagram();
    m_datagram.dwDestination = dwDestination;
    m_datagram.wDestinationPort = wPort;
    m_datagram.dwSource = (dwDestination >> 24) == 127 ? 0x7F000001u : 0;
    m_start = std::chrono::steady_clock::now();
    m_llStartWallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    m_bFailed = false;
}

void CSentCapture::Record(unsigned short wSourcePort, const unsigned char* pbyData, DWORD dwLength) {
    if (!m_writer.IsOpen() || m_bFailed) {
        return;
    }
    m_datagram.wSourcePort = wSourcePort;
    m_datagram.pbyPayload = pbyData;
    m_datagram.dwLength = dwLength;
    m_datagram.llTimeNs = m_llStartWallNs + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - m_start)
                                                .count();
    m_bFailed = !m_writer.Write(m_datagram);
}

bool CSentCapture::Close(std::string& strError) {
    try {
        m_writer.Close();
        return true;
    } catch (const capture::CCaptureError& error) {
        strError = error.what();
        return false;
    }
}

} // namespace vehicle
