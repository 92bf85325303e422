// The UDP sockets bound to a local port: whether this process holds one, which other programs share the
// port (the kernel hands each datagram to one of them), and the kernel's drop count, so that a tool can
// tell a port it failed to listen on, and loss to a sharer or in the kernel, from frames the module refused.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A program other than this one with a socket on the port.
struct CPortSharer {
    uint32_t m_dwPid = 0;
    std::string m_strName; // as the system names the program; empty when it cannot be read

    bool operator==(const CPortSharer& other) const {
        return m_dwPid == other.m_dwPid && m_strName == other.m_strName;
    }
};

struct CPortSockets {
    bool m_bKnown = false;              // false: the system does not tell (then nothing below is claimed)
    bool m_bOwnSocket = false;          // this process holds a socket bound to the port
    std::vector<CPortSharer> m_sharers; // other processes, by pid
    // Sockets on the port whose owner cannot be seen (another user's process, say).
    uint32_t m_dwUnknownOwners = 0;
    // No socket of this process was seen, but one of those without an owner may be it (Wine gives no owner
    // for some sockets, its processes' own included): neither its absence nor that sharer is claimed.
    bool m_bOwnMaybeUnseen = false;
    bool m_bDropsKnown =
        false; // Linux: the kernel's count of datagrams it dropped for this process's sockets
    uint64_t m_qwDrops = 0;
};

// Looks at the UDP sockets of the system, IPv4 and IPv6, and remembers which process owns which socket, so
// that a second look finds the owners without searching again: on Linux /proc/net/udp, udp6 and the
// processes' open files (/proc/*/fd); on Windows GetExtendedUdpTable with the owners' ids.
class CUdpPortWatch {
public:
    explicit CUdpPortWatch(unsigned short wPort) : m_wPort(wPort) {}

    // Before this process opens its socket: how many sockets the port has, so that where the system gives
    // no owners a socket that did not come can still be told (Windows; Linux always knows its own).
    void CountBefore();
    CPortSockets Look();

private:
    const unsigned short m_wPort;
    bool m_bCounted = false;
    [[maybe_unused]] uint32_t m_dwBefore = 0; // Windows
    // Linux: socket inode -> owner pid, 0 when searched for in vain.
    [[maybe_unused]] std::map<uint64_t, uint32_t> m_owners;
};
