// The kernel's count of datagrams it dropped for a UDP socket (a full receive queue, say), so that a tool
// can tell loss in the kernel from frames the module refused.
#pragma once

#include <cstdint>

// The drops of the IPv4 and IPv6 UDP sockets bound to the local port, from /proc/net/udp and udp6 on
// Linux. False where the system does not tell (Windows), or when no such socket exists.
bool ReadUdpDrops(unsigned short wPort, uint64_t& qwDrops);
