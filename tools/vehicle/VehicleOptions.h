// The command line of velunor-vehicle, and the rows of it that velunor-host --simulate shares.
#pragma once

#include "tools/common/OptionTable.h"
#include "tools/vehicle/VehicleFrames.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vehicle {

struct CVehicleOptions {
    std::string m_strHost = "127.0.0.1";
    unsigned short m_wPort = 3100;
    double m_dRate = 100;
    uint64_t m_qwCount = 0;    // 0: no limit
    double m_dDuration = 0;    // seconds; 0: no limit
    bool m_bSeedGiven = false; // without a seed, each run draws one and reports it
    DWORD m_dwSeed = 1;
    DWORD m_dwKind2Every = 5;
    FaultRates m_faults;
    // Capture and replay.
    std::string m_strPcapOut;         // what is sent, kept as a pcap capture
    std::string m_strReplay;          // a capture whose UDP payloads are sent instead of simulated frames
    double m_dSpeed = 1;              // the capture's time runs this much faster; 0: as fast as possible
    uint64_t m_qwLoops = 1;           // passes over the capture; 0: until stopped
    unsigned short m_wReplayPort = 0; // only the datagrams to this port; 0: all
    std::string m_strReplayFrom;      // only the datagrams from this IPv4 address; empty: all
    double m_dStart = 0;              // the part replayed, in seconds from the capture's first packet
    double m_dEnd = -1;               // below 0: to the end
    bool m_bQuiet = false;
    bool m_bHelp = false;
    bool m_bVersion = false;
};

// The drive's rows: --rate and --seed.
void AddDriveOptions(COptionTable& table, CVehicleOptions& options);
// Every row of velunor-vehicle.
void AddVehicleOptions(COptionTable& table, CVehicleOptions& options);

// Reads the arguments after the program name. On a bad line it returns false with a message naming the
// culprit. --help ends the reading where it stands.
bool ParseVehicleOptions(const std::vector<std::string>& args, CVehicleOptions& options,
                         std::string& strError);

// --help, from the same table.
std::string VehicleUsage();

// The generator's part of the options.
SimulatorOptions SimulatorOptionsOf(const CVehicleOptions& options);

} // namespace vehicle
