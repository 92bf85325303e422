// Stands in for the module's host services in the link's tests: installed while it lives, it forwards
// the link's parameter updates to a table that the test owns.
#pragma once

#include "link/HostSink.h"

class CTableSink final : public CHostSink {
public:
    explicit CTableSink(CCriticalParameterTable* pTable) : m_pTable(pTable) { m_bInstalled = Install(this); }
    ~CTableSink() {
        if (m_bInstalled) {
            Withdraw(this);
        }
    }
    CTableSink(const CTableSink&) = delete;
    CTableSink& operator=(const CTableSink&) = delete;

    bool UpdateParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                          const DWORD& dwTick) override {
        return m_pTable != nullptr && m_pTable->UpdateParameters(dwCount, pEntries, dwTick);
    }
    void SetTable(CCriticalParameterTable* pTable) { m_pTable = pTable; }
    bool Installed() const { return m_bInstalled; }

private:
    CCriticalParameterTable* m_pTable;
    bool m_bInstalled = false;
};
