#include "tools/vehicle/VehicleProgram.h"
#include "tools/vehicle/VehicleSender.h"

#include <cstdio>

#ifndef VELUNOR_VERSION
// Used when the build defines no version.
#define VELUNOR_VERSION "unknown"
#endif

namespace vehicle {

int VehicleProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   std::atomic<bool>& stop) {
    CVehicleOptions options;
    std::string strError;
    if (!ParseVehicleOptions(args, options, strError)) {
        err << "velunor-vehicle: " << strError << " (see --help)\n";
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
    return kExitOk;
}

} // namespace vehicle
