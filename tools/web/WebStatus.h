// What the web view shows besides the parameter values: a snapshot of the run that the host tool fills
// whenever the view pushes an update, through the interface below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The `ready` line: where the module listens and where its settings came from.
struct CWebReady {
    bool m_bKnown = false; // false until every sensor has been started
    bool m_bListening = false;
    unsigned m_uPort = 0;
    std::string m_strAddress;
    std::string m_strSettings;
};

// Another program with a socket on the module's port: the kernel hands each datagram to one of them.
struct CWebSharer {
    unsigned long m_ulPid = 0;
    std::string m_strName; // empty where it cannot be read
};

struct CWebSensor {
    int m_iIndex = 0;
    bool m_bHealthKnown = false; // asked at least once
    bool m_bHealthy = false;
    double m_dHealthSince = 0; // seconds into the run of the last change (or of the first answer)
    uint64_t m_qwRecords = 0;
    uint64_t m_qwFrames = 0;
    uint64_t m_qwMissing = 0;
};

// A sensor's health as asked, where it changed (or was first answered): a page that opens late shades
// the stretches a page open all along did.
struct CWebHealthTurn {
    int m_iIndex = 0;
    bool m_bHealthy = false;
    double m_dSeconds = 0; // into the run
};

// Frames missing from the numbered streams, by what lost them. A count that cannot be known here says so
// instead of showing 0: the kernel's drop counter where the system has none, and the batch rule's share
// where the sender is not the run's own simulated vehicle (the module does not say which frames it
// dropped with their batch).
struct CWebLosses {
    uint64_t m_qwMissing = 0; // every missing frame, whatever the cause
    bool m_bBatchRuleKnown = false;
    uint64_t m_qwBatchRule = 0;     // dropped with the batch being collected when a wrong-length frame came
    uint64_t m_qwNeverReceived = 0; // lost before the module (when the batch rule's share is known)
    bool m_bKernelDropsKnown = false;
    uint64_t m_qwKernelDrops = 0; // datagrams the kernel dropped from the module's socket queue
};

// The run is over: the page stops showing live figures. Sent with the exit status and, when the run
// failed, why.
struct CWebEnd {
    bool m_bEnded = false;
    int m_iStatus = 0;
    std::string m_strReason; // empty when the run succeeded
};

struct CWebStatus {
    double m_dSeconds = 0; // the run's duration so far
    uint64_t m_qwRecords = 0;
    uint64_t m_qwFrames = 0;      // frames of the records fetched
    uint64_t m_qwValidFrames = 0; // valid frames the module took: the true frame rate counts these
    uint64_t m_qwParameterUpdates = 0;
    uint64_t m_qwParameterDrops = 0; // updates the output and the view lost for want of room
    CWebReady m_ready;
    CWebLosses m_losses;
    bool m_bSharersKnown = false; // whether the port's sockets could be looked at
    bool m_bOwnSocket = true;     // the module's own socket is among them
    std::vector<CWebSharer> m_sharers;
    std::vector<CWebSensor> m_sensors;
    CWebEnd m_end;
};

// Implemented by the host tool. Called on the view's own thread, several times a second: it must not wait
// on the module's threads for long (a short lock is fine) and must not throw.
class IWebStatusSource {
public:
    virtual void FillStatus(CWebStatus& status) = 0;
    // Each sensor's health turns, oldest first, from the last one before the past two minutes on; for a
    // page that has just connected.
    virtual void FillHealthTurns(std::vector<CWebHealthTurn>& turns) = 0;

protected:
    ~IWebStatusSource() = default;
};
