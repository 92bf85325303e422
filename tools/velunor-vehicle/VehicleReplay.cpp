#include "tools/velunor-vehicle/VehicleReplay.h"
#include "tools/capture/CaptureError.h"
#include "tools/capture/CaptureReader.h"
#include "tools/simulator/SentCapture.h"
#include "tools/simulator/VehicleSender.h"
#include "tools/velunor-vehicle/CaptureClock.h"
#include "tools/velunor-vehicle/RateCap.h"
#include "tools/velunor-vehicle/ReplaySchedule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vehicle {

namespace {

typedef std::chrono::steady_clock Clock;

// Sleeps no longer than this, so that a stop is seen at once even across a long pause in the capture.
const uint64_t kLongestSleepUs = 50000;
const uint64_t kProgressEveryUs = 1000000;

int64_t SecondsToNs(double dSeconds) {
    return static_cast<int64_t>(std::llround(dSeconds * 1e9));
}

class CReplayRun {
public:
    CReplayRun(const CVehicleOptions& options, std::atomic<bool>& stop, ReplaySummary& summary,
               const ReplayProgressFunction& onProgress)
        : m_options(options), m_stop(stop), m_summary(summary), m_onProgress(onProgress),
          m_schedule(options.m_dSpeed), m_cap(options.m_dPacketsPerSecond, options.m_dMegabitsPerSecond),
          m_qwNextProgressUs(kProgressEveryUs), m_dwFrom(0) {}

    bool Run() {
        if (!m_options.m_strReplayFrom.empty() &&
            !capture::ParseAddress(m_options.m_strReplayFrom, m_dwFrom)) {
            m_summary.strError = "not an IPv4 address: " + m_options.m_strReplayFrom;
            return false;
        }
        if (!m_sender.Open(m_options.m_strHost, m_options.m_wPort)) {
            m_summary.strError = "cannot open a UDP socket to " + m_options.m_strHost + ":" +
                                 std::to_string(m_options.m_wPort) + ": " + m_sender.Error();
            return false;
        }
        try {
            if (!m_options.m_strPcapOut.empty()) {
                m_sent.Open(m_options.m_strPcapOut, m_options.m_strHost, m_options.m_wPort);
            }
            m_start = Clock::now();
            for (uint64_t qwPass = 0; m_options.m_qwLoops == 0 || qwPass < m_options.m_qwLoops; ++qwPass) {
                if (m_stop.load()) {
                    break;
                }
                ++m_summary.qwPasses;
                if (!RunPass(qwPass)) {
                    break;
                }
            }
        } catch (const capture::CCaptureError& error) {
            m_summary.strError = error.what();
        }
        m_summary.dSeconds = ElapsedSeconds();
        m_summary.bStopped = m_stop.load();
        std::string strCaptureError;
        if (m_sent.IsOpen() && !m_sent.Close(strCaptureError) && m_summary.strError.empty()) {
            m_summary.strError = strCaptureError;
        }
        return m_summary.strError.empty();
    }

private:
    // One pass over the capture. False when the replay is to end: stopped, or nothing to send.
    bool RunPass(uint64_t qwPass) {
        m_reader.Open(m_options.m_strReplay);
        const bool bFirstPass = qwPass == 0;
        m_summary.bRead = true;
        const int64_t llStartNs = SecondsToNs(m_options.m_dStart);
        const int64_t llEndNs = m_options.m_dEnd >= 0 ? SecondsToNs(m_options.m_dEnd) : -1;
        uint64_t qwInPass = 0;
        int64_t llLastNs = 0;
        capture::CCapturedDatagram datagram;
        CCaptureClock clock;
        while (!m_stop.load() && m_reader.Next(datagram)) {
            if (m_reader.Counts().qwDatagrams == 1) {
                clock.Start(m_reader.FirstPacketTimeNs());
            }
            // The window and the schedule follow the capture's time with its steps back taken out.
            datagram.llTimeNs = clock.Place(datagram.llTimeNs, datagram.qwPacket);
            const int64_t llSinceFirstNs = datagram.llTimeNs - m_reader.FirstPacketTimeNs();
            if (llSinceFirstNs < llStartNs || (llEndNs >= 0 && llSinceFirstNs > llEndNs)) {
                m_summary.qwOutsideWindow += bFirstPass ? 1 : 0;
                continue;
            }
            if (m_options.m_wReplayPort != 0 && datagram.wDestinationPort != m_options.m_wReplayPort) {
                m_summary.qwOtherPort += bFirstPass ? 1 : 0;
                continue;
            }
            if (!m_options.m_strReplayFrom.empty() && datagram.dwSource != m_dwFrom) {
                m_summary.qwOtherSource += bFirstPass ? 1 : 0;
                continue;
            }
            if (qwInPass == 0) {
                m_schedule.StartPass(datagram.llTimeNs);
            }
            Send(datagram, m_schedule.DueUs(datagram.llTimeNs), qwPass);
            llLastNs = datagram.llTimeNs;
            ++qwInPass;
        }
        if (bFirstPass) {
            m_summary.qwSelected = qwInPass;
            m_summary.qwStepsBack = clock.Steps();
            m_summary.llLargestStepNs = clock.LargestStepNs();
            m_summary.qwLargestStepPacket = clock.LargestStepPacket();
            m_summary.strCapture = capture::FormatCounts(m_reader.Counts());
            if (m_reader.Truncated()) {
                m_summary.strTruncation = m_reader.TruncationText();
            }
        }
        m_reader.Close();
        if (qwInPass == 0) {
            if (bFirstPass && !m_stop.load()) {
                m_summary.strError = "nothing to replay in " + m_options.m_strReplay + " (" +
                                     m_summary.strCapture + ", none selected)";
            }
            return false;
        }
        m_schedule.EndPass(llLastNs, qwInPass);
        return !m_stop.load();
    }

