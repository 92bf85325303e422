// The packet layers: every link type the tools read, and every kind of packet they skip.
#include "tools/capture/PacketLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace capture;

namespace {

typedef std::vector<unsigned char> Bytes;

// Addresses are numbers with the first octet in the highest byte. The two differ, so a swap of
// source and destination would show.
const Ipv4Address kFrom = 0x0A000102; // 10.0.1.2
const Ipv4Address kTo = 0x7F000001;

// The IPv4 packet (no link layer) of a datagram with the payload.
Bytes Ipv4Packet(const Bytes& payload) {
    CCapturedDatagram datagram;
    datagram.dwSource = kFrom;
    datagram.wSourcePort = 40000;
    datagram.dwDestination = kTo;
    datagram.wDestinationPort = 3100;
    datagram.pbyPayload = payload.data();
    datagram.dwLength = static_cast<uint32_t>(payload.size());
    // Room for all headers and the payload; the resize then trims the packet to the length that
    // BuildEthernetPacket returns.
    Bytes packet(kEthernetUdpOverhead + payload.size());
    packet.resize(BuildEthernetPacket(datagram, 7, packet.data()));
    // Cuts off the 14-byte Ethernet header so that the helpers below can put their own link header
    // in front.
    return Bytes(packet.begin() + 14, packet.end());
}

Bytes Concat(const Bytes& head, const Bytes& tail) {
    Bytes all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// A link-layer header in front of an IPv4 packet, for each readable link type.
Bytes Ethernet(const Bytes& ip, uint16_t wType = 0x0800) {
    // Twelve filler bytes stand for the two MAC addresses. The ether type follows in network
    // order, so 0x86DD becomes 0x86, 0xDD.
    Bytes head(12, 0xAA);
    head.push_back(static_cast<unsigned char>(wType >> 8));
    head.push_back(static_cast<unsigned char>(wType));
    return Concat(head, ip);
}
// The four-byte VLAN tag sits between the addresses and the real ether type, so the IPv4 packet
// starts at byte 18 instead of 14. The copy overwrites the last six of the 18 filler bytes.
Bytes EthernetVlan(const Bytes& ip) {
    Bytes head(18, 0xAA);
    const unsigned char tag[] = {0x81, 0x00, 0x00, 0x05, 0x08, 0x00};
    std::memcpy(head.data() + 12, tag, sizeof(tag));
    return Concat(head, ip);
}
// Cooked v1 keeps the protocol type in the last two bytes of its 16; byte 15 is already zero,
// which completes 0x0800.
Bytes Cooked(const Bytes& ip) {
    Bytes head(16, 0);
    head[14] = 0x08;
    return Concat(head, ip);
}
// Cooked v2 has the protocol type at the front of its 20 bytes, unlike v1.
Bytes Cooked2(const Bytes& ip) {
    Bytes head(20, 0);
    head[0] = 0x08;
    return Concat(head, ip);
}
// The null header holds the family in the byte order of the machine that captured, so both this
// order and the one below must be understood.
Bytes NullLittle(const Bytes& ip) {
    return Concat(Bytes{2, 0, 0, 0}, ip);
}
// Also used for the OpenBSD loop type, whose family is always in network order.
Bytes NullBig(const Bytes& ip) {
    return Concat(Bytes{0, 0, 0, 2}, ip);
}

// The default of nCaptured is the largest size_t, which the min reduces to the whole packet. A
// smaller value imitates a capture that kept only the first bytes: the original length is still
// passed in full, which is how a cut packet differs from a malformed one.
PacketVerdict Decode(int iLinkType, const Bytes& packet, CCapturedDatagram& datagram,
                     size_t nCaptured = static_cast<size_t>(-1)) {
    const uint32_t dwCaptured = static_cast<uint32_t>(std::min(nCaptured, packet.size()));
    return DecodePacket(iLinkType, packet.data(), dwCaptured, static_cast<uint32_t>(packet.size()), datagram);
}

TEST(PacketLayoutTest, ReadsTheDatagramBehindEveryReadableLinkType) {
    const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes ip = Ipv4Packet(payload);
    struct Row {
        const char* pszLegend;
        int iLinkType;
        Bytes packet;
    };
    // In the padded row the IPv4 packet is 20 + 8 + 9 = 37 bytes with 20 more behind it, so the
    // payload length of 9 has to come from the headers and not from the packet's size.
    const Row rows[] = {
        {"Ethernet II", kLinkEthernet, Ethernet(ip)},
        {"Ethernet with a VLAN tag", kLinkEthernet, EthernetVlan(ip)},
        {"Ethernet padded behind a short IPv4 packet", kLinkEthernet, Concat(Ethernet(ip), Bytes(20, 0xEE))},
        {"Linux cooked v1", kLinkLinuxCooked, Cooked(ip)},
        {"Linux cooked v2", kLinkLinuxCooked2, Cooked2(ip)},
        {"null, little-endian family", kLinkNull, NullLittle(ip)},
        {"null, big-endian family", kLinkNull, NullBig(ip)},
        {"OpenBSD loop", kLinkLoop, NullBig(ip)},
    };
    for (const Row& row : rows) {
        CCapturedDatagram datagram;
        ASSERT_EQ(PacketVerdict::Datagram, Decode(row.iLinkType, row.packet, datagram)) << row.pszLegend;
        EXPECT_EQ(kFrom, datagram.dwSource) << row.pszLegend;
        EXPECT_EQ(40000, datagram.wSourcePort) << row.pszLegend;
        EXPECT_EQ(kTo, datagram.dwDestination) << row.pszLegend;
        EXPECT_EQ(3100, datagram.wDestinationPort) << row.pszLegend;
        // An ASSERT, so that the memcmp below never runs over a payload shorter than expected.
        ASSERT_EQ(payload.size(), datagram.dwLength) << row.pszLegend;
        EXPECT_EQ(0, std::memcmp(payload.data(), datagram.pbyPayload, payload.size())) << row.pszLegend;
    }
}

TEST(PacketLayoutTest, NamesWhyAPacketIsNoWholeDatagram) {
    const Bytes payload(40, 0x5A);
    const Bytes ip = Ipv4Packet(payload);
    // Changes one byte of a copy, with nAt counted from the start of the IPv4 header: 0 is version
    // and header length, 2 the high byte of the total length, 6 and 7 flags and fragment offset, 9
    // the protocol. The checksum is not rebuilt.
    const auto withIp = [&ip](size_t nAt, unsigned char byValue) {
        Bytes changed = ip;
        changed[nAt] = byValue;
        return Ethernet(changed);
    };
    // The UDP length is at bytes 4 and 5 of the UDP header, behind 20 bytes of IPv4 header. The
    // right value for the 40-byte payload is 48.
    const auto withUdpLength = [&ip](uint16_t wLength) {
        Bytes changed = ip;
        changed[20 + 4] = static_cast<unsigned char>(wLength >> 8);
        changed[20 + 5] = static_cast<unsigned char>(wLength);
        return Ethernet(changed);
    };
    struct Row {
        const char* pszLegend;
        int iLinkType;
        Bytes packet;
        size_t nCaptured;
        PacketVerdict expected;
    };
    const size_t kAll = static_cast<size_t>(-1);
    // Some values worked out: 0x44 in byte 0 means four words, a 16-byte header; 0xFF in byte 2
    // turns the total length 68 (0x0044) into 0xFF44; offset 1 counts units of 8 bytes. The first
    // cut row keeps 52 of 82 bytes, which is 10 bytes of payload.
    const Row rows[] = {
        {"IPv6 ether type", kLinkEthernet, Ethernet(ip, 0x86DD), kAll, PacketVerdict::NotIpv4},
        {"ARP", kLinkEthernet, Ethernet(ip, 0x0806), kAll, PacketVerdict::NotIpv4},
        {"cooked v1, IPv6", kLinkLinuxCooked, Concat(Bytes(14, 0), Concat(Bytes{0x86, 0xDD}, ip)), kAll,
         PacketVerdict::NotIpv4},
        {"null, IPv6 family 10", kLinkNull, Concat(Bytes{10, 0, 0, 0}, ip), kAll, PacketVerdict::NotIpv4},
        {"version 6 in an IPv4 ether type", kLinkEthernet, withIp(0, 0x65), kAll, PacketVerdict::NotIpv4},
        {"TCP", kLinkEthernet, withIp(9, 6), kAll, PacketVerdict::NotUdp},
        {"more fragments follow", kLinkEthernet, withIp(6, 0x20), kAll, PacketVerdict::Fragment},
        {"a later fragment (offset 8)", kLinkEthernet, withIp(7, 0x01), kAll, PacketVerdict::Fragment},
        {"captured up to the middle of the payload", kLinkEthernet, Ethernet(ip), 14 + 20 + 8 + 10,
         PacketVerdict::CutShort},
        {"captured up to the middle of the link header", kLinkLinuxCooked2, Cooked2(ip), 10,
         PacketVerdict::CutShort},
        {"header length below 20", kLinkEthernet, withIp(0, 0x44), kAll, PacketVerdict::Malformed},
        {"UDP length past the IPv4 packet", kLinkEthernet, withUdpLength(200), kAll,
         PacketVerdict::Malformed},
        {"UDP length below its header", kLinkEthernet, withUdpLength(7), kAll, PacketVerdict::Malformed},
        {"IPv4 total length past the packet", kLinkEthernet, withIp(2, 0xFF), kAll, PacketVerdict::Malformed},
        {"a link type the tools do not read", 105, Ethernet(ip), kAll, PacketVerdict::NotIpv4},
    };
    for (const Row& row : rows) {
        CCapturedDatagram datagram;
        // The second Decode runs only when the check fails, to name the verdict in the message.
        EXPECT_EQ(row.expected, Decode(row.iLinkType, row.packet, datagram, row.nCaptured))
            << row.pszLegend << ": "
            << PacketVerdictName(Decode(row.iLinkType, row.packet, datagram, row.nCaptured));
    }
}

// The headers that BuildEthernetPacket writes must be ones that a receiver accepts: checksums that sum
// to all ones, and lengths that match.
TEST(PacketLayoutTest, BuildsHeadersWithRightChecksumsAndLengths) {
    // The odd sizes 1 and 1001 test the checksum's padding of the last byte, and 0 a datagram of
    // headers alone.
    for (size_t nPayload : {size_t(0), size_t(1), size_t(128), size_t(1001)}) {
        Bytes payload(nPayload);
        for (size_t i = 0; i < nPayload; ++i) {
            payload[i] = static_cast<unsigned char>(i * 37 + 11);
        }
        const Bytes packet = Ethernet(Ipv4Packet(payload));
        // Adds big-endian 16-bit words to dwSum, taking a missing last byte as zero, and folds the
        // carries back in. As the stored checksum is summed along with the rest, a right one gives
        // 0xFFFF. The start value lets one call continue another.
        const auto sum = [&packet](size_t nFrom, size_t nLength, uint32_t dwSum) {
            for (size_t i = 0; i < nLength; i += 2) {
                const unsigned byLow = i + 1 < nLength ? packet[nFrom + i + 1] : 0;
                dwSum += (static_cast<uint32_t>(packet[nFrom + i]) << 8) | byLow;
            }
            while (dwSum >> 16) {
                dwSum = (dwSum & 0xFFFF) + (dwSum >> 16);
            }
            return dwSum;
        };
        EXPECT_EQ(0xFFFFu, sum(14, 20, 0)) << nPayload;
        const uint32_t dwUdpLength = static_cast<uint32_t>(8 + nPayload);
        EXPECT_EQ(dwUdpLength, (static_cast<uint32_t>(packet[14 + 20 + 4]) << 8) | packet[14 + 20 + 5]);
        // The inner call sums the pseudo-header: both addresses, 8 bytes from byte 12 of the IPv4
        // header, started with protocol 17 plus the UDP length. With 128 payload bytes that start
        // is 17 + 136 = 153. The outer call goes on over UDP header and payload.
        EXPECT_EQ(0xFFFFu, sum(14 + 20, dwUdpLength, sum(14 + 12, 8, 17 + dwUdpLength))) << nPayload;
    }
}

TEST(PacketLayoutTest, AddressesReadAndWriteAsDottedText) {
    Ipv4Address dwAddress = 0;
    ASSERT_TRUE(ParseAddress("192.168.0.255", dwAddress));
    EXPECT_EQ(0xC0A800FFu, dwAddress);
    EXPECT_EQ("192.168.0.255", FormatAddress(dwAddress));
    // Too few parts, a trailing dot, an octet above 255, an empty octet, letters and a trailing
    // space are all refused, and so is an octet of four digits even though 0001 has a value in
    // range.
    for (const char* pszBad :
         {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "1..3.4", "a.b.c.d", "1.2.3.4 ", "0001.2.3.4"}) {
        EXPECT_FALSE(ParseAddress(pszBad, dwAddress)) << pszBad;
    }
}

} // namespace
