/*
 * The host's table of critical parameters, as the support library stand-in (libBrennik / Brennik.dll)
 * provides it: the object a host hands to Startup, which the module fills with live vehicle values.
 *
 * The module calls only UpdateParameters, on its receive thread. The rest is for the host that owns the
 * table: the latest value of each type code, the number of updates, and an observer that sees each update
 * as it arrives. The class keeps its state behind one pointer, so that its size does not depend on how
 * the library implements its lock.
 */
#ifndef VELUNOR_CRITICALPARAMETERTABLE_H
#define VELUNOR_CRITICALPARAMETERTABLE_H

#include <velunor/VelunorVC.h>

#include <memory>

/* The class comes from the support library. Its own Windows build marks it for export; a Windows host
 * imports it through the import library. */
#ifndef VELUNOR_PARAMETER_TABLE_API
#if defined(_WIN32)
#define VELUNOR_PARAMETER_TABLE_API
#else
#define VELUNOR_PARAMETER_TABLE_API __attribute__((visibility("default")))
#endif
#endif

class VELUNOR_PARAMETER_TABLE_API CCriticalParameterTable {
public:
    // Sees every UpdateParameters call, on the caller's thread (the module's receive thread), before the
    // table is changed and while the table's lock is held: it must be short and must not call back into
    // the table or the module.
    typedef void (*Observer)(void* pContext, const velunor_u32& dwCount,
                             const tagCRITICALPARAMENTRY* pEntries, const velunor_u32& dwTick);

    enum { kTypes = 16 }; /* type codes 0 to 15 are kept; others are passed to the observer only */

    CCriticalParameterTable();
    virtual ~CCriticalParameterTable();
    CCriticalParameterTable(const CCriticalParameterTable&) = delete;
    CCriticalParameterTable& operator=(const CCriticalParameterTable&) = delete;

    // Takes dwCount entries. False, changing nothing, when entries are missing.
    bool UpdateParameters(const velunor_u32& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                          const velunor_u32& dwTick);

    // The latest entry of a type code; false when none has arrived.
    bool GetParameter(int nType, tagCRITICALPARAMENTRY* pEntry);
    // UpdateParameters calls so far.
    velunor_u32 UpdateCount();
    // Null stops the observing.
    void SetObserver(Observer pfnObserver, void* pContext);

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};

#endif
