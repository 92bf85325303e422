// Host-side controls of our support library stand-in, for tools and tests. The module never uses them.
#pragma once

#include "support/Brennik.h"

extern "C" {
// While enabled, CSystemTime::GetTickCount returns dwTick instead of the clock.
BRENNIK_API void BrennikSetTickOverride(int bEnable, DWORD dwTick);
}
