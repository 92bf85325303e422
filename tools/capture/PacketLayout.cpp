/*
 * Translates between raw captured packets and UDP datagrams. For reading, FindIpv4 steps over the
 * link layer, and DecodePacket then checks the IPv4 and UDP headers from the outside in, each
 * length being tested before the bytes it covers are used. LocateIpv4 shares the first step but
 * stops at the IPv4 header, so it accepts fragments as well. For writing, BuildEthernetPacket lays
 * out the reverse with both checksums. The functions keep no state between calls; a decoded
 * payload points into the caller's packet buffer.
 */
#include "tools/capture/PacketLayout.h"

#include <algorithm>

#include <cstring>

namespace capture {

namespace {

const uint16_t kEtherTypeIpv4 = 0x0800;
const uint16_t kEtherTypeVlan = 0x8100;
const uint16_t kEtherTypeQinQ = 0x88A8;
const uint32_t kFamilyInet = 2; // AF_INET is 2 on every system that writes null/loop captures
const uint8_t kProtocolUdp = 17;
const size_t kIpv4HeaderLength = 20;
const size_t kUdpHeaderLength = 8;

uint16_t Big16(const unsigned char* pby) {
    return static_cast<uint16_t>((pby[0] << 8) | pby[1]);
}

uint32_t Big32(const unsigned char* pby) {
    return (static_cast<uint32_t>(pby[0]) << 24) | (static_cast<uint32_t>(pby[1]) << 16) |
           (static_cast<uint32_t>(pby[2]) << 8) | pby[3];
}

void PutBig16(unsigned char* pby, uint16_t wValue) {
    pby[0] = static_cast<unsigned char>(wValue >> 8);
    pby[1] = static_cast<unsigned char>(wValue);
}

void PutBig32(unsigned char* pby, uint32_t dwValue) {
    PutBig16(pby, static_cast<uint16_t>(dwValue >> 16));
    PutBig16(pby + 2, static_cast<uint16_t>(dwValue));
}

// The Internet checksum's running sum over big-endian 16-bit words; an odd last byte is padded with zero.
uint32_t SumWords(const unsigned char* pby, size_t nLength, uint32_t dwSum) {
    // The sum can be carried from one range to the next through dwSum, provided that each range
    // but the last has an even length. 32 bits are enough here: a UDP datagram of 65,515 bytes has
    // 32,758 words, whose sum stays below 2^31.
    for (size_t i = 0; i + 1 < nLength; i += 2) {
        dwSum += Big16(pby + i);
    }
    if (nLength % 2 != 0) {
        dwSum += static_cast<uint32_t>(pby[nLength - 1]) << 8;
    }
    return dwSum;
}

uint16_t FoldChecksum(uint32_t dwSum) {
    // One pass may leave a new carry: 0x1FFFF folds to 0x10000, then to 0x0001, and the complement
    // is 0xFFFE.
    while ((dwSum >> 16) != 0) {
        dwSum = (dwSum & 0xFFFF) + (dwSum >> 16);
    }
    return static_cast<uint16_t>(~dwSum);
}

// Where the IPv4 header starts behind the link layer; false when the packet is not IPv4 or too short for
// its link header (bVerdict tells which).
bool FindIpv4(int iLinkType, const unsigned char* pby, uint32_t dwCaptured, size_t& nOffset,
              PacketVerdict& verdict) {
    // The verdict is set to CutShort for the early length failures and changed to NotIpv4 once
    // enough bytes are known to be there. On a true result it has no meaning.
    verdict = PacketVerdict::CutShort;
    switch (iLinkType) {
    case kLinkEthernet: {
        // The type field follows two 6-byte addresses. Each VLAN tag moves it 4 bytes on, so with
        // one tag the type is at 16 and IPv4 starts at 18. Three rounds allow two tags and the
        // type behind them.
        size_t nAt = 12;
        for (int iTag = 0; iTag < 3; ++iTag) {
            if (dwCaptured < nAt + 2) {
                return false;
            }
            const uint16_t wType = Big16(pby + nAt);
            if (wType == kEtherTypeVlan || wType == kEtherTypeQinQ) {
                nAt += 4;
                continue;
            }
            nOffset = nAt + 2;
            verdict = PacketVerdict::NotIpv4;
            return wType == kEtherTypeIpv4;
        }
        verdict = PacketVerdict::NotIpv4; // more tags than a real network stack uses
        return false;
    }
    case kLinkLinuxCooked:
        if (dwCaptured < 16) {
            return false;
        }
        nOffset = 16;
        verdict = PacketVerdict::NotIpv4;
        // The cooked v1 header ends with the protocol type, while v2 below begins with it.
        return Big16(pby + 14) == kEtherTypeIpv4;
    case kLinkLinuxCooked2:
        if (dwCaptured < 20) {
            return false;
        }
        nOffset = 20;
        verdict = PacketVerdict::NotIpv4;
        return Big16(pby) == kEtherTypeIpv4;
    case kLinkRaw:
    case kLinkIpv4:
        nOffset = 0; // the version nibble, read next, tells IPv4 from IPv6
        verdict = PacketVerdict::NotIpv4;
        return true;
    case kLinkNull:
    case kLinkLoop: {
        if (dwCaptured < 4) {
            return false;
        }
        // Null is in the writer's byte order, loop in network order: either order of 2 is IPv4.
        const uint32_t dwFamily = Big32(pby);
        nOffset = 4;
        verdict = PacketVerdict::NotIpv4;
        // Read as big-endian, a little-endian 2 (bytes 02 00 00 00) appears as 0x02000000, which
        // is the shifted form.
        return dwFamily == kFamilyInet || dwFamily == (kFamilyInet << 24);
    }
    default:
        // Raw IPv6 ends up here too, so it is readable as a link type but yields no datagram.
        verdict = PacketVerdict::NotIpv4;
        return false;
    }
}

} // namespace

std::string FormatAddress(Ipv4Address dwAddress) {
    return std::to_string(dwAddress >> 24) + "." + std::to_string((dwAddress >> 16) & 0xFF) + "." +
           std::to_string((dwAddress >> 8) & 0xFF) + "." + std::to_string(dwAddress & 0xFF);
}

bool ParseAddress(const std::string& strText, Ipv4Address& dwAddress) {
    Ipv4Address dwResult = 0;
    size_t nAt = 0;
    for (int iPart = 0; iPart < 4; ++iPart) {
        if (iPart > 0) {
            if (nAt >= strText.size() || strText[nAt] != '.') {
                return false;
            }
            ++nAt;
        }
        unsigned uPart = 0;
        size_t nDigits = 0;
        // Taking at most four digits keeps uPart from overflowing on a long run of digits, while
        // the fourth one is still seen and makes the check below refuse the part.
        while (nAt < strText.size() && strText[nAt] >= '0' && strText[nAt] <= '9' && nDigits < 4) {
            uPart = uPart * 10 + static_cast<unsigned>(strText[nAt] - '0');
            ++nAt;
            ++nDigits;
        }
        if (nDigits == 0 || nDigits > 3 || uPart > 255) {
            return false;
        }
        dwResult = (dwResult << 8) | uPart;
    }
    // Text left over after the fourth part, such as a port or a space, makes the whole address
    // invalid.
    if (nAt != strText.size()) {
        return false;
    }
    dwAddress = dwResult;
    return true;
}

// This list must agree with the cases of FindIpv4, apart from kLinkIpv6, which is listed here and
// handled by the default case there.
bool IsReadableLinkType(int iLinkType) {
    return iLinkType == kLinkNull || iLinkType == kLinkEthernet || iLinkType == kLinkLoop ||
           iLinkType == kLinkLinuxCooked || iLinkType == kLinkLinuxCooked2 || iLinkType == kLinkRaw ||
           iLinkType == kLinkIpv4 || iLinkType == kLinkIpv6;
}

const char* PacketVerdictName(PacketVerdict verdict) {
    switch (verdict) {
    case PacketVerdict::Datagram:
        return "IPv4 UDP datagram";
    case PacketVerdict::NotIpv4:
        return "not IPv4";
    case PacketVerdict::NotUdp:
        return "IPv4, not UDP";
    case PacketVerdict::Fragment:
        return "IPv4 fragment";
    case PacketVerdict::CutShort:
        return "cut short by the snap length";
    case PacketVerdict::Malformed:
        return "malformed IPv4 or UDP header";
    }
    return "?";
}

// The tests must run in this order: the version nibble may be read only after the length check,
// which in turn needs the offset from FindIpv4. nOffset may have been changed even when the result
// is false, so use it only after true.
bool LocateIpv4(int iLinkType, const unsigned char* pbyPacket, uint32_t dwCaptured, size_t& nOffset) {
    PacketVerdict verdict = PacketVerdict::NotIpv4;
    return pbyPacket != nullptr && FindIpv4(iLinkType, pbyPacket, dwCaptured, nOffset, verdict) &&
           dwCaptured >= nOffset + kIpv4HeaderLength && (pbyPacket[nOffset] >> 4) == 4;
}

PacketVerdict DecodePacket(int iLinkType, const unsigned char* pbyPacket, uint32_t dwCaptured,
                           uint32_t dwOriginal, CCapturedDatagram& datagram) {
    if (pbyPacket == nullptr) {
        return PacketVerdict::CutShort;
    }
    size_t nIp = 0;
    PacketVerdict verdict = PacketVerdict::NotIpv4;
    if (!FindIpv4(iLinkType, pbyPacket, dwCaptured, nIp, verdict)) {
        return verdict;
    }
    if (dwCaptured < nIp + kIpv4HeaderLength) {
        return PacketVerdict::CutShort;
    }
    const unsigned char* pbyIp = pbyPacket + nIp;
    // Raw IP links have no protocol field in front, so this nibble is the only thing that
    // separates IPv4 from IPv6 on them.
    if ((pbyIp[0] >> 4) != 4) {
        return PacketVerdict::NotIpv4;
    }
    // The low nibble counts 4-byte words: 5 is the plain 20-byte header, and 15 gives the maximum
    // of 60 with options.
    const size_t nHeaderLength = static_cast<size_t>(pbyIp[0] & 0x0F) * 4;
    const size_t nTotalLength = Big16(pbyIp + 2);
    if (nHeaderLength < kIpv4HeaderLength || nTotalLength < nHeaderLength) {
        return PacketVerdict::Malformed;
    }
    // More fragments, or an offset: this packet holds only part of the datagram.
    if ((Big16(pbyIp + 6) & 0x3FFF) != 0) {
        return PacketVerdict::Fragment;
    }
    if (pbyIp[9] != kProtocolUdp) {
        return PacketVerdict::NotUdp;
    }
    // The total length bounds the datagram: Ethernet pads short frames behind it.
    if (dwOriginal < nIp + nTotalLength) {
        return PacketVerdict::Malformed;
    }
    datagram.dwWireLength = 0;
    const bool bCut = dwCaptured < nIp + nTotalLength;
    // A cut packet is still decoded when its UDP header was captured whole. Without this test the
    // port and length reads below could run past dwCaptured.
    if (bCut && dwCaptured < nIp + nHeaderLength + kUdpHeaderLength) {
        return PacketVerdict::CutShort;
    }
    const size_t nUdpRoom = nTotalLength - nHeaderLength;
    if (nUdpRoom < kUdpHeaderLength) {
        return PacketVerdict::Malformed;
    }
    const unsigned char* pbyUdp = pbyIp + nHeaderLength;
    const size_t nUdpLength = Big16(pbyUdp + 4);
    // The UDP length may be smaller than the room IPv4 leaves, but never larger, or the payload
    // would reach beyond the packet.
    if (nUdpLength < kUdpHeaderLength || nUdpLength > nUdpRoom) {
        return PacketVerdict::Malformed;
    }
    datagram.wIdentification = Big16(pbyIp + 4);
    datagram.dwSource = Big32(pbyIp + 12);
    datagram.dwDestination = Big32(pbyIp + 16);
    datagram.wSourcePort = Big16(pbyUdp);
    datagram.wDestinationPort = Big16(pbyUdp + 2);
    datagram.pbyPayload = pbyUdp + kUdpHeaderLength;
    datagram.dwWireLength = static_cast<uint32_t>(nUdpLength - kUdpHeaderLength);
    const size_t nPayloadAt = nIp + nHeaderLength + kUdpHeaderLength;
    // With a 14-byte link header and no IPv4 options the payload starts at 42, so 96 captured
    // bytes of a 500-byte payload give dwLength 54 and dwWireLength 500.
    datagram.dwLength =
        bCut ? static_cast<uint32_t>(std::min<size_t>(dwCaptured - nPayloadAt, datagram.dwWireLength))
             : datagram.dwWireLength;
    // If the cut removed only bytes behind the UDP datagram, the payload is complete and the
    // packet still counts as a Datagram.
    return bCut && datagram.dwLength < datagram.dwWireLength ? PacketVerdict::CutShort
                                                             : PacketVerdict::Datagram;
}

// The identification comes from the parameter; the one held in datagram is not used. Short frames
// are not padded, so an empty payload gives 42 bytes.
size_t BuildEthernetPacket(const CCapturedDatagram& datagram, uint16_t wIdentification,
                           unsigned char* pbyOut) {
    const size_t nPayload = datagram.dwLength;
    const size_t nUdpLength = kUdpHeaderLength + nPayload;
    const size_t nIpLength = kIpv4HeaderLength + nUdpLength;

    unsigned char* pbyEthernet = pbyOut;
    std::memset(pbyEthernet, 0, 12);
    PutBig16(pbyEthernet + 12, kEtherTypeIpv4);

    unsigned char* pbyIp = pbyEthernet + 14;
    // Version 4 and a header of five 4-byte words, which matches kIpv4HeaderLength.
    pbyIp[0] = 0x45;
    pbyIp[1] = 0;
    // At the largest payload this is 20 + 8 + 65,507 = 65,535, exactly what the 16-bit field
    // holds; a longer one would wrap.
    PutBig16(pbyIp + 2, static_cast<uint16_t>(nIpLength));
    PutBig16(pbyIp + 4, wIdentification);
    PutBig16(pbyIp + 6, 0x4000); // don't fragment, as Linux sends a datagram that fits the path
    pbyIp[8] = 64;
    pbyIp[9] = kProtocolUdp;
    // The checksum covers its own field, which has to be zero while the sum is taken. The
    // addresses must be in place as well, so the real value is stored last.
    PutBig16(pbyIp + 10, 0);
    PutBig32(pbyIp + 12, datagram.dwSource);
    PutBig32(pbyIp + 16, datagram.dwDestination);
    PutBig16(pbyIp + 10, FoldChecksum(SumWords(pbyIp, kIpv4HeaderLength, 0)));

    unsigned char* pbyUdp = pbyIp + kIpv4HeaderLength;
    PutBig16(pbyUdp, datagram.wSourcePort);
    PutBig16(pbyUdp + 2, datagram.wDestinationPort);
    PutBig16(pbyUdp + 4, static_cast<uint16_t>(nUdpLength));
    PutBig16(pbyUdp + 6, 0);
    if (nPayload != 0) {
        std::memcpy(pbyUdp + kUdpHeaderLength, datagram.pbyPayload, nPayload);
    }
    // The pseudo-header (addresses, protocol, UDP length), then the UDP header and payload.
    uint32_t dwSum = SumWords(pbyIp + 12, 8, 0);
    dwSum += kProtocolUdp;
    dwSum += static_cast<uint32_t>(nUdpLength);
    dwSum = SumWords(pbyUdp, nUdpLength, dwSum);
    uint16_t wChecksum = FoldChecksum(dwSum);
    PutBig16(pbyUdp + 6, wChecksum == 0 ? 0xFFFF : wChecksum); // 0 would mean "no checksum"
    return kEthernetUdpOverhead + nPayload;
}

} // namespace capture
