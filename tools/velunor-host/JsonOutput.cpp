/*
 * Writes the events of a run as JSON, one object per line, and sends the plain text of errors and
 * warnings to the error side. Most handlers build one CJsonLine and hand it to the line writer at
 * once. Parameter events are put together by hand in reused strings and held back until a block is
 * full or FlushParameters is called, so their lines can come out after those of later events. Many
 * keys that are unknown or do not apply are left out, so a reader must not take an absent key for
 * zero.
 */
#include "tools/velunor-host/JsonOutput.h"
#include "tools/common/JsonLines.h"
#include "tools/common/WallClock.h"
#include "tools/velunor-host/LineWriter.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// The text starts as "[", so a size above 1 means that an entry is already there and a comma is
// due. No sharers give [], and two give [{"pid":12,"name":"a"},{"pid":34,"name":"b"}].
std::string SharersJson(const std::vector<CPortSharer>& sharers) {
    std::string strJson = "[";
    for (const CPortSharer& sharer : sharers) {
        strJson += (strJson.size() > 1 ? ",{\"pid\":" : "{\"pid\":") + std::to_string(sharer.m_dwPid) +
                   ",\"name\":" + JsonString(sharer.m_strName) + "}";
    }
    return strJson + "]";
}

// The port as the system shows it: whether the module's socket is there and who shares the port.
void AddSockets(CJsonLine& json, const CPortSockets& sockets) {
    // When the system's table could not be read, no key is written: an empty sharers list would
    // claim that nobody shares the port.
    if (!sockets.m_bKnown) {
        return;
    }
    // Where our own socket may be hidden from the table, false would be a claim that the system
    // cannot back, so the key is left out.
    if (!sockets.m_bOwnMaybeUnseen) {
        json.Bool("own_socket", sockets.m_bOwnSocket);
    }
    json.Raw("sharers", SharersJson(sockets.m_sharers));
    if (sockets.m_dwUnknownOwners != 0) {
        json.Integer("unknown_sharers", static_cast<long long>(sockets.m_dwUnknownOwners));
    }
}

// The strings and the cached second belong to the parameter path and have no lock, so Parameters
// and FlushParameters must not run at the same time. The other handlers use only m_writer.
class CJsonOutput : public CHostOutput {
public:
    CJsonOutput(LineFunction fnOut, LineFunction fnErr) : m_writer(std::move(fnOut), std::move(fnErr)) {}

    void Log(const CHostLogLine& line) override {
        m_writer.Out(CJsonLine("log").Integer("level", line.m_iLevel).Text("text", line.m_strText).Str());
    }

    void Started(int iIndex, const CStartupResult& result) override {
        CJsonLine json("started");
        json.Integer("index", iIndex).Integer("result", result.m_iResult);
        // Only a result of 1 means that the sensor started, so only then is there a record to
        // describe.
        if (result.m_iResult == 1) {
            json.Text("name", result.m_record.Name())
                .Integer("device", result.m_record.Device())
                .Integer("type", result.m_record.Type());
        }
        m_writer.Out(json.Str());
    }

    void Web(const std::string& strUrl) override { m_writer.Out(CJsonLine("web").Text("url", strUrl).Str()); }

    void Ready(const CHostReady& ready) override {
        CJsonLine json("ready");
        json.Integer("sensors", static_cast<long long>(ready.m_nStarted));
        if (ready.m_nFailed != 0) {
            json.Integer("failed", static_cast<long long>(ready.m_nFailed));
        }
        // The key "port" stands for a run that listens, so a failed bind reports its number as
        // "failed_port" instead. Neither key appears when the socket is there but a sensor failed:
        // with one of two started, the line has "sensors":1 and "failed":1 and no port.
        if (ready.m_bListening) {
            json.Integer("port", static_cast<long long>(ready.m_dwPort)).Text("address", ready.m_strAddress);
        }
        if (ready.m_bFailedToListen) {
            json.Bool("failed_to_listen", true)
                .Integer("failed_port", static_cast<long long>(ready.m_dwPort));
        }
        AddSockets(json, ready.m_sockets);
        m_writer.Out(json.Text("settings", ready.m_strSettings).Str());
    }

    void PortChanged(DWORD dwPort, const CPortSockets& sockets) override {
        CJsonLine json("port");
        json.Integer("port", static_cast<long long>(dwPort));
        AddSockets(json, sockets);
        m_writer.Out(json.Str());
    }

