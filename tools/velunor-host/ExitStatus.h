// How velunor-host ends: each exit status. What each means is said once, in ExitStatus.cpp, for --help
// and for the reader of this list.
#pragma once

#include <cstddef>
#include <string>

enum EExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1, // a sensor, the module, the save file or the simulated vehicle failed
    kExitBadCommandLine = 2,
    kExitStopCutShort = 3, // a further stop request ended a stop that hung
    kExitOutputFailed = 4,
    kExitSharersTookFrames = 5, // frames lost while other programs shared the module's port
};

// The end of --help: every status with its meaning, in lines of at most nWidth columns.
std::string ExitStatusHelp(size_t nWidth);
