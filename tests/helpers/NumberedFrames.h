// Frames numbered as the vehicle simulator numbers them, and records of them, for the tests of the
// frame numbering and of the host tool's tally.
#pragma once

#include "tests/helpers/Frames.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Stands for a frame without "VLNR": it has a serial at 0..3 as other senders' frames may, but no number.
constexpr long long kUnnumbered = -1;

// A 128-byte frame of the kind; numbered frames carry the number at 0..3 and "VLNR" at 4..7.
inline Bytes Frame(int iKind, long long llNumber) {
    const uint32_t dwSerial = llNumber == kUnnumbered ? 77u : static_cast<uint32_t>(llNumber);
    Bytes frame = MakeFrame(static_cast<uint32_t>(iKind), Bytes(96, 0), dwSerial);
    if (llNumber != kUnnumbered) {
        std::memcpy(frame.data() + 4, "VLNR", 4);
    }
    return frame;
}

// A record of the batcher kind (0: kind-1 frames, 1: kind-2 frames) holding the frames in order.
inline Bytes Record(int iBatcherKind, const std::vector<long long>& numbers) {
    std::vector<Bytes> frames;
    for (const long long llNumber : numbers) {
        frames.push_back(Frame(iBatcherKind + 1, llNumber));
    }
    return ExpectedRecord(frames, 1000, iBatcherKind, Bytes(12, 0));
}

inline std::vector<long long> Numbers(long long llFirst, int iCount) {
    std::vector<long long> numbers;
    for (int i = 0; i < iCount; ++i) {
        numbers.push_back(static_cast<long long>(static_cast<uint32_t>(llFirst + i)));
    }
    return numbers;
}
