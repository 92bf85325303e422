// The receivers that the end-to-end benchmark compares in one run: the module, loaded through the host
// library by a host that only counts what Load hands it, with one or more sensors started; and bare loops on
// a socket with the module's options, of blocking recvfrom (one datagram per system call) and, where the
// system has it, of recvmmsg (up to 64 per call).
#pragma once

#include "bench/bare/BareUdp.h"
#include "bench/e2e/BenchTraffic.h"
#include "tools/hostlib/ModuleHost.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// What one receiver saw of a trial. Written by one thread (the notify thread or the bare loop), read by
// the driver once the trial's flush frame has been seen. With several sensors each counts apart (by the
// index of the record), and a frame counts as delivered when every sensor had it.
class CTally {
public:
    enum : unsigned { kMaxSensors = 64 };

    // Clears the counts; latency samples are kept for up to nSamples frames of this trial, of sensor 0.
    void Begin(DWORD dwTrial, size_t nSamples, unsigned nSensors = 1);
    // One delivered frame; bClosing marks the frame whose arrival made the delivery (a record's last frame,
    // or every datagram of the bare receivers), whose latency is sampled.
    void OnFrame(const unsigned char* pbyFrame, bool bClosing, int64_t llNowNs, unsigned nSensor = 0);
    bool WaitForFlush(DWORD dwMilliseconds) const;

    // The fewest frames that one sensor had.
    uint64_t Frames() const;
    double WindowSeconds() const;
    const std::vector<double>& LatenciesUs() const { return m_latenciesUs; }

private:
    std::atomic<DWORD> m_dwTrial{0};
    std::atomic<unsigned> m_nSensors{1};
    std::atomic<unsigned> m_nFlushed{0}; // sensors that have seen the trial's flush frame
    std::array<std::atomic<bool>, kMaxSensors> m_abFlushed{};
    std::array<std::atomic<uint64_t>, kMaxSensors> m_aqwFrames{};
    int64_t m_llFirstNs = 0;
    int64_t m_llLastNs = 0;
    size_t m_nSampleLimit = 0;
    std::vector<double> m_latenciesUs;
};

class CBareReceiver {
public:
    // bBatch: recvmmsg, up to CBareUdpSocket::kMaxBatch datagrams per call; otherwise recvfrom.
    explicit CBareReceiver(bool bBatch);
    ~CBareReceiver(); // sends itself the stop frame and joins
    bool Start();
    unsigned short Port() const { return m_socket.Port(); }
    CTally& Tally() { return m_tally; }

private:
    void LoopOne();
    void LoopMany();
    // False for the stop frame.
    bool OnDatagram(const unsigned char* pbyData, size_t nLength, int64_t llNowNs);

    const bool m_bBatch;
    CBareUdpSocket m_socket;
    std::thread m_thread;
    CTally m_tally;
};

class CModuleReceiver {
public:
    CModuleReceiver();
    ~CModuleReceiver();
    // Loads the module beside the program and starts sensor 0.
    bool Start(std::string& strError);
    // Starts or shuts down sensors until 0 .. nSensors - 1 are started (at most CTally::kMaxSensors).
    bool SetSensors(unsigned nSensors);
    unsigned Sensors() const { return m_nSensors; }
    unsigned short Port() const;
    CTally& Tally() { return m_tally; }

private:
    void OnRecord(const CHostRecord& record);

    CModuleHost m_host;
    CTally m_tally;
    unsigned short m_wPort = 0;
    unsigned m_nSensors = 0;
};

} // namespace bench
