// velunor-host's output for people: one readable line per event, the parameters at most once a second,
// a status line, and the closing summary.
#pragma once

#include "tools/velunor-host/HostOutput.h"

#include <memory>

// bQuiet: the summary only (and the status line).
std::unique_ptr<CHostOutput> CreateTextOutput(CHostOutput::LineFunction fnOut,
                                              CHostOutput::LineFunction fnErr, bool bQuiet);
