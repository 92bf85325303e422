#include "module/HostServices.h"
#include "platform/afx/Failure.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::atomic<CHostServices*> g_pInstance{nullptr};
// The services whose lock the calling thread holds, if any.
thread_local CHostServices* t_pHolding = nullptr;

// The text of a printf format and its values, of any length; empty when formatting fails.
std::string FormatText(const char* pszFormat, va_list args) {
    va_list copy;
    // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
    // second pass. For "%d" with 42 it measures 2, and the buffer gets 3 bytes to hold the
    // terminating zero.
    va_copy(copy, args);
    const int nLength = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (nLength <= 0) {
        return std::string();
    }
    std::vector<char> text(static_cast<size_t>(nLength) + 1);
    std::vsnprintf(text.data(), text.size(), pszFormat, args);
    return std::string(text.data(), static_cast<size_t>(nLength));
}

} // namespace

CHostServices::CLockGuard::CLockGuard(CHostServices& services) : m_pEntered(nullptr) {
    // Leaves m_pEntered null, so this inner guard's destructor neither leaves the lock nor clears
    // the marker that the outer guard still needs.
    if (t_pHolding == &services) {
        return;
    }
    services.m_lock.Enter();
    m_pEntered = &services;
    t_pHolding = &services;
}

CHostServices::CLockGuard::~CLockGuard() {
    if (m_pEntered != nullptr) {
        t_pHolding = nullptr;
        m_pEntered->m_lock.Leave();
    }
}

CHostServices::CHostServices()
    : m_bSettingsLoaded(false), m_iStarts(0), m_dVersion(2.0), m_pParameterTable(nullptr), m_pfnLog(nullptr) {
    CHostServices* pExpected = nullptr;
    // The first instance built claims the slot and becomes the link's sink; a later one changes
    // neither.
    if (g_pInstance.compare_exchange_strong(pExpected, this)) {
        CHostSink::Install(this);
    }
}

CHostServices::~CHostServices() {
    // The link's sink is withdrawn before the instance pointer is cleared. The exchange clears
    // that pointer only if it refers to this object, so destroying an unregistered instance leaves
    // the registered one in place.
    CHostSink::Withdraw(this);
    CHostServices* pExpected = this;
    g_pInstance.compare_exchange_strong(pExpected, nullptr);
}

CHostServices* CHostServices::Instance() {
    return g_pInstance.load();
}

void CHostServices::SetVersion(const double& dVersion) {
    m_dVersion = dVersion;
}

double CHostServices::GetVersion() const {
    return m_dVersion;
}

void CHostServices::SetLogCallback(VELUNOR_LOGFN pfnLog) {
    CLockGuard guard(*this);
    m_pfnLog = pfnLog;
}

void CHostServices::SetParameterTable(CCriticalParameterTable* pTable) {
    CLockGuard guard(*this);
    m_pParameterTable = pTable;
}

int CHostServices::IncrementStarts() {
    CLockGuard guard(*this);
    return IncrementStartsHeld();
}

int CHostServices::DecrementStarts() {
    CLockGuard guard(*this);
    return DecrementStartsHeld();
}

int CHostServices::IncrementStartsHeld() {
    return ++m_iStarts;
}

int CHostServices::DecrementStartsHeld() {
    // A stop without a matching start would give -1; resetting to 0 lets the next start count as 1
    // and install its callback.
    if (--m_iStarts < 0) {
        m_iStarts = 0;
    }
    return m_iStarts;
}

int CHostServices::CountStart(VELUNOR_LOGFN pfnLog, CCriticalParameterTable* pTable) {
    // One entry of the lock for the whole step: a host's lock need not be recursive.
    CLockGuard guard(*this);
    const int iStarts = IncrementStartsHeld();
    // Later starts only raise the count: their callback and table arguments are ignored until the
    // count has returned to 0.
    if (iStarts == 1) {
        m_pfnLog = pfnLog;
        m_pParameterTable = pTable;
    }
    return iStarts;
}

int CHostServices::CountStop() {
    CLockGuard guard(*this);
    const int iStarts = DecrementStartsHeld();
    if (iStarts == 0) {
        m_pParameterTable = nullptr; // the table first, then the callback
        m_pfnLog = nullptr;
    }
    return iStarts;
}

bool LogMessage(int nLevel, int nA, int nB, const char* pszFormat, ...) {
    CHostServices* pThis = CHostServices::Instance();
    try {
        if (pThis == nullptr) {
            throw CFailure("pthis is NULL");
        }
    } catch (const CFailure&) {
        return false;
    }
    va_list args;
    va_start(args, pszFormat);
    bool bResult = false;
    {
        // Held through the host's callback as well, so a stop on another thread cannot withdraw
        // the function between the null test and the call.
        CHostServices::CLockGuard guard(*pThis);
        try {
            if (pThis->m_pfnLog != nullptr && pszFormat != nullptr) {
                const std::string strText = FormatText(pszFormat, args);
                bResult = !strText.empty() && pThis->m_pfnLog(nLevel, nA, nB, strText.c_str()) != 0;
            }
        } catch (...) {
            // Swallowed here so that va_end below still runs and the caller just gets false.
            bResult = false;
        }
    }
    va_end(args);
    return bResult;
}

bool CHostServices::LogLine(int nLevel, const char* pszText) {
    CLockGuard guard(*this);
    return m_pfnLog != nullptr && pszText != nullptr && m_pfnLog(nLevel, -1, -1, pszText) != 0;
}

bool CHostServices::UpdateParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                                     const DWORD& dwTick) {
    // Loaded once, so the pointer tested is the pointer called even if a stop clears the member in
    // between.
    CCriticalParameterTable* pTable = m_pParameterTable.load();
    if (pTable == nullptr) {
        return false;
    }
    return pTable->UpdateParameters(dwCount, pEntries, dwTick);
}

bool UpdateCriticalParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                              const DWORD& dwTick) {
    CHostServices* pThis = CHostServices::Instance();
    if (pThis == nullptr) {
        return false;
    }
    return pThis->UpdateParameters(dwCount, pEntries, dwTick);
}
