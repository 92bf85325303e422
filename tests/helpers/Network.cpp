#include "tests/helpers/Network.h"
#include "platform/Platform.h"

#include <cstring>

namespace {

// Port and address are stored in network byte order, as the socket calls expect. Port 0 asks bind
// to choose a free one.
sockaddr_in Loopback(uint16_t wPort) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(wPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

bool TestSocketsInit() {
    // The static initializer runs once, even when threads race to it, and later calls return the
    // remembered result.
    static const bool bStarted = [] {
        WSADATA data;
        return WSAStartup(0x0101, &data) == 0;
    }();
    return bStarted;
}

// Binds to port 0 and reads the system's choice back with getsockname. The socket is closed before
// returning so that the caller can bind the port, which means nothing reserves it in between. The
// result is 0 when a step fails.
uint16_t FreeUdpPort() {
    TestSocketsInit();
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return 0;
    }
    sockaddr_in address = Loopback(0);
    uint16_t wPort = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        int nLength = sizeof(address);
        if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &nLength) == 0) {
            wPort = ntohs(address.sin_port);
        }
    }
    closesocket(s);
    return wPort;
}

CTestSender::CTestSender(uint16_t wPort) : m_hSocket(0), m_wPort(wPort) {
    TestSocketsInit();
    m_hSocket = static_cast<uint32_t>(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

CTestSender::~CTestSender() {
    if (static_cast<SOCKET>(m_hSocket) != INVALID_SOCKET) {
        closesocket(static_cast<SOCKET>(m_hSocket));
    }
}

bool CTestSender::Send(const void* pData, size_t nLength) {
    const sockaddr_in address = Loopback(m_wPort);
    const int nSent =
        sendto(static_cast<SOCKET>(m_hSocket), static_cast<const char*>(pData), static_cast<int>(nLength), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // True means that the system took the whole datagram; UDP does not tell whether anyone
    // received it.
    return nSent == static_cast<int>(nLength);
}

CTestPortHolder::CTestPortHolder(uint16_t wPort, const char* pszAddress, bool bReuse)
    : m_hSocket(0), m_bBound(false) {
    TestSocketsInit();
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    m_hSocket = static_cast<uint32_t>(s);
    if (s == INVALID_SOCKET) {
        return;
    }
    if (bReuse) {
        const BOOL bOn = TRUE;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOn), sizeof(bOn));
    }
    sockaddr_in address = Loopback(wPort);
    address.sin_addr.s_addr = pszAddress != nullptr ? inet_addr(pszAddress) : htonl(INADDR_ANY);
    m_bBound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

CTestPortHolder::~CTestPortHolder() {
    Release();
}

bool CTestPortHolder::Receive(uint32_t dwTimeoutMs) {
    const SOCKET s = static_cast<SOCKET>(m_hSocket);
    if (s == INVALID_SOCKET) {
        return false;
    }
    const DWORD dwTimeout = dwTimeoutMs;
    // The timeout is set again for each call, so calls can differ. For Winsock, 0 means waiting
    // without limit.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeout), sizeof(dwTimeout));
    char abyData[2048];
    sockaddr_in sender;
    int nLength = sizeof(sender);
    // An empty datagram returns 0 and still counts as one that came.
    return recvfrom(s, abyData, sizeof(abyData), 0, reinterpret_cast<sockaddr*>(&sender), &nLength) >= 0;
}

void CTestPortHolder::Release() {
    const SOCKET s = static_cast<SOCKET>(m_hSocket);
    if (s != INVALID_SOCKET) {
        closesocket(s);
        m_hSocket = static_cast<uint32_t>(INVALID_SOCKET);
    }
    m_bBound = false;
}