    void Send(const capture::CCapturedDatagram& datagram, uint64_t qwDueUs, uint64_t qwPass) {
        // Under a rate cap a datagram is due no sooner than the cap lets it go.
        qwDueUs = std::max(qwDueUs, m_cap.EarliestUs());
        uint64_t qwNowUs = ElapsedUs();
        while (qwNowUs < qwDueUs && !m_stop.load()) {
            const uint64_t qwSleepUs = std::min(qwDueUs - qwNowUs, kLongestSleepUs);
            m_sent.FlushIfDue();
            std::this_thread::sleep_until(m_start + std::chrono::microseconds(qwNowUs + qwSleepUs));
            qwNowUs = ElapsedUs();
            Progress(qwNowUs);
        }
        if (m_stop.load()) {
            return;
        }
        if (m_sender.Send(datagram.pbyPayload, datagram.dwLength)) {
            const uint64_t qwSentUs = ElapsedUs();
            m_cap.Sent(qwSentUs, datagram.dwLength);
            ++m_summary.qwSent;
            m_sent.Record(m_sender.LocalPort(), datagram.pbyPayload, datagram.dwLength);
            const double dLateUs = static_cast<double>(qwSentUs) - static_cast<double>(qwDueUs);
            if (m_summary.qwSent == 1 || dLateUs > m_summary.dLatestUs) {
                m_summary.dLatestUs = dLateUs;
                m_summary.qwLatestPacket = datagram.qwPacket;
                m_summary.qwLatestPass = qwPass + 1;
            }
        } else {
            if (m_summary.qwFailed == 0) {
                m_summary.strSendError = m_sender.Error();
            }
            ++m_summary.qwFailed;
        }
        Progress(qwNowUs);
    }

    void Progress(uint64_t qwNowUs) {
        if (m_onProgress && qwNowUs >= m_qwNextProgressUs) {
            m_summary.dSeconds = static_cast<double>(qwNowUs) / 1e6;
            m_onProgress(m_summary);
            m_qwNextProgressUs = (qwNowUs / kProgressEveryUs + 1) * kProgressEveryUs;
        }
    }

    uint64_t ElapsedUs() const {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count());
    }
    double ElapsedSeconds() const { return static_cast<double>(ElapsedUs()) / 1e6; }

    const CVehicleOptions& m_options;
    std::atomic<bool>& m_stop;
    ReplaySummary& m_summary;
    const ReplayProgressFunction& m_onProgress;
    capture::CCaptureReader m_reader;
    CVehicleSender m_sender;
    CSentCapture m_sent;
    CReplaySchedule m_schedule;
    CRateCap m_cap;
    Clock::time_point m_start;
    uint64_t m_qwNextProgressUs;
    capture::Ipv4Address m_dwFrom;
};

} // namespace

