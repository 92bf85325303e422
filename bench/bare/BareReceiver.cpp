// The baseline beside velunor-host: a bare UDP receiver with the module's socket settings (SO_REUSEADDR,
// a 64 KiB receive buffer, all interfaces) that only counts what arrives, one recvfrom per datagram with
// nothing done per datagram.
//   velunor_bare_receiver PORT   prints the datagrams received once none came for a second
#include "bench/bare/BareUdp.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velunor_bare_receiver PORT\n", stderr);
        return 2;
    }
    const unsigned short wPort = static_cast<unsigned short>(std::atoi(argv[1]));
    CBareUdpSocket socket;
    if (!socket.Open(wPort, 65536)) {
        std::fprintf(stderr, "velunor_bare_receiver: cannot bind port %u\n", wPort);
        return 1;
    }
    std::printf("listening on %u\n", wPort);
    std::fflush(stdout);
    unsigned char abyBuffer[2048];
    unsigned long long qwReceived = 0;
    // Waits as long as it takes for the first datagram, then stops after a second of silence.
    while (socket.ReceiveOne(abyBuffer, sizeof(abyBuffer)) >= 0) {
        if (++qwReceived == 1) {
            socket.SetTimeout(1000);
        }
    }
    std::printf("received %llu datagrams\n", qwReceived);
    return 0;
}
