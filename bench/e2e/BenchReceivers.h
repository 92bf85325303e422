// The two receivers that the end-to-end benchmark compares in one run: the module, loaded through the host
// library by a host that only counts what Load hands it, and a bare loop of blocking recvfrom on a socket
// with the module's receive buffer.
#pragma once

#include "bench/e2e/BenchTraffic.h"
#include "tools/hostlib/ModuleHost.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// What one receiver saw of a trial. Written by one thread (the notify thread or the bare loop), read by
// the driver once the trial's flush frame has been seen.
class CTally {
public:
    // Clears the counts; latency samples are kept for up to nSamples frames of this trial.
    void Begin(DWORD dwTrial, size_t nSamples);
    // One delivered frame; bClosing marks the frame whose arrival made the delivery (a record's last frame,
    // or every datagram of the bare receiver), whose latency is sampled.
    void OnFrame(const unsigned char* pbyFrame, bool bClosing, int64_t llNowNs);
    bool WaitForFlush(DWORD dwMilliseconds) const;

    uint64_t Frames() const { return m_qwFrames.load(); }
    double WindowSeconds() const;
    const std::vector<double>& LatenciesUs() const { return m_latenciesUs; }

private:
    std::atomic<DWORD> m_dwTrial{0};
    std::atomic<bool> m_bFlushed{false};
    std::atomic<uint64_t> m_qwFrames{0};
    int64_t m_llFirstNs = 0;
    int64_t m_llLastNs = 0;
    size_t m_nSampleLimit = 0;
    std::vector<double> m_latenciesUs;
};

class CBareReceiver {
public:
    CBareReceiver();
    ~CBareReceiver(); // sends itself the stop frame and joins
    bool Start();
    unsigned short Port() const { return m_wPort; }
    CTally& Tally() { return m_tally; }

private:
    void Loop();

    SOCKET m_hSocket;
    unsigned short m_wPort;
    std::thread m_thread;
    CTally m_tally;
};

class CModuleReceiver {
public:
    CModuleReceiver();
    ~CModuleReceiver();
    // Loads the module beside the program and starts sensor 0.
    bool Start(std::string& strError);
    unsigned short Port() const;
    CTally& Tally() { return m_tally; }

private:
    void OnRecord(const CHostRecord& record);

    CModuleHost m_host;
    CTally m_tally;
    unsigned short m_wPort = 0;
    bool m_bStarted = false;
};

} // namespace bench
