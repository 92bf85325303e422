// Wall-clock times as the tools print them, so that their lines can be set beside other logs: UTC in
// ISO 8601 with the Z, for scripts and people alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// "2026-12-25T18:45:27.123456Z" (bMicroseconds) or "2026-12-25T18:45:27Z".
std::string IsoUtcTime(std::chrono::system_clock::time_point time, bool bMicroseconds = true);
// The same for a count of microseconds since 1970-01-01T00:00:00Z, as files keep it: any value, the
// largest ones included.
std::string IsoUtcMicros(uint64_t qwMicros);
