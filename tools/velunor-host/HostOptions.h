// The command line of velunor-host.
#pragma once

#include "platform/Platform.h"
#include "tools/common/OptionTable.h"
#include "tools/simulator/VehicleOptions.h"
#include "tools/velunor-host/ParameterReport.h"
#include "tools/web/WebAddress.h"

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
    // The simulated vehicle's drive (--rate, --seed); the tool aims it at the module's port.
    vehicle::CVehicleOptions m_vehicle;
    std::string m_strSave; // --save: the record file that every fetched record goes to
    // --port and --address: the module's settings for this run instead of the stored ones.
    bool m_bPortGiven = false;
    uint32_t m_dwPort = 0;
    bool m_bAddressGiven = false;
    std::string m_strAddress;
    std::string m_strParameters = ParameterReportWords().front().m_pszWord; // a word of that list
    bool m_bQuiet = false;
    // --allow-sharers: frames lost while other programs shared the module's port do not fail the run.
    bool m_bAllowSharers = false;
    bool m_bWeb = false; // --web: a live view in the browser, served on m_web
    CWebAddress m_web;
    bool m_bHelp = false;
    bool m_bVersion = false;
};

// Every row of velunor-host.
void AddHostOptions(COptionTable& table, CHostOptions& options);

// Reads the arguments after the program name. On a bad line it returns false with a message naming the
// culprit. The simulated vehicle's options need --simulate.
bool ParseHostOptions(const std::vector<std::string>& args, CHostOptions& options, std::string& strError);

// --help, from the same table.
std::string HostUsage();

// How often the readable output asks each sensor whether it is healthy when the command line does not say:
// a person watching wants to see the health. The machine output asks only when told to.
const DWORD kDefaultReadableHealthMs = 1000;
