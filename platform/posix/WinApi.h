// The subset of the Windows and Winsock 1.1 interfaces that the module, its host tool and its tests use,
// provided on POSIX. Names, values and results follow Windows so that the same sources build on both.
// This header deliberately does not include the BSD socket headers: the Winsock names (socket, bind,
// recvfrom, ...) are declared here with Winsock's types and values, as inline forwards to WinSock.cpp,
// which maps them onto BSD sockets (see WinSockBridge.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "WinSockBridge.h"
// The thread-message calls and the basic types, public for Linux hosts.
#include <velunor/VelunorPosix.h>

// ---- basic types -------------------------------------------------------------------------------------
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef intptr_t LRESULT;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

// The calling convention of the system's functions: the platform's own one here.
#ifndef WINAPI
#define WINAPI
#endif

// ---- errors (GetLastError and registry results) ---------------------------------------------------------
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_MORE_DATA 234L
#define ERROR_REGISTRY_IO_FAILED 1016L

// ---- interlocked -----------------------------------------------------------------------------------------
inline LONG InterlockedExchange(volatile LONG* plTarget, LONG lValue) {
    return __atomic_exchange_n(plTarget, lValue, __ATOMIC_SEQ_CST);
}

// With equal comparand and exchange, an atomic read: the Windows idiom the module uses for it.
inline LONG InterlockedCompareExchange(volatile LONG* plTarget, LONG lExchange, LONG lComparand) {
    __atomic_compare_exchange_n(plTarget, &lComparand, lExchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return lComparand;
}

// ---- threads (their message queues are in <velunor/VelunorPosix.h>)
// -------------------------------------------
void Sleep(DWORD dwMilliseconds);
// Milliseconds since boot, 32 bits, wrapping.
DWORD GetTickCount();

// ---- registry, read from a REGEDIT4 file named by $VELUNOR_REGISTRY
// -----------------------------------------
struct VelunorRegKey;
typedef VelunorRegKey* HKEY;
typedef HKEY* PHKEY;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

// The stand-in holds the settings of a standard user: keys open for reading; asking for any right that
// writes (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK, or the generic write and all rights) is
// refused with ERROR_ACCESS_DENIED, as Windows refuses it for HKEY_USERS\.DEFAULT.
// The keys come from the file named by $VELUNOR_REGISTRY, read at each open. None of these calls throws;
// a file that gives no keys answers as a registry without the key would:
//   unset, missing, a folder, not a regular file, empty, no REGEDIT4 header: ERROR_FILE_NOT_FOUND
//   no permission to read it: ERROR_ACCESS_DENIED;  any other read error: ERROR_REGISTRY_IO_FAILED
//   larger than a settings file may be (kMaxRegistryFileBytes, 64 KiB): ERROR_REGISTRY_IO_FAILED, unread
//   out of memory: ERROR_NOT_ENOUGH_MEMORY
// Lines that cannot be read (an unknown value type, bad digits, a value outside a key) are skipped: their
// value is missing (ERROR_FILE_NOT_FOUND from RegQueryValueExA) and the rest of the file still counts.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR pszSubKey, DWORD dwOptions, REGSAM samDesired, PHKEY phkResult);
// As on Windows: a null data pointer asks for the size; a buffer too small gives ERROR_MORE_DATA with the
// needed size in *pcbData and the buffer's contents unspecified.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR pszValueName, LPDWORD pReserved, LPDWORD pdwType, LPBYTE pbyData,
                         LPDWORD pcbData);
LSTATUS RegCloseKey(HKEY hKey);

// ---- Winsock 1.1 ------------------------------------------------------------------------------------------
typedef uint32_t SOCKET; // a handle that is never reused within the process, unlike a file descriptor
typedef uint16_t u_short;
// unsigned long as in Winsock; glibc's <sys/types.h>, which nearly every standard header brings in, defines
// u_long the same way, so a 32-bit typedef here could never compile beside it.
typedef unsigned long u_long;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte order calls below swap unconditionally");

#define INVALID_SOCKET (static_cast<SOCKET>(~0u))
#define SOCKET_ERROR (-1)

#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_UDP 17
#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7F000001u
#define INADDR_NONE 0xFFFFFFFFu

#define SOL_SOCKET 0xFFFF
#define SO_REUSEADDR 0x0004
#define SO_BROADCAST 0x0020
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_RCVTIMEO 0x1006

// The WSAE* error codes and WSAData are in WinSockBridge.h.

struct in_addr {
    uint32_t s_addr; // network byte order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    u_short sin_port; // network byte order
    struct in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "Winsock's sockaddr_in is 16 bytes");

typedef struct WSAData WSADATA, *LPWSADATA;

inline u_short htons(u_short hostshort) {
    return __builtin_bswap16(hostshort);
}
inline u_short ntohs(u_short netshort) {
    return __builtin_bswap16(netshort);
}
inline u_long htonl(u_long hostlong) {
    return __builtin_bswap32(static_cast<uint32_t>(hostlong));
}
inline u_long ntohl(u_long netlong) {
    return __builtin_bswap32(static_cast<uint32_t>(netlong));
}
inline unsigned long inet_addr(const char* cp) {
    return velunor::posix::winsock::InetAddr(cp);
}

inline int WSAStartup(WORD wVersionRequested, LPWSADATA pWSAData) {
    return velunor::posix::winsock::Startup(wVersionRequested, pWSAData);
}
inline int WSACleanup() {
    return velunor::posix::winsock::Cleanup();
}
// The error of this thread's last failed socket call, from errno mapped to the Winsock code. As on Windows
// it is the thread's GetLastError.
inline int WSAGetLastError() {
    return velunor::posix::winsock::GetLastError();
}
inline void WSASetLastError(int iError) {
    velunor::posix::winsock::SetLastError(iError);
}

inline SOCKET socket(int af, int type, int protocol) {
    return velunor::posix::winsock::OpenSocket(af, type, protocol);
}
inline int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    return velunor::posix::winsock::SetOption(s, level, optname, optval, optlen);
}
inline int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    return velunor::posix::winsock::GetOption(s, level, optname, optval, optlen);
}
inline int bind(SOCKET s, const struct sockaddr* name, int namelen) {
    return velunor::posix::winsock::Bind(s, name, namelen);
}
inline int getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
    return velunor::posix::winsock::GetLocalAddress(s, name, namelen);
}
// Blocks until a datagram arrives. Interrupted system calls are retried. A call cut short because another
// thread closed the socket fails with WSAEINTR, as Winsock does, while a real empty datagram returns 0.
// On a datagram socket one call takes what the kernel's queue holds (up to 64 datagrams, without waiting
// for more than the first) and the calls after it hand those out one each, in order, before the kernel is
// asked again: a flood costs one system call per batch instead of one per datagram.
inline int recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen) {
    return velunor::posix::winsock::ReceiveFrom(s, buf, len, flags, from, fromlen);
}
inline int sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen) {
    return velunor::posix::winsock::SendTo(s, buf, len, flags, to, tolen);
}
// Closes the handle at once for every later call, and wakes a recvfrom blocked on it in another thread.
// The descriptor itself is released when the last call that uses it has returned.
inline int closesocket(SOCKET s) {
    return velunor::posix::winsock::CloseSocket(s);
}
