// velunor-host's machine output: one JSON object per line, a contract that scripts read (its fields are
// in the host tool's documentation and change only by adding).
#pragma once

#include "tools/velunor-host/HostOutput.h"

#include <memory>

std::unique_ptr<CHostOutput> CreateJsonOutput(CHostOutput::LineFunction fnOut,
                                              CHostOutput::LineFunction fnErr);
