// Winsock 1.1 over BSD sockets. This file sees the BSD headers and not WinApi.h (see WinSockBridge.h), so
// Winsock's own numbers for the names the two share are spelled out below.
//
// A SOCKET is a handle drawn from a counter that never repeats, mapped to the descriptor. A thread that
// still holds a closed handle gets WSAENOTSOCK, instead of reading from whatever socket the kernel has
// since given the same descriptor number.
#include "ReceiveBatch.h"
#include "WinSockBridge.h"
#include "platform/Immortal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ws = velunor::posix::winsock;

namespace {

constexpr uint32_t kInvalidSocket = ~0u;
constexpr int kSocketError = -1;
constexpr uint32_t kFirstHandle = 1000;

constexpr int kWsAfInet = 2;
constexpr int kWsSockStream = 1;
constexpr int kWsSockDgram = 2;
constexpr int kWsSolSocket = 0xFFFF;
constexpr int kWsIpProtoIp = 0;
constexpr int kWsIpProtoTcp = 6;
constexpr int kWsIpProtoUdp = 17;
constexpr int kWsSoReuseAddr = 0x0004;
constexpr int kWsSoBroadcast = 0x0020;
constexpr int kWsSoSndBuf = 0x1001;
constexpr int kWsSoRcvBuf = 0x1002;
constexpr int kWsSoRcvTimeo = 0x1006;
constexpr int kWsMsgOob = 0x1;
constexpr int kWsMsgPeek = 0x2;
constexpr int kWsMsgDontRoute = 0x4;

constexpr uint16_t kVersion11 = 0x0101;
constexpr unsigned short kMaxUdpPayload = 65507; // 65535 less the IPv4 and UDP headers

// Winsock's sockaddr_in.
struct WsSockaddrIn {
    int16_t sin_family;
    uint16_t sin_port;
    uint32_t s_addr;
    char sin_zero[8];
};
static_assert(sizeof(WsSockaddrIn) == 16, "Winsock's sockaddr_in is 16 bytes");
constexpr int kWsAddressLength = static_cast<int>(sizeof(WsSockaddrIn));

int WsaFromErrno(int nErrno) {
    switch (nErrno) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

int Fail(int nError) {
    ws::SetLastError(nError);
    return kSocketError;
}

struct Socket {
    Socket(int nFdIn, bool bDatagramIn) : nFd(nFdIn), bDatagram(bDatagramIn) {}
    ~Socket() { ::close(nFd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    const int nFd;
    const bool bDatagram;
    std::atomic<bool> bClosed{false}; // closesocket was called; a call it cut short reports WSAEINTR
    // SO_RCVTIMEO as set: Linux keeps it in clock ticks and would read back, say, 1252 for 1250.
    std::atomic<uint32_t> dwReceiveTimeout{0};

    // A datagram socket's receives take turns, so that each thread sees the datagrams it is handed in the
    // order they arrived. A receive waiting for its turn still gives up after SO_RCVTIMEO.
    std::mutex receiveTurn;
    std::unique_ptr<ws::CReceiveBatch> pBatch; // made at the first receive; guarded by receiveTurn
    bool bBatchRefused = false;                // no memory for one: one datagram per call from then on
};

// The handles, each holding its socket. A call holds a reference for its whole length, so the descriptor
// is closed (by ~Socket) only once the handle is gone and the last call using it has returned.
class SocketTable {
public:
    bool Started() const { return m_nStarts.load() > 0; }

    void Start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nStarts;
    }

    // Returns false when there was no start to undo. The last cleanup closes every socket, as Winsock does.
    bool Stop() {
        std::vector<std::shared_ptr<Socket>> orphans; // released after the lock
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nStarts.load() == 0) {
            return false;
        }
        if (--m_nStarts == 0) {
            for (auto& entry : m_sockets) {
                orphans.push_back(std::move(entry.second));
            }
            m_sockets.clear();
            for (const auto& pSocket : orphans) {
                Wake(*pSocket);
            }
        }
        return true;
    }

    // kInvalidSocket when Winsock is not started or the counter has run out.
    uint32_t Add(std::shared_ptr<Socket> pSocket) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nStarts.load() == 0 || m_hNext == kInvalidSocket) {
            return kInvalidSocket;
        }
        const uint32_t hSocket = m_hNext++;
        m_sockets.emplace(hSocket, std::move(pSocket));
        return hSocket;
    }

