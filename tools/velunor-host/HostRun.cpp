#include "tools/velunor-host/HostRun.h"
#include "tools/common/WallClock.h"
#include "tools/recordfile/RecordSaver.h"
#include "tools/web/WebView.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#ifndef VELUNOR_HOST_VERSION
#define VELUNOR_HOST_VERSION "0.0.0"
#endif

namespace {

EParameterReport ReportOf(const CHostOptions& options) {
    EParameterReport eReport = EParameterReport::kEvery;
    ParameterReportOf(options.m_strParameters, eReport);
    return eReport;
}

// The web view takes its values off the writer thread: a slow or absent page costs the module nothing.
CParameterWriter::TapFunction WebTap(const CHostOptions& options, CWebSampler& webSampler) {
    if (!options.m_bWeb) {
        return CParameterWriter::TapFunction();
    }
    return [&webSampler](const CParameterEvent& event) {
        for (DWORD i = 0; i < event.Count(); ++i) {
            const CParameterEntry entry = event.Entry(i);
            webSampler.Add(entry.m_iType, entry.m_dwTick, entry.m_qwBits);
        }
    };
}

} // namespace

const char* HostVersion() {
    return VELUNOR_HOST_VERSION;
}

int RunHost(const CHostOptions& options, std::atomic<bool>& bSignalled) {
    CHostRun run(options, bSignalled);
    return run.Run();
}

// From the start, the stop guard: a stop request while the run's own thread is stuck (on an output nobody
// reads) must still find its way out.
CHostRun::CHostRun(const CHostOptions& options, std::atomic<bool>& bSignalled)
    : m_options(options), m_pOutput(CHostOutput::Create(options.m_bJsonLines, CHostOutput::LineFunction(),
                                                        CHostOutput::LineFunction(), options.m_bQuiet)),
      m_stopWatch(options, bSignalled), m_wPort(0),
      m_parameterWriter(*m_pOutput, ReportOf(options), CParameterWriter::kDefaultSlots,
                        WebTap(options, m_webSampler)),
      m_indices(options.m_indices.empty() ? std::vector<int>{0} : options.m_indices), m_bAllSucceeded(true) {
    // An output that cannot be written ends the run as a stop request does.
    m_pOutput->Writer().StopOnFailure(&bSignalled);
    m_summary.m_bStarted = false;
}

CHostRun::~CHostRun() = default;

int CHostRun::Run() {
    if (!Settings() || !OpenSave()) {
        return Finish(kExitFailed);
    }
    StartParameterWriter();
    if (!StartWeb() || !Load()) {
        m_parameterWriter.Stop();
        return Finish(kExitFailed);
    }
    Start();
    Watch();
    Stop();
    return Finish(Summarise());
}

int CHostRun::Finish(EExitStatus eStatus) {
    CLineWriter& writer = m_pOutput->Writer();
    const int iOutError = writer.OutError();
    if ((iOutError != 0 || writer.ErrFailed()) && eStatus == kExitOk) {
        eStatus = kExitOutputFailed;
    }
    m_summary.m_iExitStatus = eStatus;
    EndWeb(eStatus);
    m_summary.m_dSeconds = m_summary.m_bStarted ? m_stopWatch.Seconds() : 0;
    m_summary.m_strTime = Now();
    m_pOutput->Finish(m_summary);
    // A reader that went away (a closed pipe) is the reader's choice, and said nothing; anything else
    // is said, as other tools say it.
    if (iOutError != 0 && iOutError != EPIPE) {
        writer.Err(std::string("the standard output could not be written: ") + std::strerror(iOutError));
    }
    // Written while the stop guard still watches: an output nobody reads must not hold the end for good.
    writer.Drain();
    return eStatus;
}

std::string CHostRun::Now() {
    return IsoUtcTime(std::chrono::system_clock::now(), false);
}
