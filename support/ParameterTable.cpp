/*
 * Keeps the latest entry of each parameter type in an array indexed by that type, with one lock
 * around updates, reads and observer changes. An update hands its batch to the observer, if one is
 * set, and then copies the entries in; a reader gets a copy of one entry, or false while its type
 * has none.
 */
#include "support/Brennik.h"

#include <cstring>

struct CCriticalParameterTable::CState {
    CCritical m_lock;
    tagCRITICALPARAMENTRY m_entries[kTypes] = {};
    bool m_present[kTypes] = {};
    DWORD m_dwUpdates = 0;
    Observer m_pfnObserver = nullptr;
    void* m_pObserverContext = nullptr;
};

CCriticalParameterTable::CCriticalParameterTable() : m_pState(new CState) {}

CCriticalParameterTable::~CCriticalParameterTable() = default;

bool CCriticalParameterTable::UpdateParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                                               const DWORD& dwTick) {
    if (dwCount != 0 && pEntries == nullptr) {
        return false;
    }
    CState& state = *m_pState;
    CCriticalGuard guard(state.m_lock);
    // Counts accepted calls, not entries, so an empty batch counts too.
    ++state.m_dwUpdates;
    if (state.m_pfnObserver != nullptr) {
        // Runs under the lock, so with strict locks on, an observer that calls back into this
        // table ends the process.
        state.m_pfnObserver(state.m_pObserverContext, dwCount, pEntries, dwTick);
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        const int nType = pEntries[i].nType;
        // A type out of range is skipped without failing the call; a repeated one keeps its last
        // entry.
        if (nType >= 0 && nType < kTypes) {
            std::memcpy(&state.m_entries[nType], &pEntries[i], sizeof(tagCRITICALPARAMENTRY));
            state.m_present[nType] = true;
        }
    }
    return true;
}

bool CCriticalParameterTable::GetParameter(int nType, tagCRITICALPARAMENTRY* pEntry) {
    if (pEntry == nullptr || nType < 0 || nType >= kTypes) {
        return false;
    }
    CState& state = *m_pState;
    CCriticalGuard guard(state.m_lock);
    if (!state.m_present[nType]) {
        return false;
    }
    std::memcpy(pEntry, &state.m_entries[nType], sizeof(tagCRITICALPARAMENTRY));
    return true;
}

DWORD CCriticalParameterTable::UpdateCount() {
    CState& state = *m_pState;
    CCriticalGuard guard(state.m_lock);
    return state.m_dwUpdates;
}

void CCriticalParameterTable::SetObserver(Observer pfnObserver, void* pContext) {
    CState& state = *m_pState;
    CCriticalGuard guard(state.m_lock);
    state.m_pfnObserver = pfnObserver;
    state.m_pObserverContext = pContext;
}
