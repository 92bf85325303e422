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
    bool m_bSimulate = false;
    bool m_bHelp = false;
    bool m_bVersion = false;
};

// Reads the arguments after the program name, "--name value" or "--name=value". On a bad line it returns
// false with a message naming the culprit.
bool ParseHostOptions(const std::vector<std::string>& args, CHostOptions& options, std::string& strError);

const char* HostUsage();
