#include "bench/e2e/BenchReceivers.h"
#include "link/ByteOrder.h"
#include "tools/settings/SettingsWriter.h"
#include "tools/simulator/VehicleFrames.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace bench {

// ---- CTally ---------------------------------------------------------------------------------------------

void CTally::Begin(DWORD dwTrial, size_t nSamples, unsigned nSensors) {
    for (unsigned i = 0; i < kMaxSensors; ++i) {
        m_aqwFrames[i] = 0;
        m_abFlushed[i] = false;
    }
    m_llFirstNs = 0;
    m_llLastNs = 0;
    m_latenciesUs.clear();
    // OnFrame stops sampling at this same size, so push_back does not reallocate in the middle of
    // a trial.
    m_latenciesUs.reserve(nSamples);
    m_nSampleLimit = nSamples;
    // Clamped to 1..64 (0 becomes 1, 100 becomes 64), which keeps the loop in Frames inside the
    // array.
    m_nSensors = nSensors < 1 ? 1 : nSensors > kMaxSensors ? static_cast<unsigned>(kMaxSensors) : nSensors;
    m_nFlushed = 0;
    m_dwTrial = dwTrial; // last: the receiving thread acts on frames of this trial from here on
}

void CTally::OnFrame(const unsigned char* pbyFrame, bool bClosing, int64_t llNowNs, unsigned nSensor) {
    if (nSensor >= kMaxSensors) {
        return;
    }
    const CFrameStamp stamp = ReadStamp(pbyFrame);
    if (stamp.dwSender == kFlushSender) {
        // The exchange counts each sensor once however many flush frames reach it, and a flush
        // frame of an earlier trial fails the number test. The release increment pairs with the
        // acquire load in WaitForFlush, which makes the plain timing and latency fields visible to
        // the waiting thread.
        if (stamp.dwSequence == m_dwTrial.load() && !m_abFlushed[nSensor].exchange(true)) {
            m_nFlushed.fetch_add(1, std::memory_order_release);
        }
        return;
    }
    if (stamp.dwSender == kStopSender) {
        return;
    }
    m_aqwFrames[nSensor].fetch_add(1, std::memory_order_relaxed);
    if (nSensor != 0) {
        return;
    }
    if (m_llFirstNs == 0) {
        m_llFirstNs = llNowNs;
    }
    m_llLastNs = llNowNs;
    if (bClosing && m_latenciesUs.size() < m_nSampleLimit) {
        m_latenciesUs.push_back(static_cast<double>(llNowNs - stamp.llSentNs) / 1000.0);
    }
}

