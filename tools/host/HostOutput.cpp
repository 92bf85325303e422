#include "tools/host/HostOutput.h"
#include "tools/host/JsonLines.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

std::string Unsigned(DWORD dwValue) {
    return std::to_string(static_cast<unsigned long long>(dwValue));
}

DWORD RecordField(const CHostRecord& record, size_t nOffset) {
    if (record.m_bytes.size() < nOffset + 4) {
        return 0;
    }
    const unsigned char* p = record.m_bytes.data() + nOffset;
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

bool HasRecordHeader(const CHostRecord& record) {
    return record.m_bytes.size() >= VELUNOR_RECORD_OFF_FRAMES;
}

// Writes whole lines, one thread at a time.
class CLineWriter {
public:
    void Out(const std::string& strLine) {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::fputs(strLine.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    void Err(const std::string& strLine) {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::fprintf(stderr, "velunor-host: %s\n", strLine.c_str());
        std::fflush(stderr);
    }

private:
    std::mutex m_mutex;
};

class CJsonOutput : public CHostOutput {
public:
    void Log(const CHostLogLine& line) override {
        m_writer.Out(CJsonLine("log").Integer("level", line.m_iLevel).Text("text", line.m_strText).Str());
    }

    void Started(int iIndex, const CStartupResult& result) override {
        CJsonLine json("started");
        json.Integer("index", iIndex).Integer("result", result.m_iResult);
        if (result.m_iResult == 1) {
            json.Text("name", result.m_record.Name())
                .Integer("device", result.m_record.Device())
                .Integer("type", result.m_record.Type());
        }
        m_writer.Out(json.Str());
    }

    void Ready(size_t nStarted, DWORD dwPort) override {
        m_writer.Out(CJsonLine("ready")
                         .Integer("sensors", static_cast<long long>(nStarted))
                         .Integer("port", static_cast<long long>(dwPort))
                         .Str());
    }

    void Record(const CHostRecord& record) override {
        CJsonLine json("record");
        json.Integer("index", record.m_iIndex)
            .Integer("tick", static_cast<long long>(record.m_dwTick))
            .Integer("size", static_cast<long long>(record.m_dwSize));
        if (HasRecordHeader(record)) {
            json.Integer("kind", static_cast<int>(RecordField(record, VELUNOR_RECORD_OFF_KIND)))
                .Integer("frames", static_cast<long long>(RecordField(record, VELUNOR_RECORD_OFF_COUNT)));
        }
        json.Text("data", HexBytes(record.m_bytes.data(), record.m_bytes.size()));
        m_writer.Out(json.Str());
    }

    void Parameters(const CHostParameters& parameters) override {
        std::string strEntries = "[";
        for (const tagCRITICALPARAMENTRY& entry : parameters.m_entries) {
            if (strEntries.size() > 1) {
                strEntries += ',';
            }
            strEntries += "{\"type\":" + std::to_string(entry.nType) + ",\"tick\":" + Unsigned(entry.dwTick) +
                          ",\"value\":" + JsonNumber(entry.dValue) + ",\"bits\":\"" +
                          DoubleBits(entry.dValue) + "\"}";
        }
        strEntries += "]";
        m_writer.Out(CJsonLine("parameters")
                         .Integer("tick", static_cast<long long>(parameters.m_dwTick))
                         .Raw("entries", strEntries)
                         .Str());
    }

    void Health(int iIndex, bool bHealthy) override {
        m_writer.Out(CJsonLine("health").Integer("index", iIndex).Bool("healthy", bHealthy).Str());
    }

    void Shutdown(int iIndex, int iResult) override {
        m_writer.Out(CJsonLine("shutdown").Integer("index", iIndex).Integer("result", iResult).Str());
    }

    void Error(const std::string& strText) override {
        m_writer.Err(strText);
        m_writer.Out(CJsonLine("error").Text("text", strText).Str());
    }

    void Finish(const CHostRunSummary& summary) override {
        m_writer.Out(CJsonLine("exit")
                         .Integer("records", static_cast<long long>(summary.m_qwRecords))
                         .Integer("status", summary.m_iExitStatus)
                         .Str());
    }

private:
    CLineWriter m_writer;
};

class CTextOutput : public CHostOutput {
public:
    void Log(const CHostLogLine& line) override {
        m_writer.Out("log        [" + std::to_string(line.m_iLevel) + "] " + line.m_strText);
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_qwLogLines;
    }

    void Started(int iIndex, const CStartupResult& result) override {
        if (result.m_iResult == 1) {
            m_writer.Out("started    sensor " + std::to_string(iIndex) + ": " + result.m_record.Name() +
                         ", device " + std::to_string(result.m_record.Device()) + ", type " +
                         std::to_string(result.m_record.Type()));
        } else {
            m_writer.Out("started    sensor " + std::to_string(iIndex) + " FAILED: Startup returned " +
                         std::to_string(result.m_iResult));
        }
    }

    void Ready(size_t nStarted, DWORD dwPort) override {
        m_writer.Out("ready      " + std::to_string(nStarted) +
                     " sensor(s) started; the module listens on UDP port " + Unsigned(dwPort));
    }

    void Record(const CHostRecord& record) override {
        std::string strLine = "record     sensor " + std::to_string(record.m_iIndex) + ": ";
        if (HasRecordHeader(record)) {
            const int iKind = static_cast<int>(RecordField(record, VELUNOR_RECORD_OFF_KIND));
            const DWORD dwFrames = RecordField(record, VELUNOR_RECORD_OFF_COUNT);
            const DWORD dwLimit = iKind == 0 ? VELUNOR_KIND1_BATCH : VELUNOR_KIND2_BATCH;
            strLine += iKind == 0   ? "kind-1 batch, "
                       : iKind == 1 ? "kind-2 batch, "
                                    : "batch of unknown kind " + std::to_string(iKind) + ", ";
            strLine += Unsigned(dwFrames) + " frames, ";
            strLine += Unsigned(record.m_dwSize) + " bytes, tick " + Unsigned(record.m_dwTick);
            strLine += dwFrames >= dwLimit ? " (full)" : " (closed by a late frame)";
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_batches[record.m_iIndex][iKind];
        } else {
            strLine += Unsigned(record.m_dwSize) + " bytes, tick " + Unsigned(record.m_dwTick) +
                       " (no record header)";
        }
        m_writer.Out(strLine);
    }

    void Parameters(const CHostParameters& parameters) override {
        std::string strLine = "parameters tick " + Unsigned(parameters.m_dwTick) + ":";
        char szValue[32];
        for (const tagCRITICALPARAMENTRY& entry : parameters.m_entries) {
            std::snprintf(szValue, sizeof(szValue), "%.7g", entry.dValue);
            strLine += " type " + std::to_string(entry.nType) + " = " + szValue + ";";
        }
        if (!parameters.m_entries.empty()) {
            strLine.pop_back();
        }
        m_writer.Out(strLine);
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_qwParameterUpdates;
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
        m_writer.Out("health     sensor " + std::to_string(iIndex) +
                     (bHealthy ? ": healthy" : ": unhealthy"));
    }

    void Shutdown(int iIndex, int iResult) override {
        m_writer.Out("shutdown   sensor " + std::to_string(iIndex) +
                     (iResult == 1 ? ": done" : ": FAILED, Shutdown returned " + std::to_string(iResult)));
    }

    void Error(const std::string& strText) override { m_writer.Err(strText); }

    void Finish(const CHostRunSummary& summary) override {
        char szSeconds[32];
        std::snprintf(szSeconds, sizeof(szSeconds), "%.1f", summary.m_dSeconds);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writer.Out("summary    " + std::to_string(summary.m_qwRecords) + " record(s) in " + szSeconds +
                     " s, " + std::to_string(m_qwParameterUpdates) + " parameter update(s), " +
                     std::to_string(m_qwLogLines) + " log line(s)");
        for (const auto& sensor : m_batches) {
            std::string strLine = "           sensor " + std::to_string(sensor.first) + ":";
            for (const auto& kind : sensor.second) {
                strLine += " " + std::to_string(kind.second) + " batch(es) of kind-" +
                           std::to_string(kind.first + 1) + " frames;";
            }
            strLine.pop_back();
            m_writer.Out(strLine);
        }
        m_writer.Out("exit       status " + std::to_string(summary.m_iExitStatus) +
                     (summary.m_iExitStatus == 0
                          ? " (every Startup and Shutdown returned 1)"
                          : " (a Startup or Shutdown failed, or the module did not load)"));
    }

private:
    CLineWriter m_writer;
    std::mutex m_mutex;
    uint64_t m_qwLogLines = 0;
    uint64_t m_qwParameterUpdates = 0;
    std::map<int, std::map<int, uint64_t>> m_batches; // by sensor, then by batcher kind
    std::map<int, bool> m_health;
};

} // namespace

std::unique_ptr<CHostOutput> CHostOutput::Create(bool bJsonLines) {
    if (bJsonLines) {
        return std::make_unique<CJsonOutput>();
    }
    return std::make_unique<CTextOutput>();
}
