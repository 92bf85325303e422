/*
 * The host's parameter table for hosts written in C: the table that the module fills with live vehicle
 * values, created, read and destroyed through plain functions (the table itself is a C++ class of the
 * support library). Hand the table to Startup as its last argument. In the host library (libVelunorHost,
 * pkg-config velunor-host; VelunorVC::Host).
 */
#ifndef VELUNOR_VELUNORTABLE_H
#define VELUNOR_VELUNORTABLE_H

#include <velunor/VelunorHostExport.h>
#include <velunor/VelunorVC.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new, empty table; NULL when it cannot be had. */
VELUNOR_HOST_API CCriticalParameterTable* VelunorTableCreate(void);
/* Only once no started sensor has it any more (after the last Shutdown, or the module's unload). NULL is
 * ignored. */
VELUNOR_HOST_API void VelunorTableDestroy(CCriticalParameterTable* pTable);
/* The latest entry the module passed for a type code (0 to 15): 1, or 0 when none has arrived yet (or
 * for a NULL argument). Any thread, at any time. */
VELUNOR_HOST_API int VelunorTableLatest(CCriticalParameterTable* pTable, int nType,
                                        tagCRITICALPARAMENTRY* pEntry);
/* The module's updates of the table so far. */
VELUNOR_HOST_API velunor_u32 VelunorTableUpdates(CCriticalParameterTable* pTable);

#ifdef __cplusplus
}
#endif

#endif
