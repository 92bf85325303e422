#include "bench/e2e/BenchReceivers.h"
#include "platform/host/SettingsWriter.h"
#include "link/ByteOrder.h"
#include "tools/simulator/VehicleFrames.h"

#include <chrono>
#include <cstring>

namespace bench {

namespace {

unsigned short FreePort() {
    SocketsInit();
    const SOCKET hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (hSocket == INVALID_SOCKET) {
        return 0;
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned short wPort = 0;
    int iLength = sizeof(address);
    if (bind(hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(hSocket, reinterpret_cast<sockaddr*>(&address), &iLength) == 0) {
        wPort = ntohs(address.sin_port);
    }
    closesocket(hSocket);
    return wPort;
}

} // namespace

// ---- CTally ---------------------------------------------------------------------------------------------

void CTally::Begin(DWORD dwTrial, size_t nSamples) {
    m_qwFrames = 0;
    m_llFirstNs = 0;
    m_llLastNs = 0;
    m_latenciesUs.clear();
    m_latenciesUs.reserve(nSamples);
    m_nSampleLimit = nSamples;
    m_bFlushed = false;
    m_dwTrial = dwTrial; // last: the receiving thread acts on frames of this trial from here on
}

void CTally::OnFrame(const unsigned char* pbyFrame, bool bClosing, int64_t llNowNs) {
    const CFrameStamp stamp = ReadStamp(pbyFrame);
    if (stamp.dwSender == kFlushSender) {
        if (stamp.dwSequence == m_dwTrial.load()) {
            m_bFlushed.store(true, std::memory_order_release);
        }
        return;
    }
    if (stamp.dwSender == kStopSender) {
        return;
    }
    if (m_llFirstNs == 0) {
        m_llFirstNs = llNowNs;
    }
    m_llLastNs = llNowNs;
    m_qwFrames.fetch_add(1, std::memory_order_relaxed);
    if (bClosing && m_latenciesUs.size() < m_nSampleLimit) {
        m_latenciesUs.push_back(static_cast<double>(llNowNs - stamp.llSentNs) / 1000.0);
    }
}

bool CTally::WaitForFlush(DWORD dwMilliseconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    while (!m_bFlushed.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double CTally::WindowSeconds() const {
    return static_cast<double>(m_llLastNs - m_llFirstNs) / 1e9;
}

// ---- CBareReceiver ------------------------------------------------------------------------------------

CBareReceiver::CBareReceiver() : m_hSocket(INVALID_SOCKET), m_wPort(0) {}

CBareReceiver::~CBareReceiver() {
    if (m_thread.joinable()) {
        CBenchSender stopper(m_wPort, kStopSender);
        do {
            stopper.Send(0);
        } while (false);
        m_thread.join();
    }
    if (m_hSocket != INVALID_SOCKET) {
        closesocket(m_hSocket);
    }
}

bool CBareReceiver::Start() {
    SocketsInit();
    m_hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_hSocket == INVALID_SOCKET) {
        return false;
    }
    // The module's socket options: address reuse and a 65,536-byte receive buffer.
    const DWORD dwReuse = 1;
    const DWORD dwBuffer = 65536;
    setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&dwReuse), sizeof(dwReuse));
    setsockopt(m_hSocket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&dwBuffer), sizeof(dwBuffer));
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(m_hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR) {
        return false;
    }
    int iLength = sizeof(address);
    if (getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&address), &iLength) == SOCKET_ERROR) {
        return false;
    }
    m_wPort = ntohs(address.sin_port);
    m_thread = std::thread(&CBareReceiver::Loop, this);
    return true;
}

void CBareReceiver::Loop() {
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        sockaddr_in sender;
        int iSenderLength = sizeof(sender);
        const int iReceived =
            recvfrom(m_hSocket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                     reinterpret_cast<sockaddr*>(&sender), &iSenderLength);
        if (iReceived == SOCKET_ERROR) {
            return;
        }
        if (static_cast<DWORD>(iReceived) < vehicle::kFrameLength) {
            continue;
        }
        if (ReadStamp(buffer.data()).dwSender == kStopSender) {
            return;
        }
        m_tally.OnFrame(buffer.data(), true, NowNs());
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
    if (m_bStarted) {
        m_host.Shutdown(0);
    }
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
    m_bStarted = m_host.Startup(0).m_iResult == 1;
    if (!m_bStarted) {
        strError = "Startup of sensor 0 failed";
    }
    return m_bStarted;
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
    if (dwFrameSize != vehicle::kFrameLength ||
        VELUNOR_RECORD_OVERHEAD + static_cast<uint64_t>(dwCount) * dwFrameSize > record.m_dwSize) {
        return;
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        m_tally.OnFrame(pbyRecord + VELUNOR_RECORD_OFF_FRAMES + i * dwFrameSize, i + 1 == dwCount, llNow);
    }
}

} // namespace bench
