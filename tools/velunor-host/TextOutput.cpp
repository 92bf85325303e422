#include "tools/velunor-host/TextOutput.h"
#include "tools/common/JsonLines.h"
#include "tools/common/PrintableText.h"
#include "tools/hostlib/PortCheck.h"
#include "tools/velunor-host/ExitStatus.h"
#include "tools/velunor-host/LineWriter.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::string Unsigned(unsigned long long qwValue) {
    return std::to_string(qwValue);
}

std::string Fixed(double dValue, int iDecimals) {
    char szText[48];
    std::snprintf(szText, sizeof(szText), "%.*f", iDecimals, dValue);
    return szText;
}

std::string Plural(unsigned long long qwCount, const char* pszOne, const char* pszMany) {
    return Unsigned(qwCount) + " " + (qwCount == 1 ? pszOne : pszMany);
}

std::string ValueText(const CParameterEntry& entry) {
    char szValue[48];
    if (entry.IsFinite()) {
        std::snprintf(szValue, sizeof(szValue), "%.7g", entry.Value());
        return szValue;
    }
    const bool bNegative = (entry.m_qwBits >> 63) != 0;
    if ((entry.m_qwBits & 0x000FFFFFFFFFFFFFull) == 0) {
        return bNegative ? "-inf" : "inf";
    }
    return "nan (bits " + BitsHex(entry.m_qwBits) + ")";
}

class CTextOutput : public CHostOutput {
public:
    CTextOutput(LineFunction fnOut, LineFunction fnErr, bool bQuiet)
        : m_writer(std::move(fnOut), std::move(fnErr)), m_bQuiet(bQuiet) {}

