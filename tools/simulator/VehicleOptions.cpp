/*
 * Registers the drive's rows in an option table and copies the generator's settings out of the
 * filled options.
 */
#include "tools/simulator/VehicleOptions.h"

namespace vehicle {

namespace {

// The rate is a divisor in CSendSchedule::DueAtUs, hence a lower bound above zero.
const CRealRange kRateRange = {0.01, 1000000, false};

} // namespace

void AddDriveOptions(COptionTable& table, CVehicleOptions& options) {
    table.Real("--rate", "HZ", options.m_dRate, kRateRange, "datagrams per second (default 100)");
    table.Value("--seed", "N",
                COptionTable::UnsignedStore("--seed", 0, 0xFFFFFFFFu,
                                            [&options](uint64_t qwSeed) {
                                                options.m_dwSeed = static_cast<DWORD>(qwSeed);
                                                // Without this flag RunVehicle ignores m_dwSeed and
                                                // draws one, so --seed 0 still counts as a chosen
                                                // seed.
                                                options.m_bSeedGiven = true;
                                            }),
                "repeat a run: the same seed gives the same datagrams and faults (default: drawn)");
}

// Copies m_dwSeed even if no seed was given; RunVehicle then overwrites it with the one in use.
SimulatorOptions SimulatorOptionsOf(const CVehicleOptions& options) {
    SimulatorOptions simulator;
    simulator.dwSeed = options.m_dwSeed;
    simulator.dRate = options.m_dRate;
    simulator.dwKind2Every = options.m_dwKind2Every;
    simulator.faults = options.m_faults;
    return simulator;
}

} // namespace vehicle
