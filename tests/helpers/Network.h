// Loopback helpers for tests: a free UDP port, and a sender of datagrams to 127.0.0.1.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the socket layer for the test program (a no-op where there is none to start).
bool TestSocketsInit();
// A UDP port on 127.0.0.1 that nothing is bound to right now.
uint16_t FreeUdpPort();

class CTestSender {
public:
    explicit CTestSender(uint16_t wPort);
    ~CTestSender();
    CTestSender(const CTestSender&) = delete;
    CTestSender& operator=(const CTestSender&) = delete;
    bool Send(const void* pData, size_t nLength);

private:
    uint32_t m_hSocket;
    uint16_t m_wPort;
};

// Holds a UDP port on every interface, without asking for address reuse, so that nobody else can bind it
// while this lives; the datagrams sent to the port come here instead. With pszAddress (an IPv4 address)
// it binds that address only, and with bReuse it asks for address reuse: it then shares the port with a
// socket that asked for it too, as the module's does, and takes the datagrams the kernel hands it.
class CTestPortHolder {
public:
    explicit CTestPortHolder(uint16_t wPort, const char* pszAddress = nullptr, bool bReuse = false);
    ~CTestPortHolder(); // Release
    CTestPortHolder(const CTestPortHolder&) = delete;
    CTestPortHolder& operator=(const CTestPortHolder&) = delete;
    bool IsBound() const { return m_bBound; }
    // Waits up to dwTimeoutMs for one datagram: true when one came.
    bool Receive(uint32_t dwTimeoutMs);
    void Release();

private:
    uint32_t m_hSocket;
    bool m_bBound;
};
