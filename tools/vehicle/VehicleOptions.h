// The command line of velunor-vehicle.
#pragma once

#include "tools/vehicle/VehicleFrames.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vehicle {

struct VehicleOptions {
    std::string strHost = "127.0.0.1";
    unsigned short wPort = 3100;
    double dRate = 100;
    uint64_t qwCount = 0;    // 0: no limit
    double dDuration = 0;    // seconds; 0: no limit
    bool bSeedGiven = false; // without a seed, each run draws one and reports it
    DWORD dwSeed = 1;
    DWORD dwKind2Every = 5;
    FaultRates faults;
    bool bQuiet = false;
    bool bHelp = false;
    bool bVersion = false;
};

// Reads the arguments after the program name, "--name value" or "--name=value". On a bad line it returns
// false with a message naming the culprit. --help and --version end the reading where they stand.
bool ParseVehicleOptions(const std::vector<std::string>& args, VehicleOptions& options,
                         std::string& strError);

// A dotted IPv4 address of four decimal parts 0..255.
bool IsDottedAddress(const std::string& strAddress);

const char* VehicleUsage();

// The generator's part of the options.
SimulatorOptions SimulatorOptionsOf(const VehicleOptions& options);

} // namespace vehicle
