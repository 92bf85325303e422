// What the host hands in with its first start, and the services built on it: log lines to the host and
// parameter updates to the host's table.
#pragma once

#include "link/HostSink.h"
#include "support/Brennik.h"

#include <atomic>

class CHostServices : public CHostSink {
public:
    CHostServices();
    virtual ~CHostServices();
    CHostServices(const CHostServices&) = delete;
    CHostServices& operator=(const CHostServices&) = delete;

    // The one instance, or null before it is built and after it is gone.
    static CHostServices* Instance();

    void SetVersion(const double& dVersion);
    double GetVersion() const;
    void SetLogCallback(VELUNOR_LOGFN pfnLog);
    void SetParameterTable(CCriticalParameterTable* pTable);
    int IncrementStarts();
    // Never goes below 0.
    int DecrementStarts();

    // A start counted and, for the first one, the host's callback and table installed, in one step, so
    // that starts and stops on different host threads never leave a withdrawn callback behind a start.
    int CountStart(VELUNOR_LOGFN pfnLog, CCriticalParameterTable* pTable);
    // A stop counted and, when none is left, the table and then the callback withdrawn, in one step.
    int CountStop();

    // The link's way to the host's table: the same as UpdateCriticalParameters.
    bool UpdateParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                          const DWORD& dwTick) override;
    bool LogLine(int nLevel, const char* pszText) override;

protected:
    // Holds m_lock for one scope, unless the calling thread holds it already. That happens only when the
    // host's log function, which runs under the lock, calls back into the module: the lock is then not
    // entered a second time (a host's lock need not be recursive), and the outer hold covers the call.
    class CLockGuard {
    public:
        explicit CLockGuard(CHostServices& services);
        ~CLockGuard();
        CLockGuard(const CLockGuard&) = delete;
        CLockGuard& operator=(const CLockGuard&) = delete;

    private:
        CHostServices* m_pEntered; // null when an outer hold of this thread covers the scope
    };

    // The counter's steps, for callers that hold m_lock already: it is never entered twice.
    int IncrementStartsHeld();
    int DecrementStartsHeld();

    friend bool LogMessage(int nLevel, int nA, int nB, const char* pszFormat, ...);
    friend bool UpdateCriticalParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                                         const DWORD& dwTick);

    bool m_bSettingsLoaded;
    CCritical m_lock;
    int m_iStarts;
    double m_dVersion;
    // Read without the lock on the receive thread, hence atomic.
    std::atomic<CCriticalParameterTable*> m_pParameterTable;
    VELUNOR_LOGFN m_pfnLog;
};

// Formats by printf rules and hands the text to the host's log function. False when no instance, no
// callback, an empty text, or the callback reports failure.
bool LogMessage(int nLevel, int nA, int nB, const char* pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Forwards to the host's table; false when there is no instance or no table.
bool UpdateCriticalParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                              const DWORD& dwTick);
