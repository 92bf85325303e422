// What the readable output's status line says.
#pragma once

#include "tools/velunor-host/RunMonitor.h"

#include <cstdint>
#include <string>

// What the snapshot counts, in the order a person looks for it.
std::string StatusText(const CRunSnapshot& snapshot, uint64_t qwParameterDrops);
