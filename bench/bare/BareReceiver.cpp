// The baseline beside velunor-host: a bare UDP receiver with the module's socket settings (SO_REUSEADDR,
// a 64 KiB receive buffer, all interfaces) that only counts what arrives, with nothing done per datagram.
//   velunor_bare_receiver PORT   prints the datagrams received once none came for a second
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velunor_bare_receiver PORT\n", stderr);
        return 2;
    }
    const unsigned short wPort = static_cast<unsigned short>(std::atoi(argv[1]));
    WSADATA data;
    WSAStartup(0x0101, &data);
    const SOCKET hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const DWORD dwReuse = 1;
    const DWORD dwBuffer = 65536;
    setsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&dwReuse), sizeof(dwReuse));
    setsockopt(hSocket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&dwBuffer), sizeof(dwBuffer));
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(wPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR) {
        std::fprintf(stderr, "velunor_bare_receiver: cannot bind port %u\n", wPort);
        return 1;
    }
    std::printf("listening on %u\n", wPort);
    std::fflush(stdout);
    char abyBuffer[2048];
    unsigned long long qwReceived = 0;
    // Waits as long as it takes for the first datagram, then stops after a second of silence.
    while (recvfrom(hSocket, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr) != SOCKET_ERROR) {
        if (++qwReceived == 1) {
            const DWORD dwTimeoutMs = 1000;
            setsockopt(hSocket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeoutMs),
                       sizeof(dwTimeoutMs));
        }
    }
    std::printf("received %llu datagrams\n", qwReceived);
    closesocket(hSocket);
    WSACleanup();
    return 0;
}
