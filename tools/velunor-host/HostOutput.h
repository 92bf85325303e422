// What velunor-host shows: one line per event, either for a person or as JSON lines for scripts. Every
// method may be called from any thread; each line is written whole and reaches the output as soon as its
// writer can write it, but for the JSON parameters lines, which are handed over in blocks, the last one by
// FlushParameters.
#pragma once

#include "tools/hostlib/ModuleHost.h"
#include "tools/os/UdpPortSockets.h"
#include "tools/simulator/VehicleSender.h"
#include "tools/velunor-host/HostTally.h"
#include "tools/velunor-host/LineWriter.h"
#include "tools/velunor-host/ParameterRing.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The simulated vehicle of a run: what it was told and what it sent.
struct CSimulatorRun {
    bool m_bRan = false; // false: the run had no simulated vehicle
    vehicle::CVehicleOptions m_options;
    vehicle::VehicleSummary m_sent;
};

// Once every sensor has been started: what listens where.
struct CHostReady {
    size_t m_nStarted = 0;
    size_t m_nFailed = 0;
    // The port and address the module uses, claimed only when every sensor started and its socket is there.
    bool m_bListening = false;
    // Sensors started, but the module's socket is not bound to the port (another program holds it).
    bool m_bFailedToListen = false;
    DWORD m_dwPort = 0;
    std::string m_strAddress;
    std::string m_strSettings;   // where they came from
    bool m_bSettingsRead = true; // m_strSettings says what was read from the settings (outside text)
    CPortSockets m_sockets;      // the port as the system shows it
    std::string m_strTime;       // the wall clock, UTC, ISO 8601
};

// What a run did, for the closing summary.
struct CHostRunSummary {
    uint64_t m_qwRecords = 0;
    double m_dSeconds = 0;
    int m_iExitStatus = 0;
    uint64_t m_qwParameterUpdates = 0;
    uint64_t m_qwParameterDrops = 0;        // updates not shown because the output fell behind
    uint64_t m_qwFetchedWithoutMessage = 0; // records fetched beyond the data-ready messages
    bool m_bKernelDropsKnown = false;       // Linux: the kernel's drop counter of the module's socket
    uint64_t m_qwKernelDrops = 0;
    bool m_bWeb = false;       // --web: a live view ran
    uint64_t m_qwWebDrops = 0; // its updates that pages which fell behind did not get
    std::map<int, CSensorTally> m_sensors;
    CSimulatorRun m_simulator;
    // False when the run ended before its sensors were started (the module did not load, say): there is
    // no summary of work that never started, only the exit line.
    bool m_bStarted = true;
    std::vector<std::string> m_failures;    // why the exit status is not 0, each said once
    std::vector<CPortSharer> m_sharersSeen; // other programs seen on the module's port during the run
    uint32_t m_dwUnknownSharersSeen = 0;    // the most sockets on it at one look whose owner cannot be seen
    bool m_bAllowSharers = false;           // --allow-sharers: frames lost to sharers do not fail the run
    bool m_bSaving = false;                 // --save was given
    uint64_t m_qwSaved = 0;
    std::string m_strSaveFile;
    std::string m_strSaveError; // empty while every record was saved
    std::string m_strTime;      // the wall clock at the end, UTC, ISO 8601
};

class CHostOutput {
public:
    // Takes one line without its line end.
    typedef CLineWriter::LineFunction LineFunction;

    virtual ~CHostOutput() = default;

    virtual void Log(const CHostLogLine& line) = 0;
    virtual void Started(int iIndex, const CStartupResult& result) = 0;
    virtual void Ready(const CHostReady& ready) = 0;
    // --web: where the live view listens.
    virtual void Web(const std::string& strUrl) = 0;
    virtual void Record(const CHostRecord& record, const CRecordReport& report) = 0;
    virtual void Parameters(const CParameterEvent& event) = 0;
    // The parameters lines made so far go to the output: called once the updates waiting are written.
    virtual void FlushParameters() {}
    virtual void Health(int iIndex, bool bHealthy) = 0;
    virtual void SimulatorStarted(const vehicle::CVehicleOptions& start) = 0;
    virtual void SimulatorStopped(const CSimulatorRun& simulator) = 0;
    virtual void Shutdown(int iIndex, int iResult) = 0;
    // After ready: the programs on the module's port changed (one came or went, or the module's socket).
    virtual void PortChanged(DWORD dwPort, const CPortSockets& sockets) = 0;
    // A failure of the tool itself (the module does not load, say); also written to the standard error.
    virtual void Error(const std::string& strText) = 0;
    // A warning for the person running the tool: the standard error only.
    virtual void Warn(const std::string& strText) = 0;
    // The readable output's status line, redrawn in place below the other lines; nothing elsewhere.
    virtual void Status(const std::string& strLine) = 0;
    // The last line(s).
    virtual void Finish(const CHostRunSummary& summary) = 0;
    // Where the lines go, and what became of the writes.
    virtual CLineWriter& Writer() = 0;

    // Lines go to fnOut and errors to fnErr; an empty function stands for the standard output or error.
    // bQuiet: the readable output shows the summary only (and the status line). Beside the two forms, in
    // HostOutputFactory.cpp: the base knows neither.
    static std::unique_ptr<CHostOutput> Create(bool bJsonLines, LineFunction fnOut = LineFunction(),
                                               LineFunction fnErr = LineFunction(), bool bQuiet = false);
};

// The valid frames of each kind that the simulated vehicle sent.
uint64_t SentKind1(const vehicle::VehicleSummary& sent);
uint64_t SentKind2(const vehicle::VehicleSummary& sent);

// Frames the run lost, beyond the kernel's drops for the module's socket, while other programs (named or
// not) shared the module's port: the kernel may have handed them to those. 0 when nobody shared it. Lost
// is the larger of the most numbered frames missing in one sensor's records and, with the simulated
// vehicle, the valid frames it sent that the module never took (each it takes updates the parameters once).
uint64_t FramesLostToSharers(const CHostRunSummary& summary);

// The other programs seen on the port during the run, for a person: "pid 4242 (velunor-host) and 1
// socket(s) of a program that cannot be seen"; empty when there were none.
std::string SharersSeenText(const CHostRunSummary& summary);
// The sockets on the port beside the module's own, for a person: "shared with pid 4242 (velunor-host): the
// kernel hands each datagram to one of them", or empty when nobody else is there.
std::string SharingText(const CPortSockets& sockets);

// The readable output writes at most one parameters line per this many milliseconds of the module's tick,
// with the latest value of every type: at 100 frames a second a person can still read along.
const DWORD kParameterLineMs = 1000;
