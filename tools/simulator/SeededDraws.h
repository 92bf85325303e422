// Numbers drawn from a raw mt19937 without the standard distributions, whose results differ between
// standard libraries: the standard fixes the generator's sequence exactly, so a seed gives the same drive
// and the same faults on every platform.
#pragma once

#include "platform/Platform.h"

#include <random>

namespace vehicle {

// A number in [0, 1) from one raw mt19937 output.
inline double Unit(std::mt19937& random) {
    return static_cast<double>(static_cast<DWORD>(random())) / 4294967296.0;
}

inline double Between(std::mt19937& random, double dLow, double dHigh) {
    return dLow + (dHigh - dLow) * Unit(random);
}

} // namespace vehicle
