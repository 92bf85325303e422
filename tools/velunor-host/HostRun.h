// One run of velunor-host behind its main(): the module loaded, its sensors started, every announced
// record fetched and shown, until a record count, a duration or a stop signal ends it, then the summary.
#pragma once

#include "tools/velunor-host/HostOptions.h"

#include <atomic>

// Returns the exit status: 0 when every Startup and Shutdown returned 1, the module listened and every
// record was saved; 1 when one of these failed or the module, the save file or the simulator could not be
// used; kExitOutputFailed when the output could not be written; kExitSharersTookFrames when frames were
// lost while other programs shared the module's port (the kernel may have handed them to those), unless
// the user allows sharers.
const int kExitOutputFailed = 4;
const int kExitSharersTookFrames = 5;

int RunHost(const CHostOptions& options, std::atomic<bool>& bSignalled);

// The tool's version, as --version and the record file's run header give it.
const char* HostVersion();
