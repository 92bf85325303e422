// What the link needs of the module's host services. The module layer provides these, so the link never
// includes anything above it.
#pragma once

#include "support/Brennik.h"

// Whether the module's application object exists.
bool HostServicesPresent();
// Forwards entries to the host's critical parameter table; false when there is none.
bool UpdateCriticalParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                              const DWORD& dwTick);
