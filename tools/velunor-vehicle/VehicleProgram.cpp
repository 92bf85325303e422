#include "tools/velunor-vehicle/VehicleProgram.h"
#include "tools/simulator/VehicleSender.h"
#include "tools/velunor-vehicle/VehicleCommandLine.h"
#include "tools/velunor-vehicle/VehicleReplay.h"

#include <cstdio>

#ifndef VELUNOR_VERSION
#define VELUNOR_VERSION "unknown"
#endif

namespace vehicle {

namespace {

int Replay(const CVehicleOptions& options, std::ostream& out, std::ostream& err, std::atomic<bool>& stop) {
    if (!options.m_bQuiet) {
        out << "velunor-vehicle: replaying " << options.m_strReplay << " to " << options.m_strHost << ":"
            << options.m_wPort << std::endl;
    }
    const std::string strWarning = ReplayRateWarning(options);
    if (!strWarning.empty()) {
        err << "velunor-vehicle: " << strWarning << std::endl;
    }
    ReplayProgressFunction onProgress;
    if (!options.m_bQuiet) {
        onProgress = [&out](const ReplaySummary& summary) {
            char szLine[128];
            std::snprintf(szLine, sizeof(szLine), "  %8.1f s  %12llu sent  pass %llu\n", summary.dSeconds,
                          static_cast<unsigned long long>(summary.qwSent),
                          static_cast<unsigned long long>(summary.qwPasses));
            out << szLine << std::flush;
        };
    }
    ReplaySummary summary;
    const bool bDone = RunReplay(options, stop, summary, onProgress);
    // A capture that was never read has nothing to sum up: the error alone says what the file is.
    if (summary.bRead) {
        out << FormatReplaySummary(options, summary) << std::flush;
    }
    if (!bDone) {
        err << "velunor-vehicle: " << summary.strError << "\n";
        return kExitError;
    }
    if (summary.qwSent == 0 && summary.qwFailed != 0) {
        err << "velunor-vehicle: nothing could be sent to " << options.m_strHost << ":" << options.m_wPort
            << ": " << summary.strSendError << "\n";
        return kExitError;
    }
    return kExitOk;
}

} // namespace

int VehicleProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   std::atomic<bool>& stop) {
    CVehicleOptions options;
    std::string strError;
    if (!ParseVehicleOptions(args, options, strError)) {
        err << "velunor-vehicle: " << strError << "\n(velunor-vehicle --help lists the options)\n";
        return kExitError;
    }
    if (options.m_bHelp) {
        out << VehicleUsage();
        return kExitOk;
    }
    if (options.m_bVersion) {
        out << "velunor-vehicle " << VELUNOR_VERSION << "\n";
        return kExitOk;
    }
    if (!options.m_strReplay.empty()) {
        return Replay(options, out, err, stop);
    }
    if (!options.m_bSeedGiven) {
        options.m_dwSeed = DrawSeed();
        options.m_bSeedGiven = true;
    }
    if (!options.m_bQuiet) {
        out << "velunor-vehicle: sending to " << options.m_strHost << ":" << options.m_wPort << " at "
            << options.m_dRate << " per second, seed " << static_cast<unsigned long>(options.m_dwSeed)
            << std::endl;
    }
    ProgressFunction onProgress;
    if (!options.m_bQuiet) {
        onProgress = [&out](const VehicleSummary& summary) {
            char szLine[128];
            std::snprintf(szLine, sizeof(szLine), "  %8.1f s  %12llu sent  %10.1f per second\n",
                          summary.dSeconds, static_cast<unsigned long long>(summary.qwSent), summary.Rate());
            out << szLine << std::flush;
        };
    }
    VehicleSummary summary;
    if (!RunVehicle(options, stop, summary, onProgress)) {
        err << "velunor-vehicle: " << summary.strError << "\n";
        return kExitError;
    }
    out << FormatSummary(options, summary) << std::flush;
    if (summary.qwSent == 0 && summary.qwFailed != 0) {
        err << "velunor-vehicle: nothing could be sent to " << options.m_strHost << ":" << options.m_wPort
            << ": " << summary.strSendError << "\n";
        return kExitError;
    }
    if (!summary.strCaptureError.empty()) {
        err << "velunor-vehicle: " << summary.strCaptureError << "\n";
        return kExitError;
    }
    return kExitOk;
}

} // namespace vehicle
