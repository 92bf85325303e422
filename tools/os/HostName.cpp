#include "tools/os/HostName.h"

#include <cstring>

#if defined(_WIN32)
#include "platform/Platform.h"
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

bool ResolveIPv4(const std::string& strHost, uint32_t& dwAddress, std::string& strError) {
    if (strHost.empty()) {
        strError = "no host name";
        return false;
    }
#if defined(_WIN32)
    // Winsock 1.1, which the tools link: gethostbyname takes dotted addresses as well. It needs WSAStartup.
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        strError = "Winsock could not be started";
        return false;
    }
    const hostent* pHost = gethostbyname(strHost.c_str());
    const bool bFound = pHost != nullptr && pHost->h_addrtype == AF_INET && pHost->h_length == 4 &&
                        pHost->h_addr_list[0] != nullptr;
    if (bFound) {
        std::memcpy(&dwAddress, pHost->h_addr_list[0], 4);
    } else {
        strError = "unknown host (Winsock error " + std::to_string(WSAGetLastError()) + ")";
    }
    WSACleanup();
    return bFound;
#else
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    const int iResult = getaddrinfo(strHost.c_str(), nullptr, &hints, &pResult);
    if (iResult != 0 || pResult == nullptr) {
        strError = std::string("unknown host (") + gai_strerror(iResult) + ")";
        return false;
    }
    const sockaddr_in* pAddress = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr);
    dwAddress = pAddress->sin_addr.s_addr;
    freeaddrinfo(pResult);
    return true;
#endif
}
