// Stands in for the module's host services in the link's tests: installed while it lives, it forwards
// the link's parameter updates to a table that the test owns.
#pragma once

#include "link/HostSink.h"

#include <atomic>
#include <stdexcept>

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
        if (m_bThrowNext) {
            m_bThrowNext = false;
            throw std::runtime_error("the host's table failed");
        }
        return m_pTable != nullptr && m_pTable->UpdateParameters(dwCount, pEntries, dwTick);
    }
    void SetTable(CCriticalParameterTable* pTable) { m_pTable = pTable; }
    // The next update throws instead, from the test's own code: one image with the link, as a throw must
    // be on Windows to be caught there at all.
    void ThrowOnNextUpdate() { m_bThrowNext = true; }
    bool Installed() const { return m_bInstalled; }

private:
    CCriticalParameterTable* m_pTable;
    bool m_bInstalled = false;
    std::atomic<bool> m_bThrowNext{false}; // set on the test's thread, read on a receive thread
};