    void Record(const CHostRecord& record, const CRecordReport& report) override {
        CJsonLine json("record");
        json.Integer("index", record.m_iIndex)
            .Integer("tick", static_cast<long long>(record.m_dwTick))
            .Integer("size", static_cast<long long>(record.m_dwSize));
        const CRecordInfo& info = report.m_info;
        // The keys build on each other: a header gives kind and frames, and a known kind adds what
        // closed the batch. A record without a header still gets its line, with index, tick, size
        // and data.
        if (info.m_bHeader) {
            json.Integer("kind", info.m_iKind).Integer("frames", static_cast<long long>(info.m_dwFrames));
        }
        if (info.KnownKind()) {
            json.Text("closed", info.ClosedByCount() ? "count" : "age");
        }
        const CSequenceResult& sequence = report.m_sequence;
        // Without numbered frames nothing can be said about gaps, so the sequence keys are left
        // out; "missing":0 therefore means that numbers were seen and none was absent.
        if (sequence.m_dwNumbered != 0) {
            json.Integer("first_sequence", static_cast<long long>(sequence.m_dwFirst))
                .Integer("last_sequence", static_cast<long long>(sequence.m_dwLast))
                .Integer("missing", static_cast<long long>(sequence.Missing()));
            if (sequence.m_dwSteppedBack != 0) {
                json.Integer("stepped_back", static_cast<long long>(sequence.m_dwSteppedBack));
            }
        }
        json.Text("data", HexBytes(record.m_bytes.data(), record.m_bytes.size()));
        m_writer.Out(json.Str());
    }

    // Built in one reused string: with every update reported this line comes a million times a second.
    // Only the parameter writer's thread calls it.
    void Parameters(const CParameterEvent& event) override {
        std::string& strLine = m_strParameterLine;
        // assign keeps the memory the string already has, so once it has grown to the usual line
        // length, building a line needs no new allocation for it.
        strLine.assign("{\"event\":\"parameters\",\"tick\":");
        AppendDecimal(strLine, static_cast<long long>(event.Tick()));
        strLine += ",\"entries\":[";
        for (DWORD i = 0; i < event.Count(); ++i) {
            const CParameterEntry entry = event.Entry(i);
            strLine += i == 0 ? "{\"type\":" : ",{\"type\":";
            AppendDecimal(strLine, entry.m_iType);
            strLine += ",\"tick\":";
            AppendDecimal(strLine, static_cast<long long>(entry.m_dwTick));
            strLine += ",\"value\":";
            // The same 64 bits go out twice, as a number and as hex, so the exact pattern can be
            // read whatever the number shows.
            AppendJsonNumberOfBits(strLine, entry.m_qwBits);
            strLine += ",\"bits\":\"";
            AppendBitsHex(strLine, entry.m_qwBits);
            strLine += "\"}";
        }
        strLine += "]";
        AppendTime(strLine);
        strLine += "}";
        // Handed over a block at a time: the output then writes many of them at once.
        m_strParameterLines += strLine;
        m_strParameterLines += '\n';
        // Checked after a whole line has been added, so a block never ends inside a line and may
        // pass kBlockBytes by less than one line. When events come slowly, lines wait here until
        // FlushParameters is called.
        if (m_strParameterLines.size() >= COutputQueue::kBlockBytes) {
            FlushParameters();
        }
    }

    // Nothing in this class flushes on destruction, so this must be called after the last
    // parameter event or the lines still held are lost. With nothing held it does nothing.
    void FlushParameters() override {
        if (!m_strParameterLines.empty()) {
            m_writer.OutLines(m_strParameterLines);
            m_strParameterLines.clear();
        }
    }

    // ,"time":"...Z" as every line ends, its date and second made once a second: this line is the hot one.
    void AppendTime(std::string& strLine) {
        const int64_t llMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        const int64_t llSecond = llMicros / 1000000;
        // The test for an empty string covers the first call: m_llTimeSecond starts at 0, which
        // could otherwise pass for a second already shown.
        if (llSecond != m_llTimeSecond || m_strTimeSecond.empty()) {
            m_llTimeSecond = llSecond;
            m_strTimeSecond =
                IsoUtcTime(std::chrono::system_clock::time_point(std::chrono::seconds(llSecond)), false);
            m_strTimeSecond.pop_back(); // the Z comes after the microseconds
        }
        char szMicros[16];
        // The padding keeps the fraction right: 5000042 microseconds are second 5 and ".000042",
        // where an unpadded number would read ".42". The text needs 8 bytes with its end, so 16
        // are enough.
        std::snprintf(szMicros, sizeof(szMicros), ".%06d", static_cast<int>(llMicros % 1000000));
        strLine += ",\"time\":\"";
        strLine += m_strTimeSecond;
        strLine += szMicros;
        strLine += "Z\"";
    }

    void Health(int iIndex, bool bHealthy) override {
        m_writer.Out(CJsonLine("health").Integer("index", iIndex).Bool("healthy", bHealthy).Str());
    }

