// Arbitrary bytes as a pcapng file through the block reader, every packet it gives through the packet
// layers. Besides memory faults it stops when a packet lies outside the bytes the reader holds, or when
// the reader, once ended, gives anything but its end again.
#include "tools/capture/PacketLayout.h"
#include "tools/capture/PcapngReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool bHolds, const char* pszWhat) {
    if (!bHolds) {
        std::fprintf(stderr, "PcapngReaderFuzz: %s\n", pszWhat);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyInput, size_t nSize) {
    capture::CMemorySource source(pbyInput, nSize);
    capture::CPcapngReader reader(source);
    capture::CPacketRecord record;
    capture::CPcapngReader::Result result = reader.Start();
    unsigned uTouched = 0;
    while (result == capture::CPcapngReader::Result::Packet &&
           (result = reader.Next(record)) == capture::CPcapngReader::Result::Packet) {
        Require(record.dwCaptured <= nSize, "a packet longer than the input");
        Require(record.dwCaptured == 0 || record.pbyData != nullptr, "a packet without bytes");
        Require(record.dwOriginal >= record.dwCaptured, "fewer bytes on the wire than captured");
        for (uint32_t i = 0; i < record.dwCaptured; ++i) {
            uTouched += record.pbyData[i]; // every byte read once, so that a packet past its block is caught
        }
        if (capture::IsReadableLinkType(record.iLinkType)) {
            capture::CCapturedDatagram datagram;
            if (capture::DecodePacket(record.iLinkType, record.pbyData, record.dwCaptured, record.dwOriginal,
                                      datagram) == capture::PacketVerdict::Datagram) {
                Require(datagram.pbyPayload >= record.pbyData &&
                            datagram.pbyPayload + datagram.dwLength <= record.pbyData + record.dwCaptured,
                        "a payload outside its packet");
            }
        }
    }
    Require(reader.Next(record) == result, "another result after the end");
    Require(result != capture::CPcapngReader::Result::Packet, "a packet after the end");
    Require(result == capture::CPcapngReader::Result::End || !reader.Text().empty(), "an end without words");
    return static_cast<int>(uTouched & 0);
}
