// What WinApi.h and WinSock.cpp share of the Winsock stand-in. WinSock.cpp is built over the BSD socket
// headers, whose socket, bind, htons, inet_addr, sockaddr, AF_INET, SOL_SOCKET, ... would clash with
// Winsock's, so it cannot include WinApi.h. It implements the functions below instead, and WinApi.h
// declares the Winsock calls as inline forwards to them. Only names that the BSD headers do not use
// belong here.
#pragma once

#include <cstdint>

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

// Winsock's layout.
struct WSAData {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

// Winsock's last error is the thread's GetLastError, as on Windows (Threads.cpp; DWORD is uint32_t).
extern "C" uint32_t GetLastError();
extern "C" void SetLastError(uint32_t dwError);

// The Winsock calls of WinApi.h, one to one. Addresses are Winsock's 16-byte sockaddr_in, passed untyped
// because WinSock.cpp only knows the BSD struct of that name.
namespace velunor::posix::winsock {

uint32_t InetAddr(const char* pszAddress);
int Startup(uint16_t wVersionRequested, WSAData* pData);
int Cleanup();
int GetLastError();
void SetLastError(int nError);

uint32_t OpenSocket(int nFamily, int nType, int nProtocol);
int SetOption(uint32_t hSocket, int nLevel, int nName, const char* pValue, int nLength);
int GetOption(uint32_t hSocket, int nLevel, int nName, char* pValue, int* pnLength);
int Bind(uint32_t hSocket, const void* pAddress, int nLength);
int GetLocalAddress(uint32_t hSocket, void* pAddress, int* pnLength);
int ReceiveFrom(uint32_t hSocket, char* pBuffer, int nLength, int nFlags, void* pFrom, int* pnFromLength);
int SendTo(uint32_t hSocket, const char* pData, int nLength, int nFlags, const void* pTo, int nToLength);
int CloseSocket(uint32_t hSocket);

// One datagram of a batch receive: the caller's buffer, and the datagram's full length once received
// (more than the capacity when it was cut).
struct DatagramSlot {
    unsigned char* pbyData;
    uint32_t dwCapacity;
    uint32_t dwLength;
};
constexpr uint32_t kReceiveBatchMax = 64;
// Waits for the first datagram and takes, in order, what else is queued, up to dwSlots (at most
// kReceiveBatchMax) straight into the slots: one system call for them all. Returns how many, or -1 with
// the last error set as ReceiveFrom sets it. Datagrams that an earlier ReceiveFrom took from the kernel
// but has not handed out come first.
int ReceiveMany(uint32_t hSocket, DatagramSlot* pSlots, uint32_t dwSlots);

} // namespace velunor::posix::winsock
