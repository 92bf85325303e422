// The command line of velunor-host.
#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <string>
#include <vector>

struct CHostOptions {
    std::string m_strModule;    // empty: the module beside the executable
    std::vector<int> m_indices; // in the order given; empty: one sensor, index 0
    int m_iAutoStart = 0;       // written at offset 160 of each startup record
    uint64_t m_qwCount = 0;     // stop after this many records; 0: no limit
    double m_dDuration = 0;     // seconds; 0: until a signal
    bool m_bJsonLines = false;
    DWORD m_dwHealthIntervalMs = 0; // 0: never ask
    bool m_bHealthGiven = false;    // --health-interval was on the command line
    bool m_bSimulate = false;
    double m_dRate = 100;      // the simulated vehicle's datagrams per second
    bool m_bSeedGiven = false; // without a seed, each run draws one and shows it
    DWORD m_dwSeed = 0;
    bool m_bHelp = false;
    bool m_bVersion = false;
};

// Reads the arguments after the program name, "--name value" or "--name=value". On a bad line it returns
// false with a message naming the culprit. The simulated vehicle's options need --simulate.
bool ParseHostOptions(const std::vector<std::string>& args, CHostOptions& options, std::string& strError);

const char* HostUsage();

// How often the readable output asks each sensor whether it is healthy when the command line does not say:
// a person watching wants to see the health. The machine output asks only when told to.
const DWORD kDefaultReadableHealthMs = 1000;