bool CTally::WaitForFlush(DWORD dwMilliseconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    while (m_nFlushed.load(std::memory_order_acquire) < m_nSensors.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint64_t CTally::Frames() const {
    uint64_t qwFewest = m_aqwFrames[0].load();
    for (unsigned i = 1; i < m_nSensors.load(); ++i) {
        qwFewest = std::min(qwFewest, m_aqwFrames[i].load());
    }
    return qwFewest;
}

// Zero when no frame came or all came in one record, whose frames share a timestamp, so a caller
// must check before dividing by it.
double CTally::WindowSeconds() const {
    return static_cast<double>(m_llLastNs - m_llFirstNs) / 1e9;
}

// ---- CBareReceiver ------------------------------------------------------------------------------------

CBareReceiver::CBareReceiver(bool bBatch) : m_bBatch(bBatch) {}

// The loop may be blocked in a receive call, so a stop frame to its own port wakes it. The join
// must precede the destruction of the members, as the thread uses the socket and the tally.
CBareReceiver::~CBareReceiver() {
    if (m_thread.joinable()) {
        CBenchSender stopper(Port(), kStopSender);
        stopper.Send(0);
        m_thread.join();
    }
}

bool CBareReceiver::Start() {
    // The module's socket options: address reuse and a 65,536-byte receive buffer.
    if ((m_bBatch && !CBareUdpSocket::CanReceiveMany()) || !m_socket.Open(0, 65536)) {
        return false;
    }
    m_thread = std::thread(m_bBatch ? &CBareReceiver::LoopMany : &CBareReceiver::LoopOne, this);
    return true;
}

bool CBareReceiver::OnDatagram(const unsigned char* pbyData, size_t nLength, int64_t llNowNs) {
    // Must come before ReadStamp, which reads up to byte 95; a shorter datagram is skipped and the
    // loop goes on.
    if (nLength < vehicle::kFrameLength) {
        return true;
    }
    if (ReadStamp(pbyData).dwSender == kStopSender) {
        return false;
    }
    m_tally.OnFrame(pbyData, true, llNowNs);
    return true;
}

void CBareReceiver::LoopOne() {
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const int iReceived = m_socket.ReceiveOne(buffer.data(), buffer.size());
        if (iReceived < 0 || !OnDatagram(buffer.data(), static_cast<size_t>(iReceived), NowNs())) {
            return;
        }
    }
}

void CBareReceiver::LoopMany() {
    // Slots as large as the module's buffer, as a receiver that must take any datagram whole needs.
    const size_t nSlotBytes = 65536;
    std::vector<unsigned char> slots(nSlotBytes * CBareUdpSocket::kMaxBatch);
    size_t anLengths[CBareUdpSocket::kMaxBatch];
    for (;;) {
        const int iTaken =
            m_socket.ReceiveMany(slots.data(), nSlotBytes, CBareUdpSocket::kMaxBatch, anLengths);
        if (iTaken < 0) {
            return;
        }
        // One timestamp serves the whole batch, since its datagrams all became available when the
        // call returned.
        const int64_t llNow = NowNs();
        for (int i = 0; i < iTaken; ++i) {
            if (!OnDatagram(slots.data() + static_cast<size_t>(i) * nSlotBytes, anLengths[i], llNow)) {
                return;
            }
        }
    }
}

// ---- CModuleReceiver ------------------------------------------------------------------------------------

CModuleReceiver::CModuleReceiver() {
    CModuleHost::CHandlers handlers;
    handlers.m_fnRecord = [this](const CHostRecord& record) { OnRecord(record); };
    m_host.SetHandlers(handlers);
    m_host.KeepEvents(false);
}

CModuleReceiver::~CModuleReceiver() {
    // Not left to the members' destructors: m_tally is declared after m_host and would be
    // destroyed first, while the record handler writes to it.
    SetSensors(0);
    m_host.Close();
}

bool CModuleReceiver::Start(std::string& strError) {
    // A port of its own: another program on the default port would take part of the traffic.
    m_wPort = FreePort();
    if (m_wPort == 0 || !WriteModuleSettings({CSettingValue::Text("Address", "127.0.0.1"),
                                              CSettingValue::Dword("Port", m_wPort)})) {
        strError = "cannot write the module's settings";
        return false;
    }
    if (!m_host.Open(CModuleHost::DefaultModulePath())) {
        strError = m_host.Error();
        return false;
    }
    if (!SetSensors(1)) {
        strError = "Startup of sensor 0 failed";
        return false;
    }
    return true;
}

// m_nSensors is both the count and the next index to start: going from 1 to 3 starts 1 and 2,
// going back shuts down 2, then 1. After a failed start the sensors already up stay counted, so a
// later call can shut them down.
bool CModuleReceiver::SetSensors(unsigned nSensors) {
    // The last ones go first: sensor 0 keeps the link, and with it the socket, open throughout.
    while (m_nSensors > nSensors) {
        m_host.Shutdown(static_cast<int>(--m_nSensors));
    }
    while (m_nSensors < nSensors && m_nSensors < CTally::kMaxSensors) {
        if (m_host.Startup(static_cast<int>(m_nSensors)).m_iResult != 1) {
            return false;
        }
        ++m_nSensors;
    }
    return m_nSensors == nSensors;
}

unsigned short CModuleReceiver::Port() const {
    return m_wPort;
}

void CModuleReceiver::OnRecord(const CHostRecord& record) {
    const int64_t llNow = NowNs(); // Load has returned
    if (record.m_dwSize < VELUNOR_RECORD_OVERHEAD) {
        return;
    }
    const unsigned char* pbyRecord = record.m_bytes.data();
    const DWORD dwCount = LoadLe32(pbyRecord + VELUNOR_RECORD_OFF_COUNT);
    const DWORD dwFrameSize = LoadLe32(pbyRecord + VELUNOR_RECORD_OFF_FRAMESIZE);
    // The product is taken in 64 bits: a count of 33554432 with 128-byte frames would wrap to 0 in
    // 32 bits, pass the check and send the loop past the end of the record.
    if (dwFrameSize != vehicle::kFrameLength ||
        VELUNOR_RECORD_OVERHEAD + static_cast<uint64_t>(dwCount) * dwFrameSize > record.m_dwSize) {
        return;
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        // Only the last frame is marked as closing, so a 25-frame record gives one latency sample.
        m_tally.OnFrame(pbyRecord + VELUNOR_RECORD_OFF_FRAMES + i * dwFrameSize, i + 1 == dwCount, llNow,
                        static_cast<unsigned>(record.m_iIndex));
    }
}

} // namespace bench
