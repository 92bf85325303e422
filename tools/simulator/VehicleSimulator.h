// The simulated vehicle's datagrams one after another: the pattern of frame kinds, and the faults drawn in
// their place at the rates asked for.
#pragma once

#include "platform/Platform.h"
#include "tools/simulator/VehicleFrames.h"
#include "tools/simulator/VehicleModel.h"

#include <cstdint>
#include <random>
#include <vector>

namespace vehicle {

// Per-datagram probabilities of each fault, each 0..1, together at most 1.
struct FaultRates {
    double dBadChecksum = 0;
    double dWrongLength = 0;
    double dUnknownKind = 0;
    double dGarbage = 0;
    double dEmpty = 0;
};

struct SimulatorOptions {
    DWORD dwSeed = 1;
    double dRate = 100;     // datagrams per second: the vehicle clock advances 1/rate per datagram
    DWORD dwKind2Every = 5; // a kind-2 frame after this many kind-1 frames; 0 sends kind 1 only
    FaultRates faults;
};

// Makes the datagrams of a run, one per call. The faults and the garbage are drawn from one mt19937
// seeded with the seed, mapped to numbers without the standard distributions, so that a seed gives the
// same kinds, faults, lengths and garbage with every standard library and platform. A fault takes the
// place of a datagram: it does not advance the kind pattern or the valid streams' sequence numbers.
class CVehicleSimulator {
public:
    explicit CVehicleSimulator(const SimulatorOptions& options);
    DatagramKind Next(std::vector<unsigned char>& datagram);
    // Datagrams made so far.
    uint64_t Produced() const { return m_qwProduced; }
    const VehicleValues& Values() const { return m_model.Values(); }

private:
    double Uniform();
    DWORD Below(DWORD dwBound);
    DatagramKind DrawFault();
    FrameHeader Header(DWORD dwKind, unsigned char byFault, DWORD& dwSequence) const;

    SimulatorOptions m_options;
    std::mt19937 m_random;
    CVehicleModel m_model;
    uint64_t m_qwProduced;
    DWORD m_dwKind1InRow; // kind-1 frames since the last kind-2 frame
    DWORD m_dwSequence[kDatagramKinds];
};

} // namespace vehicle
