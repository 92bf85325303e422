// One IPv4 UDP datagram taken from a capture, and IPv4 addresses as the capture tools hold them.
#pragma once

#include <cstdint>
#include <string>

namespace capture {

// An IPv4 address as a number: a.b.c.d is a << 24 | b << 16 | c << 8 | d.
typedef uint32_t Ipv4Address;

struct CCapturedDatagram {
    int64_t llTimeNs = 0;  // the capture's time stamp, nanoseconds since 1970-01-01 UTC
    uint64_t qwPacket = 0; // the packet's number in the capture, from 1 (as Wireshark counts)
    Ipv4Address dwSource = 0;
    uint16_t wSourcePort = 0;
    Ipv4Address dwDestination = 0;
    uint16_t wDestinationPort = 0;
    const unsigned char* pbyPayload = nullptr; // the UDP payload; valid until the reader moves on
    uint32_t dwLength = 0;                     // of the payload: 0 for an empty datagram
    uint32_t dwWireLength = 0; // of the payload on the wire: more than dwLength for one the snap length cut
    uint16_t wIdentification = 0; // the IPv4 header's: copies of one datagram share it
    uint32_t dwInterface = 0;     // the pcapng interface it was captured on (pcap: 0)
};

// "a.b.c.d".
std::string FormatAddress(Ipv4Address dwAddress);
// A dotted address of four decimal parts 0..255; false for anything else.
bool ParseAddress(const std::string& strText, Ipv4Address& dwAddress);

} // namespace capture
