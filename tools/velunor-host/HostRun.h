// One run of velunor-host behind its main(): the module loaded, its sensors started, every announced
// record fetched and shown, until a record count, a duration or a stop signal ends it, then the summary.
#pragma once

#include "tools/hostlib/ModuleHost.h"
#include "tools/settings/RunSettings.h"
#include "tools/velunor-host/ExitStatus.h"
#include "tools/velunor-host/HostOptions.h"
#include "tools/velunor-host/HostOutput.h"
#include "tools/velunor-host/HostTally.h"
#include "tools/velunor-host/HostWebSource.h"
#include "tools/velunor-host/ParameterWriter.h"
#include "tools/velunor-host/RunMonitor.h"
#include "tools/velunor-host/SimulatedVehicle.h"
#include "tools/velunor-host/StopGuard.h"
#include "tools/velunor-host/StopWatch.h"
#include "tools/web/WebSampler.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CRecordSaver;
class CWebView;

// The run as its steps, in the order Run takes them. A step that ends the run early has said why on the
// output and among the failures.
class CHostRun {
public:
    CHostRun(const CHostOptions& options, std::atomic<bool>& bSignalled);
    ~CHostRun();
    CHostRun(const CHostRun&) = delete;
    CHostRun& operator=(const CHostRun&) = delete;

    // Once: gives the exit status.
    int Run();

private:
    // Before the module loads (HostRunSetup.cpp, HostRunSave.cpp); false ends the run.
    bool Settings();
    bool ApplyRunSettings();
    bool OpenSave();
    void StartParameterWriter();
    bool StartWeb();
    bool Load();
    // The module's calls, on its threads.
    void OnRecord(const CHostRecord& record);
    void SaveRecord(const CHostRecord& record);

    // The sensors at work (HostRunWatch.cpp).
    void Start();
    void StartSensors();
    CHostReady Ready();
    void StartSimulator();
    void Watch();
    void LookAtThePort(bool bStatusLine);
    void AskHealth();

    // The end (HostRunStop.cpp).
    void Stop();
    void StopSimulator();
    void ShutDownSensors();
    EExitStatus Summarise();
    // Tells the pages how the run ended, then stops the view.
    void EndWeb(int iStatus);

    void Fail(const std::string& strFailure) { m_summary.m_failures.push_back(strFailure); }
    // The exit line, and the status that goes with it.
    int Finish(EExitStatus eStatus);
    // The wall clock, UTC, ISO 8601.
    static std::string Now();

    // Destroyed in the reverse order: what a part reads outlives it.
    const CHostOptions& m_options;
    const std::unique_ptr<CHostOutput> m_pOutput;
    CStopGuard m_stopGuard;
    CStopWatch m_stopWatch;
    CHostTally m_tally;
    CHostRunSummary m_summary;
    CRunSettings m_runSettings;
    std::string m_strSettings;          // where the module's settings come from, for ready
    std::string m_strConfiguredAddress; // what the module reads
    unsigned short m_wPort;             // the port the module listens on
    std::unique_ptr<CRecordSaver> m_pSaver;
    CWebSampler m_webSampler;
    CParameterWriter m_parameterWriter;
    std::unique_ptr<CHostWebSource> m_pWebSource;
    // Declared after what it reads, so that it stops before they go.
    std::unique_ptr<CWebView> m_pWebView;
    std::mutex m_saveMutex; // the save error, written by the record handler, read at the end
    std::string m_strSaveError;
    CModuleHost m_host;
    std::unique_ptr<CRunMonitor> m_pMonitor;
    std::vector<int> m_indices; // to start
    std::vector<int> m_started;
    bool m_bAllSucceeded;
    CRunSnapshot m_snapshot; // the latest look
    CSimulatedVehicle m_simulator;
};

int RunHost(const CHostOptions& options, std::atomic<bool>& bSignalled);

// The tool's version, as --version and the record file's run header give it.
const char* HostVersion();
