// Host-side controls of our support library stand-in, for tools and tests. The module never uses them.
#pragma once

#include "support/Brennik.h"

extern "C" {
typedef DWORD (*BrennikTickSource)(void* pContext);

// While enabled, CSystemTime::GetTickCount returns dwTick instead of the clock.
BRENNIK_API void BrennikSetTickOverride(int bEnable, DWORD dwTick);
// While set, CSystemTime::GetTickCount returns pfnSource(pContext), called on the reading thread; it takes
// precedence over the override. Null restores the clock.
BRENNIK_API void BrennikSetTickSource(BrennikTickSource pfnSource, void* pContext);
// Whether a CCritical entered again by its holder ends the process with a message (the default comes from
// BRENNIK_STRICT_LOCKS=1 in the environment). Returns the previous setting.
BRENNIK_API int BrennikSetStrictLocks(int bStrict);
// Whether a TerminateThread whose wait runs out with the thread still running ends the process with a
// message, for tests that must show that nothing waited on a thread. Off by default; returns the previous
// setting.
BRENNIK_API int BrennikSetStrictStops(int bStrict);
// While enabled, CSystemTime::TimeStampToKovraTime throws a std::runtime_error instead of converting: a
// host's library may fail that way, beyond its bool result. Returns the previous setting.
BRENNIK_API int BrennikSetTimeConversionThrows(int bThrow);
// While enabled, threads created from now on hold dwFailureValue as their resume failure value, and every
// ResumeThread fails with that value, leaving the thread suspended.
BRENNIK_API void BrennikSetResumeFailure(int bFail, DWORD dwFailureValue);
}