bool ReplayAvailable() {
    return true;
}

std::string ReplayRateWarning(const CVehicleOptions& options) {
    if (options.m_strReplay.empty() || options.m_dSpeed > 0 || options.m_dPacketsPerSecond > 0 ||
        options.m_dMegabitsPerSecond > 0) {
        return std::string();
    }
    return "--speed 0 sends as fast as the socket takes them: a receiver's 64 KiB socket buffer overruns "
           "within milliseconds, and the kernel drops what does not fit; cap the rate with --pps N or --mbps "
           "N";
}

bool RunReplay(const CVehicleOptions& options, std::atomic<bool>& stop, ReplaySummary& summary,
               const ReplayProgressFunction& onProgress) {
    summary = ReplaySummary();
    CReplayRun run(options, stop, summary, onProgress);
    return run.Run();
}

std::string FormatReplaySummary(const CVehicleOptions& options, const ReplaySummary& summary) {
    char szLine[512];
    char szSpeed[128] = "0 (as fast as possible)";
    if (options.m_dSpeed > 0) {
        std::snprintf(szSpeed, sizeof(szSpeed), "%.10g", options.m_dSpeed);
    }
    if (options.m_dPacketsPerSecond > 0) {
        std::snprintf(szSpeed + std::strlen(szSpeed), sizeof(szSpeed) - std::strlen(szSpeed),
                      ", at most %.10g/s", options.m_dPacketsPerSecond);
    }
    if (options.m_dMegabitsPerSecond > 0) {
        std::snprintf(szSpeed + std::strlen(szSpeed), sizeof(szSpeed) - std::strlen(szSpeed),
                      ", at most %.10g Mbit/s", options.m_dMegabitsPerSecond);
    }
    std::string strText;
    std::snprintf(
        szLine, sizeof(szLine),
        "velunor-vehicle: replayed %llu datagrams of %s to %s:%u in %.3f s, %llu pass(es), speed %s%s\n",
        static_cast<unsigned long long>(summary.qwSent), options.m_strReplay.c_str(),
        options.m_strHost.c_str(), static_cast<unsigned>(options.m_wPort), summary.dSeconds,
        static_cast<unsigned long long>(summary.qwPasses), szSpeed, summary.bStopped ? ", stopped" : "");
    strText += szLine;
    strText += "  capture: " + summary.strCapture + "\n";
    std::snprintf(szLine, sizeof(szLine),
                  "  selected per pass: %llu (left out: %llu outside --start/--end, %llu to another port, "
                  "%llu from another address)\n",
                  static_cast<unsigned long long>(summary.qwSelected),
                  static_cast<unsigned long long>(summary.qwOutsideWindow),
                  static_cast<unsigned long long>(summary.qwOtherPort),
                  static_cast<unsigned long long>(summary.qwOtherSource));
    strText += szLine;
    if (summary.qwSent != 0 && options.m_dSpeed > 0) {
        std::snprintf(
            szLine, sizeof(szLine),
            "  timing: the latest datagram went out %.3f ms after its time (packet %llu, pass %llu)\n",
            summary.dLatestUs / 1000.0, static_cast<unsigned long long>(summary.qwLatestPacket),
            static_cast<unsigned long long>(summary.qwLatestPass));
        strText += szLine;
    }
    if (summary.qwFailed != 0) {
        std::snprintf(szLine, sizeof(szLine), "  not sent: %llu (%s)\n",
                      static_cast<unsigned long long>(summary.qwFailed), summary.strSendError.c_str());
        strText += szLine;
    }
    if (summary.qwStepsBack != 0) {
        std::snprintf(
            szLine, sizeof(szLine),
            "  time steps back: %llu (the largest %.6f s, at packet %llu); each such datagram went out "
            "right after its predecessor, those after it with their own spacing\n",
            static_cast<unsigned long long>(summary.qwStepsBack),
            static_cast<double>(summary.llLargestStepNs) / 1e9,
            static_cast<unsigned long long>(summary.qwLargestStepPacket));
        strText += szLine;
    }
    if (!summary.strTruncation.empty()) {
        strText += "  the capture ends inside a packet; replayed up to the last whole one (" +
                   summary.strTruncation + ")\n";
    }
    return strText;
}

} // namespace vehicle
