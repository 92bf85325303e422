// A UDP socket on 127.0.0.1 that collects what the simulator sends, for the simulator's tests.
#pragma once

#include "platform/Platform.h"
#include "tests/helpers/Network.h"

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

// A UDP socket on 127.0.0.1 that collects datagrams.
class CReceiver {
public:
    explicit CReceiver(unsigned short wPort) : m_hSocket(INVALID_SOCKET), m_buffer(65536) {
        TestSocketsInit();
        m_hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(wPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const DWORD dwTimeoutMs = 100;
        m_bReady = m_hSocket != INVALID_SOCKET &&
                   bind(m_hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                   setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeoutMs),
                              sizeof(dwTimeoutMs)) == 0;
    }
    ~CReceiver() {
        if (m_hSocket != INVALID_SOCKET) {
            closesocket(m_hSocket);
        }
    }
    CReceiver(const CReceiver&) = delete;
    CReceiver& operator=(const CReceiver&) = delete;

    bool IsReady() const { return m_bReady; }

    // Until nWanted datagrams have arrived, or quiet for the receive timeout once the sender is done, or
    // the hang guard.
    std::vector<std::vector<unsigned char>> Collect(size_t nWanted,
                                                    const std::future<int>* pSender = nullptr) {
        std::vector<std::vector<unsigned char>> datagrams;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (datagrams.size() < nWanted && std::chrono::steady_clock::now() < deadline) {
            const int iReceived = recvfrom(m_hSocket, reinterpret_cast<char*>(m_buffer.data()),
                                           static_cast<int>(m_buffer.size()), 0, nullptr, nullptr);
            if (iReceived >= 0) {
                datagrams.emplace_back(m_buffer.begin(), m_buffer.begin() + iReceived);
            } else if (pSender != nullptr &&
                       pSender->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                break; // the sender has finished and nothing more is coming
            }
        }
        return datagrams;
    }

private:
    SOCKET m_hSocket;
    bool m_bReady;
    std::vector<unsigned char> m_buffer;
};
