// Arbitrary datagrams through the frame view, the parameter extraction and a batch made into a record.
// Every input is also tried with its checksum set right, so that the paths of a valid frame are reached.
// Besides memory faults it stops on any disagreement with the layout-built frame and record of the tests.
#include "link/FrameQueue.h"
#include "link/KovraRecord.h"
#include "link/NetworkFrame.h"
#include "link/Parameters.h"
#include "tests/helpers/Frames.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const size_t kLargestDatagram = 65536;

void Require(bool bHolds, const char* pszWhat) {
    if (!bHolds) {
        std::fprintf(stderr, "NetworkFrameFuzz: %s\n", pszWhat);
        std::abort();
    }
}

uint32_t TickOf(const Bytes& datagram) {
    return datagram.size() >= 16 ? GetU32(datagram, 12) : 0x12345678u;
}

void Exercise(const Bytes& datagram) {
    // The bytes sit in a block of exactly their size, so a read past the end is caught.
    const unsigned char* pbyData = datagram.empty() ? nullptr : datagram.data();
    const DWORD dwLength = static_cast<DWORD>(datagram.size());
    const CNetworkFrame frame(pbyData, dwLength);
    if (datagram.size() < 32) {
        Require(!frame.IsValid() && frame.Frame() == nullptr && frame.Payload() == nullptr, "short frame");
        return;
    }
    const bool bExpected =
        ReferenceChecksum(datagram.data() + 32, datagram.size() - 32) == GetU32(datagram, 26);
    Require(frame.IsValid() == bExpected, "verdict differs from the reference checksum");

    std::vector<tagCRITICALPARAMENTRY> entries;
    entries.reserve(24);
    const tagCRITICALPARAMENTRY* pRoom = entries.data();
    const DWORD dwTick = TickOf(datagram);
    CollectParameters(frame, dwLength, dwTick, entries);
    Require(entries.size() <= 5 && entries.data() == pRoom, "too many entries, or the list moved");
    for (const tagCRITICALPARAMENTRY& entry : entries) {
        Require(entry.dwTick == dwTick, "entry tick");
    }
    if (!frame.IsValid()) {
        Require(entries.empty(), "entries from an invalid frame");
        return;
    }

    // A batch of this one frame size, closed by count or by a late copy of the frame.
    CFrameQueue queue;
    const DWORD dwLimit = 1 + datagram[33 % datagram.size()] % 4;
    queue.SetUp(dwLimit, dwLength, static_cast<int>(frame.Kind() & 1));
    const DWORD dwStep = 1 + datagram[34 % datagram.size()] * 5u; // above 200 ms a third frame is late
    std::vector<Bytes> frames;
    for (DWORD i = 0; !queue.IsClosed(); ++i) {
        Require(queue.AddFrame(datagram.data(), dwLength, dwTick + i * dwStep), "AddFrame refused its size");
        frames.push_back(datagram);
    }
    Require(queue.AddFrame(datagram.data(), dwLength - 1, dwTick) == false, "AddFrame took another size");

    CByteBuffer output(208);
    Require(AppendKovraRecord(output, queue), "record append");
    const Bytes record(output.Data(), output.Data() + output.Length());
    Require(record == ExpectedRecord(frames, dwTick, queue.Kind()), "record differs from its layout");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyInput, size_t nSize) {
    if (nSize > kLargestDatagram) {
        return 0; // no datagram is longer
    }
    const Bytes datagram(pbyInput, pbyInput + nSize);
    Exercise(datagram);
    if (nSize >= 32) {
        Bytes sealed(datagram);
        SealFrame(sealed);
        Exercise(sealed);
    }
    return 0;
}
