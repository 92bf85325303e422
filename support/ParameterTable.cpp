#include "support/Brennik.h"

#include <cstring>

CCriticalParameterTable::CCriticalParameterTable()
    : m_entries(), m_present(), m_dwUpdates(0), m_pfnObserver(nullptr), m_pObserverContext(nullptr) {}

CCriticalParameterTable::~CCriticalParameterTable() = default;

bool CCriticalParameterTable::UpdateParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                                               const DWORD& dwTick) {
    if (dwCount != 0 && pEntries == nullptr) {
        return false;
    }
    CCriticalGuard guard(m_lock);
    ++m_dwUpdates;
    if (m_pfnObserver != nullptr) {
        m_pfnObserver(m_pObserverContext, dwCount, pEntries, dwTick);
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        const int nType = pEntries[i].nType;
        if (nType >= 0 && nType < kTypes) {
            std::memcpy(&m_entries[nType], &pEntries[i], sizeof(tagCRITICALPARAMENTRY));
            m_present[nType] = true;
        }
    }
    return true;
}

bool CCriticalParameterTable::GetParameter(int nType, tagCRITICALPARAMENTRY* pEntry) {
    if (pEntry == nullptr || nType < 0 || nType >= kTypes) {
        return false;
    }
    CCriticalGuard guard(m_lock);
    if (!m_present[nType]) {
        return false;
    }
    std::memcpy(pEntry, &m_entries[nType], sizeof(tagCRITICALPARAMENTRY));
    return true;
}

DWORD CCriticalParameterTable::UpdateCount() {
    CCriticalGuard guard(m_lock);
    return m_dwUpdates;
}

void CCriticalParameterTable::SetObserver(Observer pfnObserver, void* pContext) {
    CCriticalGuard guard(m_lock);
    m_pfnObserver = pfnObserver;
    m_pObserverContext = pContext;
}