    void Log(const CHostLogLine& line) override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_qwLogLines;
        }
        Out("log        [" + std::to_string(line.m_iLevel) + "] " + PrintableText(line.m_strText));
    }

    void Started(int iIndex, const CStartupResult& result) override {
        if (m_bQuiet) {
            return;
        }
        if (result.m_iResult == 1) {
            m_writer.Out("started    sensor " + std::to_string(iIndex) + ": " +
                         PrintableText(result.m_record.Name()) + ", device " +
                         std::to_string(result.m_record.Device()) + ", type " +
                         std::to_string(result.m_record.Type()));
        } else {
            m_writer.Out("started    sensor " + std::to_string(iIndex) + " FAILED: Startup returned " +
                         std::to_string(result.m_iResult));
        }
    }

    // Also with --quiet: without it a person could not find the view of a port chosen by the system.
    void Web(const std::string& strUrl) override { m_writer.Out("web        live view at " + strUrl); }

    void Ready(const CHostReady& ready) override {
        std::string strLine = "ready      " + std::to_string(ready.m_nStarted) + " sensor(s) started";
        if (ready.m_nFailed != 0) {
            strLine += ", " + std::to_string(ready.m_nFailed) + " failed";
        }
        const std::string strAddress = " (address " + PrintableText(ready.m_strAddress) + ")";
        if (ready.m_bFailedToListen) {
            strLine += "; the module FAILED to listen on UDP port " + Unsigned(ready.m_dwPort) + strAddress +
                       ": its socket is not bound there";
            if (!ready.m_sockets.m_sharers.empty()) {
                strLine += ", and the port is held by " + PortSharersText(ready.m_sockets.m_sharers, 0);
            }
        } else if (ready.m_bListening) {
            strLine += "; the module listens on UDP port " + Unsigned(ready.m_dwPort) + strAddress;
            const std::string strSharing = SharingText(ready.m_sockets);
            strLine += strSharing.empty() ? "" : ", " + strSharing;
        } else {
            strLine += "; no port is claimed, as not every sensor started";
        }
        Out(strLine + "; " +
            (ready.m_bSettingsRead ? PrintableText(ready.m_strSettings) : ready.m_strSettings) + "; at " +
            ready.m_strTime);
    }

    void PortChanged(DWORD dwPort, const CPortSockets& sockets) override {
        std::string strLine = "port       UDP port " + Unsigned(dwPort) + ": ";
        if (!sockets.m_bOwnSocket && !sockets.m_bOwnMaybeUnseen) {
            strLine += "the module's socket is no longer there; ";
        }
        const std::string strSharing = SharingText(sockets);
        Out(strLine + (strSharing.empty() ? "no other program shares it now" : "now " + strSharing));
    }

    void Record(const CHostRecord& record, const CRecordReport& report) override {
        if (m_bQuiet) {
            return;
        }
        const CRecordInfo& info = report.m_info;
        std::string strLine = "record     sensor " + std::to_string(record.m_iIndex) + ": ";
        if (!info.m_bHeader) {
            m_writer.Out(strLine + Unsigned(record.m_dwSize) + " bytes, tick " + Unsigned(record.m_dwTick) +
                         " (no record header)");
            return;
        }
        strLine += info.m_iKind == 0   ? "kind-1 batch, "
                   : info.m_iKind == 1 ? "kind-2 batch, "
                                       : "batch of unknown kind " + std::to_string(info.m_iKind) + ", ";
        strLine += Unsigned(info.m_dwFrames) + " frames, " + Unsigned(record.m_dwSize) + " bytes, tick " +
                   Unsigned(record.m_dwTick);
        if (info.KnownKind()) {
            strLine += info.ClosedByCount() ? ", closed by count" : ", closed by age (a late frame)";
        }
        const CSequenceResult& sequence = report.m_sequence;
        if (sequence.m_dwNumbered == 0) {
            strLine += info.KnownKind() ? ", frames not numbered" : "";
        } else {
            strLine += ", frames #" + Unsigned(sequence.m_dwFirst) + "..#" + Unsigned(sequence.m_dwLast);
            if (sequence.Missing() == 0) {
                strLine += ", none missing";
            } else {
                strLine += ", " + Unsigned(sequence.Missing()) + " MISSING";
                if (sequence.m_qwMissingInside != 0) {
                    strLine += " (" + Unsigned(sequence.m_qwMissingInside) + " inside the record)";
                }
            }
            if (sequence.m_dwSteppedBack != 0) {
                strLine += ", numbering stepped back " + Plural(sequence.m_dwSteppedBack, "time", "times");
            }
        }
        m_writer.Out(strLine);
    }

    void Parameters(const CParameterEvent& event) override {
        std::string strLine;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_qwUpdatesSinceLine;
            for (DWORD i = 0; i < event.Count(); ++i) {
                const CParameterEntry entry = event.Entry(i);
                m_latest[entry.m_iType] = entry;
            }
            // Tick differences wrap at 2^32 like the tick itself.
            if (m_bParameterLine && event.Tick() - m_dwParameterLineTick < kParameterLineMs) {
                return;
            }
            strLine = "parameters tick " + Unsigned(event.Tick()) + ": " + LatestValues();
            if (!m_bParameterLine) {
                strLine += " (first update)";
            } else {
                strLine += " (" + Plural(m_qwUpdatesSinceLine, "update", "updates") + " in " +
                           Fixed((event.Tick() - m_dwParameterLineTick) / 1000.0, 1) + " s)";
            }
            m_bParameterLine = true;
            m_dwParameterLineTick = event.Tick();
            m_qwUpdatesSinceLine = 0;
        }
        Out(strLine);
    }

    void Health(int iIndex, bool bHealthy) override {
        {
            // A person wants the changes, not the same answer every interval.
            std::lock_guard<std::mutex> guard(m_mutex);
            const auto it = m_health.find(iIndex);
            if (it != m_health.end() && it->second == bHealthy) {
                return;
            }
            m_health[iIndex] = bHealthy;
        }
        Out("health     sensor " + std::to_string(iIndex) +
            (bHealthy ? ": healthy" : ": unhealthy (no datagram in the last second)"));
    }

    void SimulatorStarted(const vehicle::CVehicleOptions& start) override {
        std::string strLine = "simulator  sending to " + start.m_strHost + ":" + Unsigned(start.m_wPort) +
                              ", " + Fixed(start.m_dRate, start.m_dRate < 10 ? 2 : 0) + " frames per second";
        if (start.m_dwKind2Every != 0) {
            strLine += ", a kind-2 frame after every " + Unsigned(start.m_dwKind2Every) + " kind-1";
        }
        Out(strLine + ", seed " + Unsigned(start.m_dwSeed));
    }

    void SimulatorStopped(const CSimulatorRun& simulator) override {
        Out("simulator  stopped after " + Fixed(simulator.m_sent.dSeconds, 1) + " s, " +
            Plural(simulator.m_sent.qwSent, "datagram", "datagrams") + " sent");
    }

    void Shutdown(int iIndex, int iResult) override {
        Out("shutdown   sensor " + std::to_string(iIndex) +
            (iResult == 1 ? ": done" : ": FAILED, Shutdown returned " + std::to_string(iResult)));
    }

    void Error(const std::string& strText) override { m_writer.Err(strText); }

    void Warn(const std::string& strText) override { m_writer.Err(strText); }

    void Status(const std::string& strLine) override { m_writer.Status(strLine); }

    void Finish(const CHostRunSummary& summary) override {
        uint64_t qwMissing = 0;
        bool bNumbered = false;
        for (const auto& sensor : summary.m_sensors) {
            qwMissing += sensor.second.m_qwMissing;
            bNumbered = bNumbered || sensor.second.m_qwNumbered != 0;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writer.Status("");
        if (!summary.m_bStarted) {
            // Nothing ran, so there is nothing to sum up: only why.
            m_writer.Out("exit       status " + std::to_string(summary.m_iExitStatus) + " (" +
                         FailuresText(summary) + ")");
            return;
        }
        m_writer.Out("summary    " + std::to_string(summary.m_qwRecords) + " record(s) in " +
                     Fixed(summary.m_dSeconds, 1) + " s, " +
                     Plural(summary.m_qwParameterUpdates, "parameter update", "parameter updates") + ", " +
                     Plural(m_qwLogLines, "log line", "log lines") +
                     (bNumbered ? ", " + Unsigned(qwMissing) + " frame(s) missing" : ""));
        m_writer.Out("           " + LossLine(summary));
        for (const auto& sensor : summary.m_sensors) {
            m_writer.Out("           sensor " + std::to_string(sensor.first) + ": " +
                         SensorLine(sensor.second, summary.m_simulator));
        }
        if (summary.m_simulator.m_bRan) {
            m_writer.Out("           simulator: " + SimulatorLine(summary.m_simulator));
        }
        if (!m_latest.empty()) {
            m_writer.Out("           last values: " + LatestValues());
        }
        if (summary.m_bSaving) {
            m_writer.Out(
                "           saved " + Unsigned(summary.m_qwSaved) + " of " + Unsigned(summary.m_qwRecords) +
                " record(s) to " + summary.m_strSaveFile +
                (summary.m_strSaveError.empty() ? "" : "; saving FAILED: " + summary.m_strSaveError));
        }
        const std::string strSharers = SharersSeenText(summary);
        if (!strSharers.empty()) {
            const uint64_t qwLost = FramesLostToSharers(summary);
            m_writer.Out("           the module's UDP port was shared during the run with " + strSharers +
                         ": the kernel hands each datagram to one of them" +
                         (qwLost == 0
                              ? std::string()
                              : "; " + Unsigned(qwLost) + " frame(s) lost may have gone to them" +
                                    (summary.m_bAllowSharers ? " (allowed by --allow-sharers)" : "")));
        }
        m_writer.Out("           ended at " + summary.m_strTime);
        m_writer.Out("exit       status " + std::to_string(summary.m_iExitStatus) + " (" +
                     FailuresText(summary) + ")" + SavedText(summary) + "; " + LossLine(summary));
    }

    CLineWriter& Writer() override { return m_writer; }

private:
    void Out(const std::string& strLine) {
        if (!m_bQuiet) {
            m_writer.Out(strLine);
        }
    }

    // Under m_mutex.
    std::string LatestValues() const {
        std::string strValues;
        for (const auto& value : m_latest) {
            strValues += (strValues.empty() ? "type " : ", type ") + std::to_string(value.first) + " = " +
                         ValueText(value.second);
        }
        return strValues;
    }

    static std::string FailuresText(const CHostRunSummary& summary) {
        if (summary.m_iExitStatus == kExitOk) {
            return "every Startup and Shutdown returned 1";
        }
        std::string strText;
        for (const std::string& strFailure : summary.m_failures) {
            strText += (strText.empty() ? "" : "; ") + strFailure;
        }
        return strText.empty() ? "the run failed" : strText;
    }

    static std::string SavedText(const CHostRunSummary& summary) {
        if (!summary.m_bSaving) {
            return std::string();
        }
        return "; saved " + Unsigned(summary.m_qwSaved) +
               (summary.m_strSaveError.empty() ? "" : ", save error: " + summary.m_strSaveError);
    }

    // Where loss could have happened, each counted apart.
    static std::string LossLine(const CHostRunSummary& summary) {
        std::string strLine =
            Unsigned(summary.m_qwParameterDrops) + " parameter event(s) dropped by the output";
        if (summary.m_bKernelDropsKnown) {
            strLine += ", " + Unsigned(summary.m_qwKernelDrops) + " datagram(s) dropped by the kernel";
        }
        if (summary.m_bWeb) {
            strLine += ", " + Unsigned(summary.m_qwWebDrops) +
                       " web view update(s) not sent to a page that fell behind";
        }
        uint64_t qwMissing = 0;
        for (const auto& sensor : summary.m_sensors) {
            qwMissing += sensor.second.m_qwMissing;
        }
        const vehicle::VehicleSummary& sent = summary.m_simulator.m_sent;
        const uint64_t qwWrongLength = sent.qwByKind[static_cast<int>(vehicle::DatagramKind::WrongLength)];
        const std::string strSharers = SharersSeenText(summary);
        const bool bShared = !strSharers.empty();
        if (summary.m_simulator.m_bRan && qwMissing != 0) {
            // Only a frame of the wrong length makes the module drop the batch it is collecting.
            strLine += qwWrongLength == 0
                           ? "; the simulated vehicle sent no frame of a wrong length, so the module's "
                             "batch rule dropped none: the " +
                                 Unsigned(qwMissing) + " missing frame(s) were never received" +
                                 (bShared ? " by the module" : "")
                           : "; the simulated vehicle sent " + Unsigned(qwWrongLength) +
                                 " frame(s) of a wrong length, each of which drops the kind-1 batch "
                                 "being collected: missing frames may be the batch rule's";
        }
        if (bShared) {
            strLine += "; other programs shared the port (" + strSharers +
                       "): datagrams the kernel handed to them never reached the module";
        }
        if (summary.m_qwFetchedWithoutMessage != 0) {
            strLine +=
                ", " + Unsigned(summary.m_qwFetchedWithoutMessage) + " record(s) fetched without a message";
        }
        return strLine;
    }

    static std::string SensorLine(const CSensorTally& tally, const CSimulatorRun& simulator) {
        std::string strLine = Plural(tally.m_aqwRecords[0], "kind-1 batch", "kind-1 batches") + ", " +
                              Plural(tally.m_aqwRecords[1], "kind-2 batch", "kind-2 batches");
        if (tally.m_qwClosedByAge != 0) {
            strLine += " (" + Unsigned(tally.m_qwClosedByAge) + " closed by age)";
        }
        if (tally.m_qwOtherRecords != 0) {
            strLine += ", " + Plural(tally.m_qwOtherRecords, "other record", "other records");
        }
        strLine += ", " + Plural(tally.m_qwFrames, "frame", "frames");
        if (tally.m_qwNumbered != 0) {
            strLine += ", " + Unsigned(tally.m_qwMissing) + " missing";
            if (tally.m_qwSteppedBack != 0) {
                strLine += ", numbering stepped back " + Plural(tally.m_qwSteppedBack, "time", "times");
            }
            // The rest of what the simulated vehicle sent: the batches still open at the end, the frames
            // still on their way, and records not fetched once a --count was reached.
            const uint64_t qwSent = SentKind1(simulator.m_sent) + SentKind2(simulator.m_sent);
            const uint64_t qwAccounted = tally.m_qwNumbered + tally.m_qwMissing;
            if (simulator.m_bRan && qwSent > qwAccounted) {
                strLine += ", " + Plural(qwSent - qwAccounted, "sent frame", "sent frames") +
                           " not (yet) in a fetched record";
            }
        } else if (tally.m_qwFrames != 0) {
            strLine += " (not numbered: missing frames cannot be told)";
        }
        if (tally.m_qwHealthChecks == 0) {
            return strLine + "; health not asked";
        }
        return strLine + "; " + (tally.m_bLastHealthy ? "healthy" : "unhealthy") + " at the last of " +
               Plural(tally.m_qwHealthChecks, "health check", "health checks") + ", unhealthy " +
               Plural(tally.m_qwUnhealthy, "time", "times");
    }

    static std::string SimulatorLine(const CSimulatorRun& simulator) {
        const vehicle::VehicleSummary& sent = simulator.m_sent;
        std::string strLine = Plural(sent.qwSent, "datagram", "datagrams") + " sent (" +
                              Unsigned(SentKind1(sent)) + " kind-1, " + Unsigned(SentKind2(sent)) +
                              " kind-2) in " + Fixed(sent.dSeconds, 1) + " s, " + Fixed(sent.Rate(), 1) +
                              " per second, seed " + Unsigned(sent.dwSeed);
        if (sent.qwFailed != 0) {
            strLine += ", " + Unsigned(sent.qwFailed) + " refused by the socket";
        }
        return strLine;
    }

    CLineWriter m_writer;
    std::mutex m_mutex;
    uint64_t m_qwLogLines = 0;
    uint64_t m_qwUpdatesSinceLine = 0;
    bool m_bParameterLine = false; // a parameters line has been written
    DWORD m_dwParameterLineTick = 0;
    const bool m_bQuiet;
    std::map<int, CParameterEntry> m_latest; // the latest entry by parameter type
    std::map<int, bool> m_health;
};

} // namespace

std::unique_ptr<CHostOutput> CreateTextOutput(CHostOutput::LineFunction fnOut,
                                              CHostOutput::LineFunction fnErr, bool bQuiet) {
    return std::make_unique<CTextOutput>(std::move(fnOut), std::move(fnErr), bQuiet);
}