    void SimulatorStarted(const vehicle::CVehicleOptions& start) override {
        m_writer.Out(CJsonLine("simulator")
                         .Text("state", "started")
                         .Text("address", start.m_strHost)
                         .Integer("port", static_cast<long long>(start.m_wPort))
                         .Raw("rate", JsonNumber(start.m_dRate))
                         .Integer("seed", static_cast<long long>(start.m_dwSeed))
                         .Integer("kind2_every", static_cast<long long>(start.m_dwKind2Every))
                         .Str());
    }

    void SimulatorStopped(const CSimulatorRun& simulator) override {
        const vehicle::VehicleSummary& sent = simulator.m_sent;
        m_writer.Out(CJsonLine("simulator")
                         .Text("state", "stopped")
                         .Integer("sent", static_cast<long long>(sent.qwSent))
                         .Integer("kind1", static_cast<long long>(SentKind1(sent)))
                         .Integer("kind2", static_cast<long long>(SentKind2(sent)))
                         .Integer("failed", static_cast<long long>(sent.qwFailed))
                         .Raw("seconds", JsonNumber(sent.dSeconds))
                         .Str());
    }

    void Shutdown(int iIndex, int iResult) override {
        m_writer.Out(CJsonLine("shutdown").Integer("index", iIndex).Integer("result", iResult).Str());
    }

    // An error goes to both sides: as plain text for a person, and as an event for a program that
    // reads only the output. A warning goes to the error side alone.
    void Error(const std::string& strText) override {
        m_writer.Err(strText);
        m_writer.Out(CJsonLine("error").Text("text", strText).Str());
    }

    void Warn(const std::string& strText) override { m_writer.Err(strText); }

    // The status line is plain text for a terminal and would break the rule of one JSON object per
    // line, so it is dropped.
    void Status(const std::string&) override {}

    void Finish(const CHostRunSummary& summary) override {
        uint64_t qwMissing = 0;
        // The summary holds missing frames per sensor, while the exit line gives one total for the
        // run.
        for (const auto& sensor : summary.m_sensors) {
            qwMissing += sensor.second.m_qwMissing;
        }
        CJsonLine json("exit");
        json.Integer("records", static_cast<long long>(summary.m_qwRecords))
            .Integer("status", summary.m_iExitStatus)
            .Integer("missing", static_cast<long long>(qwMissing))
            .Integer("parameters", static_cast<long long>(summary.m_qwParameterUpdates))
            .Integer("parameter_drops", static_cast<long long>(summary.m_qwParameterDrops))
            .Integer("fetched_without_message", static_cast<long long>(summary.m_qwFetchedWithoutMessage));
        if (summary.m_bKernelDropsKnown) {
            json.Integer("kernel_drops", static_cast<long long>(summary.m_qwKernelDrops));
        }
        if (summary.m_bWeb) {
            json.Integer("web_drops", static_cast<long long>(summary.m_qwWebDrops));
        }
        // A run that ended before its sensors were started leaves these keys out, instead of
        // showing an empty list and a loss of zero.
        if (summary.m_bStarted) {
            json.Raw("sharers", SharersJson(summary.m_sharersSeen));
            if (summary.m_dwUnknownSharersSeen != 0) {
                json.Integer("unknown_sharers", static_cast<long long>(summary.m_dwUnknownSharersSeen));
            }
            json.Integer("lost_to_sharers", static_cast<long long>(FramesLostToSharers(summary)));
            // Lost frames fail the run unless sharers are allowed; this key explains a loss above
            // zero beside a status of success.
            if (summary.m_bAllowSharers) {
                json.Bool("allow_sharers", true);
            }
        }
        // "saved" is written even when it is 0, so a run that was asked to save but got no record
        // differs from one without a save file.
        if (summary.m_bSaving) {
            json.Integer("saved", static_cast<long long>(summary.m_qwSaved));
            if (!summary.m_strSaveError.empty()) {
                json.Text("save_error", summary.m_strSaveError);
            }
        }
        // The array is written even when empty, and a size above 1 again means that a comma is
        // due.
        std::string strFailures = "[";
        for (const std::string& strFailure : summary.m_failures) {
            strFailures += (strFailures.size() > 1 ? "," : "") + JsonString(strFailure);
        }
        m_writer.Out(json.Raw("failures", strFailures + "]").Str());
    }

    CLineWriter& Writer() override { return m_writer; }

private:
    CLineWriter m_writer;
    std::string m_strParameterLine;
    std::string m_strParameterLines; // built, not yet handed to the writer
    int64_t m_llTimeSecond = 0;      // the second that m_strTimeSecond shows
    std::string m_strTimeSecond;
};

} // namespace

// The class is local to this source file, so other code gets one only through here and sees it as
// a CHostOutput, which it then owns.
std::unique_ptr<CHostOutput> CreateJsonOutput(CHostOutput::LineFunction fnOut,
                                              CHostOutput::LineFunction fnErr) {
    return std::make_unique<CJsonOutput>(std::move(fnOut), std::move(fnErr));
}
