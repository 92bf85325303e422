// What the link needs of whoever hosts it: a way to the host's critical parameter table. The module's host
// services implement it and install themselves while they exist, so the link never reaches above itself.
#pragma once

#include "support/Brennik.h"

class CHostSink {
public:
    // Forwards entries to the host's table; false when there is none.
    virtual bool UpdateParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                                  const DWORD& dwTick) = 0;

    // Hands a finished line to the host's log function, without formatting or allocating: the receive
    // thread's way to tell the host. False when there is no log function.
    virtual bool LogLine(int nLevel, const char* pszText) {
        static_cast<void>(nLevel);
        static_cast<void>(pszText);
        return false;
    }

    // The installed sink, or null when none is (no module object exists).
    static CHostSink* Installed();
    // Installs pSink when none is installed; false when another one already is.
    static bool Install(CHostSink* pSink);
    // Withdraws pSink if it is the installed one.
    static void Withdraw(CHostSink* pSink);

protected:
    CHostSink() = default;
    ~CHostSink() = default;
    CHostSink(const CHostSink&) = default;
    CHostSink& operator=(const CHostSink&) = default;
};
