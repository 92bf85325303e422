// What a run of the simulated vehicle is told (velunor-vehicle's command line fills it, and velunor-host
// --simulate the drive's rows of it), and those rows.
#pragma once

#include "tools/common/OptionTable.h"
#include "tools/simulator/VehicleSimulator.h"
#include <velunor/VelunorVC.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vehicle {

struct CVehicleOptions {
    std::string m_strHost = VELUNOR_DEFAULT_ADDRESS; // where the module listens unless told otherwise
    unsigned short m_wPort = VELUNOR_DEFAULT_PORT;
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
    double m_dPacketsPerSecond = 0;   // a replay sends at most this many datagrams a second; 0: no cap
    double m_dMegabitsPerSecond = 0;  // and at most this many megabits a second; 0: no cap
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
// The generator's part of the options.
SimulatorOptions SimulatorOptionsOf(const CVehicleOptions& options);

} // namespace vehicle
