#include "tools/os/ListenPort.h"

#if defined(_WIN32)
#include "platform/Platform.h"
// Winsock 2's value; the Winsock 1.1 header that the tools build with lacks the name.
#ifndef SO_EXCLUSIVEADDRUSE
#define SO_EXCLUSIVEADDRUSE ((int)(~SO_REUSEADDR))
#endif
#else
#include <sys/socket.h>
#endif

void HoldListenPort(uintptr_t uSocket) {
    int iOn = 1;
#if defined(_WIN32)
    // Windows' SO_REUSEADDR would let another program bind the same port and take connections: the
    // exclusive use is what Windows advises for a server.
    setsockopt(static_cast<SOCKET>(uSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&iOn), sizeof(iOn));
#else
    // On POSIX systems SO_REUSEADDR only lets a listener bind past connections in TIME_WAIT.
    setsockopt(static_cast<int>(uSocket), SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
#endif
}
