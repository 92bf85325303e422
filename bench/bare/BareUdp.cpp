#include "bench/bare/BareUdp.h"

#include <cstring>

#if defined(_WIN32)
#include "platform/Platform.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

struct CBareUdpSocket::CBatchHeaders {};

namespace {

const int64_t kNoSocket = static_cast<int64_t>(INVALID_SOCKET);

SOCKET Handle(int64_t llSocket) {
    return static_cast<SOCKET>(llSocket);
}

bool StartSockets() {
    static const bool bStarted = [] {
        WSADATA data;
        return WSAStartup(0x0101, &data) == 0;
    }();
    return bStarted;
}

} // namespace

CBareUdpSocket::CBareUdpSocket() : m_llSocket(kNoSocket), m_wPort(0) {}

bool CBareUdpSocket::Open(unsigned short wPort, uint32_t dwReceiveBuffer) {
    if (!StartSockets()) {
        return false;
    }
    const SOCKET hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (hSocket == INVALID_SOCKET) {
        return false;
    }
    m_llSocket = static_cast<int64_t>(hSocket);
    const DWORD dwReuse = 1;
    const DWORD dwBuffer = dwReceiveBuffer;
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(wPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    int iLength = sizeof(address);
    if (setsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&dwReuse),
                   sizeof(dwReuse)) == SOCKET_ERROR ||
        setsockopt(hSocket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&dwBuffer),
                   sizeof(dwBuffer)) == SOCKET_ERROR ||
        bind(hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR ||
        getsockname(hSocket, reinterpret_cast<sockaddr*>(&address), &iLength) == SOCKET_ERROR) {
        Close();
        return false;
    }
    m_wPort = ntohs(address.sin_port);
    return true;
}

bool CBareUdpSocket::SetTimeout(uint32_t dwMilliseconds) {
    const DWORD dwTimeout = dwMilliseconds;
    return setsockopt(Handle(m_llSocket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeout),
                      sizeof(dwTimeout)) == 0;
}

void CBareUdpSocket::Close() {
    if (m_llSocket != kNoSocket) {
        closesocket(Handle(m_llSocket));
        m_llSocket = kNoSocket;
    }
}

int CBareUdpSocket::ReceiveOne(unsigned char* pbyBuffer, size_t nCapacity) {
    sockaddr_in sender;
    int iSenderLength = sizeof(sender);
    const int iReceived =
        recvfrom(Handle(m_llSocket), reinterpret_cast<char*>(pbyBuffer), static_cast<int>(nCapacity), 0,
                 reinterpret_cast<sockaddr*>(&sender), &iSenderLength);
    return iReceived == SOCKET_ERROR ? -1 : iReceived;
}

bool CBareUdpSocket::CanReceiveMany() {
    return false;
}

int CBareUdpSocket::ReceiveMany(unsigned char*, size_t, unsigned, size_t*) {
    return -1;
}

#else

struct CBareUdpSocket::CBatchHeaders {
    mmsghdr messages[kMaxBatch];
    iovec vectors[kMaxBatch];
    sockaddr_in senders[kMaxBatch];
};

namespace {

const int64_t kNoSocket = -1;

} // namespace

CBareUdpSocket::CBareUdpSocket() : m_llSocket(kNoSocket), m_wPort(0) {}

bool CBareUdpSocket::Open(unsigned short wPort, uint32_t dwReceiveBuffer) {
    const int nFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (nFd < 0) {
        return false;
    }
    m_llSocket = nFd;
    const int nReuse = 1;
    const int nBuffer = static_cast<int>(dwReceiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t nLength = sizeof(address);
    if (::setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nReuse, sizeof(nReuse)) != 0 ||
        ::setsockopt(nFd, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer)) != 0 ||
        ::bind(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(nFd, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        Close();
        return false;
    }
    m_wPort = ntohs(address.sin_port);
    m_pHeaders = std::make_unique<CBatchHeaders>();
    return true;
}

bool CBareUdpSocket::SetTimeout(uint32_t dwMilliseconds) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(dwMilliseconds / 1000u);
    timeout.tv_usec = static_cast<suseconds_t>((dwMilliseconds % 1000u) * 1000u);
    return ::setsockopt(static_cast<int>(m_llSocket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) ==
           0;
}

void CBareUdpSocket::Close() {
    if (m_llSocket != kNoSocket) {
        ::close(static_cast<int>(m_llSocket));
        m_llSocket = kNoSocket;
    }
}

int CBareUdpSocket::ReceiveOne(unsigned char* pbyBuffer, size_t nCapacity) {
    sockaddr_in sender{};
    socklen_t nSenderLength = sizeof(sender);
    const ssize_t nReceived = ::recvfrom(static_cast<int>(m_llSocket), pbyBuffer, nCapacity, 0,
                                         reinterpret_cast<sockaddr*>(&sender), &nSenderLength);
    return nReceived < 0 ? -1 : static_cast<int>(nReceived);
}

bool CBareUdpSocket::CanReceiveMany() {
    return true;
}

int CBareUdpSocket::ReceiveMany(unsigned char* pbySlots, size_t nSlotBytes, unsigned nSlots,
                                size_t* pnLengths) {
    if (m_pHeaders == nullptr || nSlots == 0) {
        return -1;
    }
    nSlots = nSlots < kMaxBatch ? nSlots : static_cast<unsigned>(kMaxBatch);
    CBatchHeaders& headers = *m_pHeaders;
    for (unsigned i = 0; i < nSlots; ++i) {
        headers.vectors[i].iov_base = pbySlots + i * nSlotBytes;
        headers.vectors[i].iov_len = nSlotBytes;
        msghdr& header = headers.messages[i].msg_hdr;
        header = msghdr{};
        header.msg_name = &headers.senders[i];
        header.msg_namelen = sizeof(headers.senders[i]);
        header.msg_iov = &headers.vectors[i];
        header.msg_iovlen = 1;
    }
    const int nTaken =
        ::recvmmsg(static_cast<int>(m_llSocket), headers.messages, nSlots, MSG_WAITFORONE, nullptr);
    for (int i = 0; i < nTaken; ++i) {
        pnLengths[i] = headers.messages[i].msg_len;
    }
    return nTaken <= 0 ? -1 : nTaken;
}

#endif

CBareUdpSocket::~CBareUdpSocket() {
    Close();
}
