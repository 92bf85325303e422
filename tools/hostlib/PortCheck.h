// What the port of a sensor just started shows, looked at as the host tool does: whether the module's
// socket is bound there (a port held by another program without address reuse leaves the module deaf,
// and the module says nothing), and which other programs share it (the system then hands each datagram
// to one socket of them, so the module sees only part).
#pragma once

#include "tools/os/UdpPortSockets.h"

#include <cstdint>
#include <string>
#include <vector>

// The other programs with a socket on a port, for a person: "pid 12 (nc), pid 40 and 1 socket(s) of a
// program that cannot be seen"; empty when there are none. The names are made printable: another user's
// program may be named anything, control bytes included.
std::string PortSharersText(const std::vector<CPortSharer>& sharers, uint32_t dwUnknownOwners);

struct CPortVerdict {
    bool m_bListening = true; // false only when the system shows that the module's socket is not there
    std::string m_strText;    // empty when nothing is wrong; otherwise for a person
};

class CPortCheck {
public:
    explicit CPortCheck(unsigned short wPort) : m_wPort(wPort), m_watch(wPort) {}

    // Before Startup: where the system names no owners, the sockets counted now tell the module's.
    void Before() { m_watch.CountBefore(); }
    // After a Startup that gave 1.
    CPortVerdict After();

private:
    enum { kMissingLooks = 10, kMissingLookMs = 20 };

    const unsigned short m_wPort;
    CUdpPortWatch m_watch;
};
