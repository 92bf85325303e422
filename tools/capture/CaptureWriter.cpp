/*
 * Stores UDP datagrams as packets in a little-endian pcap file. Open writes the file header, Write
 * builds a record header and a synthetic Ethernet frame back to back in one reused buffer, and
 * Close flushes and ends the file. Write and FlushIfDue do not throw on an I/O failure: the first
 * message stays in m_strError, and Close turns it into an exception. The class takes no lock, so
 * calls from several threads must be serialised by the caller.
 */
#include "tools/capture/CaptureWriter.h"
#include "tools/capture/CaptureError.h"

#include <cerrno>
#include <cstring>

namespace capture {

namespace {

const size_t kFileHeaderLength = 24;
const size_t kRecordHeaderLength = 16;
const uint32_t kMagicMicroseconds = 0xA1B2C3D4u;
const uint32_t kSnapLength = 262144; // tcpdump's default
const std::chrono::seconds kFlushEvery(1);

// pcap files are written in the writer's byte order with the magic telling readers which; we always
// write little-endian, whatever the machine.
void PutLittle16(unsigned char* pby, uint16_t wValue) {
    pby[0] = static_cast<unsigned char>(wValue);
    pby[1] = static_cast<unsigned char>(wValue >> 8);
}

// Low half first: 0xA1B2C3D4 becomes the bytes D4 C3 B2 A1.
void PutLittle32(unsigned char* pby, uint32_t dwValue) {
    PutLittle16(pby, static_cast<uint16_t>(dwValue));
    PutLittle16(pby + 2, static_cast<uint16_t>(dwValue >> 16));
}

} // namespace

// The buffer is sized for the largest record, 16 + 65,549 = 65,565 bytes, so Write never has to
// grow it.
CCaptureWriter::CCaptureWriter()
    : m_packet(kRecordHeaderLength + kMaxEthernetPacket), m_wIdentification(0), m_qwWritten(0),
      m_bUnflushed(false) {}

CCaptureWriter::~CCaptureWriter() = default;

// A file still open is closed here without a report, so call Close first to learn of its errors.
// m_wIdentification is not reset and runs on from one file to the next.
void CCaptureWriter::Open(const std::string& strPath) {
    m_pFile.reset();
    m_strError.clear();
    m_qwWritten = 0;
    m_bUnflushed = false;
    m_lastFlush = std::chrono::steady_clock::now();
    m_strPath = strPath;
    m_pFile.reset(std::fopen(strPath.c_str(), "wb"));
    if (!m_pFile) {
        throw CCaptureError("cannot create the capture " + strPath + ": " + std::strerror(errno));
    }
    unsigned char byHeader[kFileHeaderLength];
    PutLittle32(byHeader, kMagicMicroseconds);
    PutLittle16(byHeader + 4, 2); // version 2.4
    PutLittle16(byHeader + 6, 4);
    PutLittle32(byHeader + 8, 0);  // time zone: UTC
    PutLittle32(byHeader + 12, 0); // accuracy
    PutLittle32(byHeader + 16, kSnapLength);
    PutLittle32(byHeader + 20, kLinkEthernet);
    if (std::fwrite(byHeader, 1, sizeof(byHeader), m_pFile.get()) != sizeof(byHeader)) {
        m_pFile.reset();
        throw CCaptureError("cannot write the capture " + strPath + ": " + std::strerror(errno));
    }
}

bool CCaptureWriter::Write(const CCapturedDatagram& datagram) {
    if (!m_pFile) {
        if (m_strError.empty()) {
            m_strError = "the capture is not open";
        }
        return false;
    }
    // The length limit keeps BuildEthernetPacket inside m_packet. A null payload is acceptable
    // only with length 0, because nothing is copied then.
    if (datagram.dwLength > kMaxUdpPayload || (datagram.dwLength != 0 && datagram.pbyPayload == nullptr)) {
        if (m_strError.empty()) {
            m_strError = "a datagram too long for UDP over IPv4";
        }
        return false;
    }
    unsigned char* pbyRecord = m_packet.data();
    const size_t nLength =
        BuildEthernetPacket(datagram, m_wIdentification++, pbyRecord + kRecordHeaderLength);
    // Floor division, so that a time before 1970 still gives a microsecond field in 0..999999.
    int64_t llMicroseconds = datagram.llTimeNs / 1000;
    if (datagram.llTimeNs % 1000 < 0) {
        --llMicroseconds;
    }
    // For llTimeNs = -1 the step above gives -1 microsecond; the division here then gives 0
    // seconds and a fraction of -1, which is corrected to second -1 and fraction 999999.
    int64_t llSeconds = llMicroseconds / 1000000;
    int64_t llFraction = llMicroseconds % 1000000;
    if (llFraction < 0) {
        llFraction += 1000000;
        --llSeconds;
    }
    PutLittle32(pbyRecord, static_cast<uint32_t>(llSeconds));
    PutLittle32(pbyRecord + 4, static_cast<uint32_t>(llFraction));
    // Captured and original length are the same, since the writer never cuts a packet.
    PutLittle32(pbyRecord + 8, static_cast<uint32_t>(nLength));
    PutLittle32(pbyRecord + 12, static_cast<uint32_t>(nLength));
    const size_t nRecord = kRecordHeaderLength + nLength;
    if (std::fwrite(pbyRecord, 1, nRecord, m_pFile.get()) != nRecord) {
        if (m_strError.empty()) {
            m_strError = "cannot write the capture " + m_strPath + ": " + std::strerror(errno);
        }
        return false;
    }
    ++m_qwWritten;
    m_bUnflushed = true;
    FlushIfDue();
    return true;
}

void CCaptureWriter::FlushIfDue() {
    if (!m_pFile || !m_bUnflushed) {
        return;
    }
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now - m_lastFlush < kFlushEvery) {
        return;
    }
    // Both are updated before the outcome is known, so a failed flush is not repeated until
    // another Write sets the flag again.
    m_lastFlush = now;
    m_bUnflushed = false;
    if (std::fflush(m_pFile.get()) != 0 && m_strError.empty()) {
        m_strError = "cannot write the capture " + m_strPath + ": " + std::strerror(errno);
    }
}

void CCaptureWriter::Close() {
    if (!m_pFile) {
        return;
    }
    const bool bFlushed = std::fflush(m_pFile.get()) == 0;
    const int iError = errno;
    // fclose ends the stream even when it fails, so ownership is released first; otherwise the
    // smart pointer would close it a second time.
    const bool bClosed = std::fclose(m_pFile.release()) == 0;
    if (!bFlushed || !bClosed) {
        throw CCaptureError("cannot write the capture " + m_strPath + ": " + std::strerror(iError));
    }
    if (!m_strError.empty()) {
        throw CCaptureError(m_strError);
    }
}

} // namespace capture
