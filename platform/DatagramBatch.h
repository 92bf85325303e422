// Several datagrams from one receive where the system has such a call (Linux: recvmmsg, through the
// Winsock stand-in), and one per receive where it has none (Winsock).
#pragma once

#include "platform/Platform.h"

#if defined(_WIN32)

#include <cstring>

// A caller's buffer for one datagram, and the datagram's length once received.
struct SDatagramSlot {
    unsigned char* pbyData;
    DWORD dwCapacity;
    DWORD dwLength;
};
const DWORD kReceiveBatchMax = 1;

// Waits for one datagram: Winsock has no call that takes more. Returns 1, or SOCKET_ERROR with the
// socket's error (WSAEMSGSIZE for a datagram longer than the slot).
inline int ReceiveDatagrams(SOCKET hSocket, SDatagramSlot* pSlots, DWORD dwSlots) {
    if (pSlots == nullptr || dwSlots == 0) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    sockaddr_in sender;
    std::memset(&sender, 0, sizeof(sender));
    int iSenderLength = sizeof(sender);
    const int iResult =
        recvfrom(hSocket, reinterpret_cast<char*>(pSlots[0].pbyData), static_cast<int>(pSlots[0].dwCapacity),
                 0, reinterpret_cast<sockaddr*>(&sender), &iSenderLength);
    if (iResult == SOCKET_ERROR) {
        return SOCKET_ERROR;
    }
    pSlots[0].dwLength = static_cast<DWORD>(iResult);
    return 1;
}

#else

typedef velunor::posix::winsock::DatagramSlot SDatagramSlot;
const DWORD kReceiveBatchMax = velunor::posix::winsock::kReceiveBatchMax;

// Waits for the first datagram and takes what else is queued, up to dwSlots, in order, in one system
// call. Returns how many, or SOCKET_ERROR with the socket's error; a slot whose length is above its
// capacity holds the datagram's first bytes.
inline int ReceiveDatagrams(SOCKET hSocket, SDatagramSlot* pSlots, DWORD dwSlots) {
    return velunor::posix::winsock::ReceiveMany(hSocket, pSlots, dwSlots);
}

#endif
