/*
 * Sets up the message headers for recvmmsg once, then hands out what a call brought in. Fill calls
 * Prepare, the system call and Taken in that order; Take serves the rest until m_nNext reaches
 * m_nCount, when the batch is empty again.
 */
#include "ReceiveBatch.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velunor::posix::winsock {

std::unique_ptr<CReceiveBatch> CReceiveBatch::Create() {
    std::unique_ptr<CReceiveBatch> pBatch(new (std::nothrow) CReceiveBatch());
    if (pBatch == nullptr) {
        return nullptr;
    }
    // Left uninitialised: the kernel touches only the pages that datagrams fill.
    pBatch->m_pbySlots.reset(new (std::nothrow) unsigned char[(kDatagrams - 1) * kSlotBytes]);
    if (pBatch->m_pbySlots == nullptr) {
        return nullptr;
    }
    for (unsigned i = 0; i < kDatagrams; ++i) {
        if (i > 0) {
            // Datagram 1 uses slot 0, datagram 2 slot 1 and so on, since datagram 0 goes to the
            // caller's buffer.
            pBatch->m_vectors[i].iov_base = pBatch->m_pbySlots.get() + (i - 1) * kSlotBytes;
            pBatch->m_vectors[i].iov_len = kSlotBytes;
        }
        msghdr& header = pBatch->m_messages[i].msg_hdr;
        header = msghdr{};
        // The headers point into this very object, so it must stay at its address.
        header.msg_name = &pBatch->m_senders[i];
        header.msg_namelen = sizeof(pBatch->m_senders[i]);
        header.msg_iov = &pBatch->m_vectors[i];
        header.msg_iovlen = 1;
    }
    return pBatch;
}

void CReceiveBatch::Prepare(char* pbyBuffer, size_t nCapacity) {
    m_vectors[0].iov_base = pbyBuffer;
    m_vectors[0].iov_len = nCapacity;
    // The kernel writes the sender's length back only for the datagrams it took.
    for (unsigned i = 0; i < std::max(m_nCount, 1u); ++i) {
        m_messages[i].msg_hdr.msg_namelen = sizeof(m_senders[i]);
    }
    // Emptied before the call, so that a failed one leaves no old datagrams to hand out.
    m_nNext = 0;
    m_nCount = 0;
}

ssize_t CReceiveBatch::Taken(int nTaken, sockaddr_in& from) {
    if (nTaken <= 0) {
        return -1; // recvmmsg gives 0 only for a count of 0, which it was not asked
    }
    // Datagram 0 is already with the caller; with nTaken 1 the batch is therefore empty at once.
    m_nNext = 1;
    m_nCount = static_cast<unsigned>(nTaken);
    from = m_senders[0];
    return static_cast<ssize_t>(m_messages[0].msg_len);
}

// The batch must not be empty: m_nNext is used as an index without a check.
ssize_t CReceiveBatch::Take(char* pbyBuffer, size_t nCapacity, sockaddr_in& from, bool bPeek) {
    const unsigned nAt = m_nNext;
    const size_t nLength = m_messages[nAt].msg_len;
    if (nCapacity > 0) {
        // The copy is cut to the caller's capacity, while the return value stays the full length,
        // so a cut can be noticed.
        std::memcpy(pbyBuffer, m_vectors[nAt].iov_base, std::min(nLength, nCapacity));
    }
    from = m_senders[nAt];
    if (!bPeek) {
        ++m_nNext;
    }
    return static_cast<ssize_t>(nLength);
}

} // namespace velunor::posix::winsock
