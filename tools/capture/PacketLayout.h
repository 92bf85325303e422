// The packet layers between a capture record and a UDP payload: the link layers that the tools read
// (Ethernet, Linux cooked v1 and v2, BSD loopback/null, raw IP as tun and VPN interfaces give it), IPv4
// and UDP. Pure byte work, no file access, so
// that the reader (libpcap) and the writer share one definition of each layer.
#pragma once

#include "tools/capture/CapturedDatagram.h"

#include <cstddef>
#include <cstdint>

namespace capture {

// Link-layer header types as capture files number them.
enum LinkType : int {
    kLinkNull = 0,          // BSD loopback: a 4-byte address family in the capturing host's byte order
    kLinkEthernet = 1,      // Ethernet II, with up to two VLAN tags
    kLinkRaw = 101,         // raw IP, version 4 or 6 (a tun or VPN interface)
    kLinkLoop = 108,        // OpenBSD loopback: the family in network byte order
    kLinkLinuxCooked = 113, // Linux "any" device, v1 (16-byte header)
    kLinkIpv4 = 228,        // raw IPv4
    kLinkIpv6 = 229,        // raw IPv6: read, and every packet counted as not IPv4
    kLinkLinuxCooked2 = 276 // Linux "any" device, v2 (20-byte header)
};

bool IsReadableLinkType(int iLinkType);

// What a captured packet turned out to be.
enum class PacketVerdict {
    Datagram, // an IPv4 UDP datagram, whole
    NotIpv4,  // another network protocol (IPv6, ARP, ...)
    NotUdp,   // IPv4 carrying another protocol
    Fragment, // a piece of a fragmented IPv4 datagram: the payload is not whole
    CutShort, // captured shorter than it was (the capture's snap length)
    Malformed // headers that contradict themselves or the packet's length
};
const char* PacketVerdictName(PacketVerdict verdict);

// Reads the packet's layers. For a Datagram, the addresses, ports and the payload (pointing into pbyPacket)
// are filled in; the time and packet number are the caller's. So they are for a CutShort datagram whose
// IPv4 and UDP headers were captured whole: its payload is then what was captured of it (dwLength), short
// of its length on the wire (dwWireLength); for any other verdict dwWireLength is left 0. dwCaptured is what
// the record holds, dwOriginal what was on the wire.
PacketVerdict DecodePacket(int iLinkType, const unsigned char* pbyPacket, uint32_t dwCaptured,
                           uint32_t dwOriginal, CCapturedDatagram& datagram);

// Where the IPv4 header starts behind the link layer (nOffset); false when the packet is not IPv4 or too
// short for its link header.
bool LocateIpv4(int iLinkType, const unsigned char* pbyPacket, uint32_t dwCaptured, size_t& nOffset);

// The largest Ethernet/IPv4/UDP packet that BuildEthernetPacket makes: a 65,507-byte payload.
const size_t kMaxUdpPayload = 65507;
const size_t kEthernetUdpOverhead = 14 + 20 + 8;
const size_t kMaxEthernetPacket = kMaxUdpPayload + kEthernetUdpOverhead;

// An Ethernet II frame (zero addresses, as Linux's loopback device has) around an IPv4 header (no options,
// don't-fragment, TTL 64, header checksum) and a UDP header with its checksum. pbyOut must hold
// kEthernetUdpOverhead + dwLength bytes; dwLength at most kMaxUdpPayload. Gives the packet's length.
size_t BuildEthernetPacket(const CCapturedDatagram& datagram, uint16_t wIdentification,
                           unsigned char* pbyOut);

} // namespace capture
