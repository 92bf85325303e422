/*
 * Gives tests UDP over the loopback address: a port number that the system picks, and a sender
 * that addresses each datagram to the port it was constructed with. Both start the socket library
 * before they open a socket.
 */
#include "tests/support/Network.h"
#include "platform/Platform.h"

#include <cstring>

namespace {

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
    // The static's initializer runs once, so later calls return the first result and a failed
    // start is not retried.
    static const bool bStarted = [] {
        WSADATA data;
        return WSAStartup(0x0101, &data) == 0;
    }();
    return bStarted;
}

// Binding to port 0 makes the system choose, and getsockname reads the choice back. The socket is
// closed so that the caller can bind the number; 0 means a step failed.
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
    // An empty datagram counts as sent (0 == 0), while an error's -1 does not match.
    return nSent == static_cast<int>(nLength);
}
