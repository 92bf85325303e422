// What velunor-host shows: one line per event, either for a person or as JSON lines for scripts. Every
// method may be called from any thread; each line is written whole and flushed at once.
#pragma once

#include "tools/host/ModuleHost.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a run did, for the closing summary.
struct CHostRunSummary {
    uint64_t m_qwRecords = 0;
    double m_dSeconds = 0;
    int m_iExitStatus = 0;
};

class CHostOutput {
public:
    virtual ~CHostOutput() = default;

    virtual void Log(const CHostLogLine& line) = 0;
    virtual void Started(int iIndex, const CStartupResult& result) = 0;
    virtual void Ready(size_t nStarted, DWORD dwPort) = 0;
    virtual void Record(const CHostRecord& record) = 0;
    virtual void Parameters(const CHostParameters& parameters) = 0;
    virtual void Health(int iIndex, bool bHealthy) = 0;
    virtual void Shutdown(int iIndex, int iResult) = 0;
    // A failure of the tool itself (the module does not load, say); also written to the standard error.
    virtual void Error(const std::string& strText) = 0;
    // The last line(s).
    virtual void Finish(const CHostRunSummary& summary) = 0;

    static std::unique_ptr<CHostOutput> Create(bool bJsonLines);
};
