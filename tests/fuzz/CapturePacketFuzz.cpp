// Arbitrary captured packets through the capture tools' packet decoder, under every link type it reads and
// some it does not. Besides memory faults it stops when a datagram's payload lies outside the captured
// bytes or past what was on the wire, when a packet that is no datagram fills in the datagram it was given
// (but for one the snap length cut, whose payload must be the rest of the captured bytes),
// when the same datagram said to be longer on the wire reads differently, and when the Ethernet packet that
// the writer builds around a datagram (the decoded one, and one that carries the input's bytes) does not
// decode to the same addresses, ports and payload.
//
// Input: byte 0 picks the link type (kLinkTypes), bytes 1 and 2 (little-endian, signed) are what the wire
// held beyond the captured bytes; the rest is the packet, in a heap block of exactly its size.
#include "tools/capture/PacketLayout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The readable link types, and two that are not (raw IPv4, and a number nobody uses).
const int kLinkTypes[] = {capture::kLinkNull,
                          capture::kLinkEthernet,
                          capture::kLinkLoop,
                          capture::kLinkLinuxCooked,
                          capture::kLinkLinuxCooked2,
                          101,
                          0x7FFF};
const size_t kLinkTypeCount = sizeof(kLinkTypes) / sizeof(kLinkTypes[0]);

void Require(bool bHolds, const char* pszWhat) {
    if (!bHolds) {
        std::fprintf(stderr, "CapturePacketFuzz: %s\n", pszWhat);
        std::abort();
    }
}

bool SameDatagram(const capture::CCapturedDatagram& left, const capture::CCapturedDatagram& right) {
    return left.dwSource == right.dwSource && left.wSourcePort == right.wSourcePort &&
           left.dwDestination == right.dwDestination && left.wDestinationPort == right.wDestinationPort &&
           left.dwLength == right.dwLength &&
           (left.dwLength == 0 || std::memcmp(left.pbyPayload, right.pbyPayload, left.dwLength) == 0);
}

// Builds the writer's Ethernet packet around the datagram and reads it back.
void RequireRoundTrip(const capture::CCapturedDatagram& datagram) {
    Require(datagram.dwLength <= capture::kMaxUdpPayload, "a payload longer than UDP carries");
    const size_t nRoom = capture::kEthernetUdpOverhead + datagram.dwLength;
    const std::unique_ptr<unsigned char[]> pbyPacket(new unsigned char[nRoom]);
    const size_t nLength = capture::BuildEthernetPacket(datagram, 0x1234, pbyPacket.get());
    Require(nLength == nRoom, "the writer's packet length");
    capture::CCapturedDatagram again;
    const uint32_t dwLength = static_cast<uint32_t>(nLength);
    Require(capture::DecodePacket(capture::kLinkEthernet, pbyPacket.get(), dwLength, dwLength, again) ==
                capture::PacketVerdict::Datagram,
            "the writer's packet is not read as a datagram");
    Require(SameDatagram(datagram, again), "the writer's packet reads as another datagram");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyInput, size_t nSize) {
    if (nSize < 3) {
        return 0;
    }
    const int iLinkType = kLinkTypes[pbyInput[0] % kLinkTypeCount];
    const int16_t iBeyond = static_cast<int16_t>(pbyInput[1] | pbyInput[2] << 8);
    const size_t nCaptured = nSize - 3;
    const int64_t llOriginal = static_cast<int64_t>(nCaptured) + iBeyond;
    const uint32_t dwCaptured = static_cast<uint32_t>(nCaptured);
    const uint32_t dwOriginal = llOriginal < 0 ? 0 : static_cast<uint32_t>(llOriginal);
    // Exactly the captured bytes on the heap, so that a read past them is caught; none at all for an empty
    // packet, as a reader may hand over.
    std::unique_ptr<unsigned char[]> pbyPacket;
    if (nCaptured != 0) {
        pbyPacket.reset(new unsigned char[nCaptured]);
        std::memcpy(pbyPacket.get(), pbyInput + 3, nCaptured);
    }

    // The captured bytes themselves as a payload, through the writer and back.
    if (nCaptured <= capture::kMaxUdpPayload) {
        capture::CCapturedDatagram own;
        own.dwSource = 0x0A000001u ^ pbyInput[0];
        own.wSourcePort = static_cast<uint16_t>(iBeyond);
        own.dwDestination = 0x7F000001u;
        own.wDestinationPort = 3100;
        own.pbyPayload = pbyPacket.get();
        own.dwLength = dwCaptured;
        RequireRoundTrip(own);
    }

    capture::CCapturedDatagram datagram;
    datagram.llTimeNs = 42;
    datagram.qwPacket = 7;
    const capture::CCapturedDatagram untouched = datagram;
    const capture::PacketVerdict verdict =
        capture::DecodePacket(iLinkType, pbyPacket.get(), dwCaptured, dwOriginal, datagram);
    Require(capture::PacketVerdictName(verdict) != nullptr, "a verdict without a name");
    Require(datagram.llTimeNs == 42 && datagram.qwPacket == 7, "the decoder set the caller's fields");
    const unsigned char* pbyStart = pbyPacket.get();
    if (verdict == capture::PacketVerdict::CutShort && datagram.dwWireLength != 0) {
        // A datagram cut by the snap length: what was captured of its payload, short of its whole length.
        Require(datagram.dwLength < datagram.dwWireLength, "a cut datagram as long as on the wire");
        Require(datagram.pbyPayload >= pbyStart &&
                    datagram.pbyPayload + datagram.dwLength == pbyStart + nCaptured,
                "a cut datagram's payload is not the rest of the captured bytes");
        return 0;
    }
    if (verdict != capture::PacketVerdict::Datagram) {
        Require(SameDatagram(datagram, untouched) && datagram.pbyPayload == nullptr &&
                    datagram.dwWireLength == 0,
                "a packet that is no datagram filled one in");
        return 0;
    }
    Require(datagram.dwWireLength == datagram.dwLength, "a whole datagram shorter than on the wire");
    Require(capture::IsReadableLinkType(iLinkType), "a datagram under a link type that is not read");
    const unsigned char* pbyBegin = pbyPacket.get();
    Require(datagram.pbyPayload >= pbyBegin &&
                datagram.pbyPayload + datagram.dwLength <= pbyBegin + nCaptured,
            "the payload lies outside the captured bytes");
    Require(dwOriginal >= dwCaptured || datagram.pbyPayload + datagram.dwLength <= pbyBegin + dwOriginal,
            "the payload runs past what was on the wire");
    RequireRoundTrip(datagram);

    // The same bytes captured from a longer packet: more on the wire than in the capture may only cut it.
    if (dwOriginal < 0xFFFFFFFFu - 0x10000u) {
        capture::CCapturedDatagram longer;
        const capture::PacketVerdict longerVerdict =
            capture::DecodePacket(iLinkType, pbyPacket.get(), dwCaptured, dwOriginal + 0x10000u, longer);
        Require(longerVerdict == capture::PacketVerdict::Datagram && SameDatagram(datagram, longer),
                "bytes beyond the IPv4 total length changed the datagram");
    }

    return 0;
}