    std::shared_ptr<Socket> Find(uint32_t hSocket) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sockets.find(hSocket);
        return it != m_sockets.end() ? it->second : nullptr;
    }

    std::shared_ptr<Socket> Remove(uint32_t hSocket) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sockets.find(hSocket);
        if (it == m_sockets.end()) {
            return nullptr;
        }
        std::shared_ptr<Socket> pSocket = std::move(it->second);
        m_sockets.erase(it);
        return pSocket;
    }

    // close() would leave a blocked recvfrom waiting; shutdown() wakes it (on an unconnected UDP socket it
    // also fails with ENOTCONN, but the wake-up happens all the same).
    static void Wake(Socket& socket) {
        socket.bClosed = true;
        ::shutdown(socket.nFd, SHUT_RDWR);
    }

private:
    std::mutex m_mutex;
    std::atomic<int> m_nStarts{0}; // written under m_mutex, read without it
    uint32_t m_hNext = kFirstHandle;
    std::unordered_map<uint32_t, std::shared_ptr<Socket>> m_sockets;
};

SocketTable& Table() {
    return ImmortalInstance<SocketTable>();
}

// The socket behind a live handle, or null with the error set.
std::shared_ptr<Socket> Use(uint32_t hSocket) {
    if (!Table().Started()) {
        ws::SetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    std::shared_ptr<Socket> pSocket = Table().Find(hSocket);
    if (pSocket == nullptr) {
        ws::SetLastError(WSAENOTSOCK);
    }
    return pSocket;
}

// The error of a failed call, from errno, unless the handle was closed under it.
int FailCall(const Socket& socket, int nErrno) {
    return Fail(socket.bClosed ? WSAEINTR : WsaFromErrno(nErrno));
}

bool ToBsdAddress(const void* pAddress, int nLength, sockaddr_in& address, int& nError) {
    if (pAddress == nullptr || nLength < kWsAddressLength) {
        nError = WSAEFAULT;
        return false;
    }
    WsSockaddrIn wsAddress;
    std::memcpy(&wsAddress, pAddress, sizeof(wsAddress));
    if (wsAddress.sin_family != kWsAfInet) {
        nError = WSAEAFNOSUPPORT;
        return false;
    }
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = wsAddress.sin_port;
    address.sin_addr.s_addr = wsAddress.s_addr;
    return true;
}

void FromBsdAddress(const sockaddr_in& address, void* pAddress) {
    WsSockaddrIn wsAddress{};
    wsAddress.sin_family = kWsAfInet;
    wsAddress.sin_port = address.sin_port;
    wsAddress.s_addr = address.sin_addr.s_addr;
    std::memcpy(pAddress, &wsAddress, sizeof(wsAddress));
}

bool ToBsdFlags(int nFlags, int& nBsdFlags) {
    if ((nFlags & ~(kWsMsgOob | kWsMsgPeek | kWsMsgDontRoute)) != 0) {
        return false;
    }
    nBsdFlags = ((nFlags & kWsMsgOob) != 0 ? MSG_OOB : 0) | ((nFlags & kWsMsgPeek) != 0 ? MSG_PEEK : 0) |
                ((nFlags & kWsMsgDontRoute) != 0 ? MSG_DONTROUTE : 0);
    return true;
}

enum class OptionKind { Flag, Size, Timeout };

struct Option {
    int nBsdName;
    OptionKind kind;
};

// Winsock's socket-level option, or WSAEINVAL / WSAENOPROTOOPT for a level or option it does not know.
bool FindOption(int nLevel, int nName, Option& option, int& nError) {
    if (nLevel != kWsSolSocket) {
        const bool bKnownLevel = nLevel == kWsIpProtoIp || nLevel == kWsIpProtoTcp || nLevel == kWsIpProtoUdp;
        nError = bKnownLevel ? WSAENOPROTOOPT : WSAEINVAL;
        return false;
    }
    switch (nName) {
    case kWsSoReuseAddr:
        option = {SO_REUSEADDR, OptionKind::Flag};
        return true;
    case kWsSoBroadcast:
        option = {SO_BROADCAST, OptionKind::Flag};
        return true;
    case kWsSoSndBuf:
        option = {SO_SNDBUF, OptionKind::Size};
        return true;
    case kWsSoRcvBuf:
        option = {SO_RCVBUF, OptionKind::Size};
        return true;
    case kWsSoRcvTimeo:
        option = {SO_RCVTIMEO, OptionKind::Timeout};
        return true;
    default:
        nError = WSAENOPROTOOPT;
        return false;
    }
}

// One receive straight from the kernel, retried when a signal cut it short.
ssize_t ReceiveOne(const Socket& socket, char* pBuffer, size_t nCapacity, int nBsdFlags, sockaddr_in& from) {
    ssize_t nReceived;
    do {
        socklen_t nFromSize = sizeof(from);
        nReceived = ::recvfrom(socket.nFd, pBuffer, nCapacity, nBsdFlags, reinterpret_cast<sockaddr*>(&from),
                               &nFromSize);
    } while (nReceived < 0 && errno == EINTR && !socket.bClosed);
    return nReceived;
}

// Waits for this thread's turn to receive on a datagram socket, as long as the receive timeout allows.
// Only two threads receiving on one socket ever wait here, so a timed wait polls: std::timed_mutex's timed
// lock is a call that ThreadSanitizer does not see, and it then takes the unlock for a wrong one.
bool TakeTurn(Socket& socket, std::unique_lock<std::mutex>& turn) {
    const uint32_t dwTimeout = socket.dwReceiveTimeout;
    if (dwTimeout == 0) {
        turn.lock();
        return !socket.bClosed;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeout);
    while (!turn.try_lock()) {
        if (socket.bClosed || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return !socket.bClosed;
}

// A datagram socket's next datagram, in order: first what the last batch left, then a new batch from the
// kernel. A peek, or a socket that has no batch, reads the kernel's queue one datagram at a time. Called
// in the socket's receive turn.
ssize_t ReceiveDatagram(Socket& socket, char* pBuffer, size_t nCapacity, int nBsdFlags, sockaddr_in& from) {
    const bool bPeek = (nBsdFlags & MSG_PEEK) != 0;
    if (socket.pBatch != nullptr && !socket.pBatch->Empty()) {
        return socket.pBatch->Take(pBuffer, nCapacity, from, bPeek);
    }
    if (socket.pBatch == nullptr && !socket.bBatchRefused) {
        socket.pBatch = ws::CReceiveBatch::Create();
        socket.bBatchRefused = socket.pBatch == nullptr;
    }
    if (bPeek || socket.pBatch == nullptr) {
        return ReceiveOne(socket, pBuffer, nCapacity, nBsdFlags, from);
    }
    return socket.pBatch->Fill(socket.nFd, pBuffer, nCapacity, nBsdFlags, from,
                               [&socket] { return !socket.bClosed; });
}

void CopyText(char* pDestination, size_t nSize, const char* pszText) {
    std::strncpy(pDestination, pszText, nSize - 1);
    pDestination[nSize - 1] = '\0';
}

} // namespace

int ws::GetLastError() {
    return static_cast<int>(::GetLastError());
}

void ws::SetLastError(int nError) {
    ::SetLastError(static_cast<uint32_t>(nError));
}

uint32_t ws::InetAddr(const char* pszAddress) {
    return pszAddress != nullptr ? ::inet_addr(pszAddress) : INADDR_NONE;
}

int ws::Startup(uint16_t wVersionRequested, WSAData* pData) {
    const unsigned uMajor = wVersionRequested & 0xFFu;
    const unsigned uMinor = wVersionRequested >> 8;
    if (pData == nullptr) {
        return WSAEFAULT;
    }
    *pData = WSAData{};
    pData->wHighVersion = kVersion11;
    if (uMajor < 1 || (uMajor == 1 && uMinor < 1)) {
        return WSAVERNOTSUPPORTED;
    }
    // A caller that asked for more than 1.1 gets 1.1 and decides itself whether that will do.
    pData->wVersion = kVersion11;
    CopyText(pData->szDescription, sizeof(pData->szDescription), "Velunor Winsock 1.1 over BSD sockets");
    CopyText(pData->szSystemStatus, sizeof(pData->szSystemStatus), "Running");
    pData->iMaxSockets = 32767;
    pData->iMaxUdpDg = kMaxUdpPayload;
    Table().Start();
    return 0;
}

int ws::Cleanup() {
    return Table().Stop() ? 0 : Fail(WSANOTINITIALISED);
}

uint32_t ws::OpenSocket(int nFamily, int nType, int nProtocol) {
    if (!Table().Started()) {
        Fail(WSANOTINITIALISED);
        return kInvalidSocket;
    }
    if (nFamily != kWsAfInet) {
        Fail(WSAEAFNOSUPPORT);
        return kInvalidSocket;
    }
    if (nType != kWsSockDgram && nType != kWsSockStream) {
        Fail(WSAESOCKTNOSUPPORT);
        return kInvalidSocket;
    }
    const bool bDatagram = nType == kWsSockDgram;
    // Winsock's IPPROTO_* numbers are the IANA ones, as Linux's are.
    const int nFd = ::socket(AF_INET, (bDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, nProtocol);
    if (nFd < 0) {
        Fail(WsaFromErrno(errno));
        return kInvalidSocket;
    }
    const uint32_t hSocket = Table().Add(std::make_shared<Socket>(nFd, bDatagram));
    if (hSocket == kInvalidSocket) {
        Fail(Table().Started() ? WSAEMFILE : WSANOTINITIALISED);
    }
    return hSocket;
}

int ws::SetOption(uint32_t hSocket, int nLevel, int nName, const char* pValue, int nLength) {
    const std::shared_ptr<Socket> pSocket = Use(hSocket);
    if (pSocket == nullptr) {
        return kSocketError;
    }
    Option option{};
    int nError = 0;
    if (!FindOption(nLevel, nName, option, nError)) {
        return Fail(nError);
    }
    if (pValue == nullptr || nLength < static_cast<int>(sizeof(uint32_t))) {
        return Fail(WSAEFAULT);
    }
    uint32_t uValue = 0;
    std::memcpy(&uValue, pValue, sizeof(uValue));
    int nResult;
    if (option.kind == OptionKind::Timeout) {
        // Winsock gives milliseconds as a DWORD; 0 waits for ever on both.
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(uValue / 1000u);
        timeout.tv_usec = static_cast<suseconds_t>((uValue % 1000u) * 1000u);
        nResult = ::setsockopt(pSocket->nFd, SOL_SOCKET, option.nBsdName, &timeout, sizeof(timeout));
        if (nResult == 0) {
            pSocket->dwReceiveTimeout = uValue;
        }
    } else {
        int nValue = static_cast<int>(uValue);
        if (option.kind == OptionKind::Flag) {
            nValue = nValue != 0 ? 1 : 0;
        }
        nResult = ::setsockopt(pSocket->nFd, SOL_SOCKET, option.nBsdName, &nValue, sizeof(nValue));
    }
    return nResult == 0 ? 0 : FailCall(*pSocket, errno);
}

int ws::GetOption(uint32_t hSocket, int nLevel, int nName, char* pValue, int* pnLength) {
    const std::shared_ptr<Socket> pSocket = Use(hSocket);
    if (pSocket == nullptr) {
        return kSocketError;
    }
    Option option{};
    int nError = 0;
    if (!FindOption(nLevel, nName, option, nError)) {
        return Fail(nError);
    }
    if (pValue == nullptr || pnLength == nullptr || *pnLength < static_cast<int>(sizeof(uint32_t))) {
        return Fail(WSAEFAULT);
    }
    uint32_t uValue = 0;
    if (option.kind == OptionKind::Timeout) {
        uValue = pSocket->dwReceiveTimeout;
    } else {
        int nValue = 0;
        socklen_t nSize = sizeof(nValue);
        if (::getsockopt(pSocket->nFd, SOL_SOCKET, option.nBsdName, &nValue, &nSize) != 0) {
            return FailCall(*pSocket, errno);
        }
        // Linux reports twice the buffer size asked for (it counts its bookkeeping); Winsock reports what
        // was set.
        uValue = static_cast<uint32_t>(option.kind == OptionKind::Size ? nValue / 2 : nValue);
    }
    std::memcpy(pValue, &uValue, sizeof(uValue));
    *pnLength = static_cast<int>(sizeof(uValue));
    return 0;
}

int ws::Bind(uint32_t hSocket, const void* pAddress, int nLength) {
    const std::shared_ptr<Socket> pSocket = Use(hSocket);
    if (pSocket == nullptr) {
        return kSocketError;
    }
    sockaddr_in address{};
    int nError = 0;
    if (!ToBsdAddress(pAddress, nLength, address, nError)) {
        return Fail(nError);
    }
    if (::bind(pSocket->nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return FailCall(*pSocket, errno);
    }
    return 0;
}

int ws::GetLocalAddress(uint32_t hSocket, void* pAddress, int* pnLength) {
    const std::shared_ptr<Socket> pSocket = Use(hSocket);
    if (pSocket == nullptr) {
        return kSocketError;
    }
    if (pAddress == nullptr || pnLength == nullptr || *pnLength < kWsAddressLength) {
        return Fail(WSAEFAULT);
    }
    sockaddr_in address{};
    socklen_t nSize = sizeof(address);
    if (::getsockname(pSocket->nFd, reinterpret_cast<sockaddr*>(&address), &nSize) != 0) {
        return FailCall(*pSocket, errno);
    }
    // Linux names an unbound socket 0.0.0.0:0; Winsock refuses.
    if (address.sin_port == 0) {
        return Fail(WSAEINVAL);
    }
    FromBsdAddress(address, pAddress);
    *pnLength = kWsAddressLength;
    return 0;
}

int ws::ReceiveFrom(uint32_t hSocket, char* pBuffer, int nLength, int nFlags, void* pFrom,
                    int* pnFromLength) {
    const std::shared_ptr<Socket> pSocket = Use(hSocket);
    if (pSocket == nullptr) {
        return kSocketError;
    }
    if (nLength < 0 || (pBuffer == nullptr && nLength > 0) ||
        (pFrom != nullptr && (pnFromLength == nullptr || *pnFromLength < kWsAddressLength))) {
        return Fail(WSAEFAULT);
    }
    int nBsdFlags = 0;
    if (!ToBsdFlags(nFlags, nBsdFlags)) {
        return Fail(WSAEOPNOTSUPP);
    }
    Socket& socket = *pSocket;
    const size_t nCapacity = static_cast<size_t>(nLength);
    sockaddr_in from{};
    ssize_t nReceived;
    if (!socket.bDatagram) {
        nReceived = ReceiveOne(socket, pBuffer, nCapacity, nBsdFlags, from);
    } else {
        std::unique_lock<std::mutex> turn(socket.receiveTurn, std::defer_lock);
        if (!TakeTurn(socket, turn)) {
            return Fail(socket.bClosed ? WSAEINTR : WSAETIMEDOUT);
        }
        // MSG_TRUNC makes a datagram socket report the datagram's full length; on a stream it would discard.
        nBsdFlags |= MSG_TRUNC;
        nReceived = ReceiveDatagram(socket, pBuffer, nCapacity, nBsdFlags, from);
    }
    // The shutdown() of closesocket ends the call with 0 bytes, which must not pass for an empty datagram;
    // datagrams taken from the kernel but not yet handed out go with the socket, as its queue would.
    if (socket.bClosed) {
        return Fail(WSAEINTR);
    }
    if (nReceived < 0) {
        // With blocking sockets only SO_RCVTIMEO makes a receive give up.
        return Fail(errno == EAGAIN ? WSAETIMEDOUT : WsaFromErrno(errno));
    }
    if (pFrom != nullptr) {
        FromBsdAddress(from, pFrom);
        *pnFromLength = kWsAddressLength;
    }
    if (nReceived > nLength) {
        return Fail(WSAEMSGSIZE); // the buffer holds the datagram's first nLength bytes
    }
    return static_cast<int>(nReceived);
}

int ws::ReceiveMany(uint32_t hSocket, DatagramSlot* pSlots, uint32_t dwSlots) {
    const std::shared_ptr<Socket> pSocket = Use(hSocket);
    if (pSocket == nullptr) {
        return kSocketError;
    }
    if (pSlots == nullptr || dwSlots == 0) {
        return Fail(WSAEFAULT);
    }
    for (uint32_t i = 0; i < dwSlots; ++i) {
        if (pSlots[i].pbyData == nullptr && pSlots[i].dwCapacity > 0) {
            return Fail(WSAEFAULT);
        }
    }
    Socket& socket = *pSocket;
    if (!socket.bDatagram) {
        return Fail(WSAEOPNOTSUPP);
    }
    std::unique_lock<std::mutex> turn(socket.receiveTurn, std::defer_lock);
    if (!TakeTurn(socket, turn)) {
        return Fail(socket.bClosed ? WSAEINTR : WSAETIMEDOUT);
    }
    int nTaken = 0;
    if (socket.pBatch != nullptr && !socket.pBatch->Empty()) {
        sockaddr_in from;
        for (; static_cast<uint32_t>(nTaken) < dwSlots && !socket.pBatch->Empty(); ++nTaken) {
            DatagramSlot& slot = pSlots[nTaken];
            slot.dwLength = static_cast<uint32_t>(
                socket.pBatch->Take(reinterpret_cast<char*>(slot.pbyData), slot.dwCapacity, from, false));
        }
    } else {
        // MSG_TRUNC: each slot learns its datagram's full length.
        nTaken = ws::ReceiveIntoSlots(socket.nFd, pSlots, dwSlots, MSG_TRUNC,
                                      [&socket] { return !socket.bClosed; });
    }
    if (socket.bClosed) {
        return Fail(WSAEINTR);
    }
    if (nTaken < 0) {
        return Fail(errno == EAGAIN ? WSAETIMEDOUT : WsaFromErrno(errno));
    }
    return nTaken;
}

int ws::SendTo(uint32_t hSocket, const char* pData, int nLength, int nFlags, const void* pTo, int nToLength) {
    const std::shared_ptr<Socket> pSocket = Use(hSocket);
    if (pSocket == nullptr) {
        return kSocketError;
    }
    if (nLength < 0 || (pData == nullptr && nLength > 0)) {
        return Fail(WSAEFAULT);
    }
    int nBsdFlags = 0;
    if ((nFlags & kWsMsgPeek) != 0 || !ToBsdFlags(nFlags, nBsdFlags)) {
        return Fail(WSAEOPNOTSUPP);
    }
    sockaddr_in to{};
    const sockaddr* pBsdTo = nullptr;
    socklen_t nBsdToLength = 0;
    if (pTo != nullptr) {
        int nError = 0;
        if (!ToBsdAddress(pTo, nToLength, to, nError)) {
            return Fail(nError);
        }
        pBsdTo = reinterpret_cast<const sockaddr*>(&to);
        nBsdToLength = sizeof(to);
    }
    ssize_t nSent;
    do {
        nSent = ::sendto(pSocket->nFd, pData, static_cast<size_t>(nLength), nBsdFlags | MSG_NOSIGNAL, pBsdTo,
                         nBsdToLength);
    } while (nSent < 0 && errno == EINTR && !pSocket->bClosed);
    if (nSent < 0) {
        return FailCall(*pSocket, errno);
    }
    return static_cast<int>(nSent);
}

int ws::CloseSocket(uint32_t hSocket) {
    if (!Table().Started()) {
        return Fail(WSANOTINITIALISED);
    }
    const std::shared_ptr<Socket> pSocket = Table().Remove(hSocket);
    if (pSocket == nullptr) {
        return Fail(WSAENOTSOCK);
    }
    SocketTable::Wake(*pSocket);
    return 0;
}
