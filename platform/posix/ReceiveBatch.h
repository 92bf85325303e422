// The datagrams that one recvmmsg took from a UDP socket's kernel queue, handed out one per receive.
//
// A flood costs one system call per datagram when each receive asks the kernel for one; asking for what the
// queue holds in one call and handing it out from here costs one call per batch. Nothing waits for a batch
// to fill (MSG_WAITFORONE): the call returns as soon as one datagram is there, with whatever else had
// arrived by then. Built over the BSD headers; only WinSock.cpp includes it.
#pragma once

#include "WinSockBridge.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace velunor::posix::winsock {

class CReceiveBatch {
public:
    static constexpr unsigned kDatagrams = 64;
    // Larger than any IPv4 datagram (65,507 bytes of payload), so a datagram beyond the first is never cut.
    static constexpr size_t kSlotBytes = 65536;

    // Null when the slots cannot be had; the caller then receives one datagram per call.
    static std::unique_ptr<CReceiveBatch> Create();

    CReceiveBatch(const CReceiveBatch&) = delete;
    CReceiveBatch& operator=(const CReceiveBatch&) = delete;

    bool Empty() const { return m_nNext == m_nCount; }

    // Waits for at least one datagram on nFd and takes up to kDatagrams. The first goes straight into
    // pbyBuffer (nCapacity bytes) with its sender in from; the rest stay here. Returns the first datagram's
    // full length (more than nCapacity when it was cut, as recvfrom with MSG_TRUNC does), or -1 with errno.
    // A call interrupted by a signal is retried while bRetry() says so.
    template <typename Retry>
    ssize_t Fill(int nFd, char* pbyBuffer, size_t nCapacity, int nBsdFlags, sockaddr_in& from, Retry bRetry) {
        int nTaken;
        do {
            Prepare(pbyBuffer, nCapacity);
            nTaken = ::recvmmsg(nFd, m_messages, kDatagrams, nBsdFlags | MSG_WAITFORONE, nullptr);
        } while (nTaken < 0 && errno == EINTR && bRetry());
        return Taken(nTaken, from);
    }

    // Copies the next datagram into pbyBuffer, at most nCapacity bytes, and gives its sender. Returns its
    // full length; bPeek leaves it to be handed out again.
    ssize_t Take(char* pbyBuffer, size_t nCapacity, sockaddr_in& from, bool bPeek);

private:
    CReceiveBatch() = default;
    // The first datagram's buffer, and the sender lengths that the last call overwrote.
    void Prepare(char* pbyBuffer, size_t nCapacity);
    ssize_t Taken(int nTaken, sockaddr_in& from);

    std::unique_ptr<unsigned char[]> m_pbySlots; // kDatagrams - 1 slots; the first datagram needs none
    mmsghdr m_messages[kDatagrams];
    iovec m_vectors[kDatagrams];
    sockaddr_in m_senders[kDatagrams];
    unsigned m_nNext = 0;
    unsigned m_nCount = 0;
};

// Waits for at least one datagram on nFd and takes up to nSlots (at most CReceiveBatch::kDatagrams) straight
// into the caller's slots, each with its full length. Returns how many, or -1 with errno. A call
// interrupted by a signal is retried while bRetry() says so.
template <typename Retry>
int ReceiveIntoSlots(int nFd, DatagramSlot* pSlots, unsigned nSlots, int nBsdFlags, Retry bRetry) {
    const unsigned nCount = std::min(nSlots, CReceiveBatch::kDatagrams);
    mmsghdr messages[CReceiveBatch::kDatagrams];
    iovec vectors[CReceiveBatch::kDatagrams];
    for (unsigned i = 0; i < nCount; ++i) {
        vectors[i].iov_base = pSlots[i].pbyData;
        vectors[i].iov_len = pSlots[i].dwCapacity;
        messages[i].msg_hdr = msghdr{};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int nTaken;
    do {
        nTaken = ::recvmmsg(nFd, messages, nCount, nBsdFlags | MSG_WAITFORONE, nullptr);
    } while (nTaken < 0 && errno == EINTR && bRetry());
    for (int i = 0; i < nTaken; ++i) {
        pSlots[i].dwLength = messages[i].msg_len;
    }
    return nTaken;
}

} // namespace velunor::posix::winsock
