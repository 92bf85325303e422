// The replay of a build without libpcap (Windows): the option is refused with the reason.
#include "tools/velunor-vehicle/VehicleReplay.h"

namespace vehicle {

bool ReplayAvailable() {
    return false;
}

bool RunReplay(const CVehicleOptions&, std::atomic<bool>&, ReplaySummary& summary,
               const ReplayProgressFunction&) {
    summary = ReplaySummary();
    summary.strError = "this build cannot replay captures (it has no libpcap); use the Linux build";
    return false;
}

std::string ReplayRateWarning(const CVehicleOptions&) {
    return std::string();
}

std::string FormatReplaySummary(const CVehicleOptions&, const ReplaySummary&) {
    return std::string();
}

} // namespace vehicle
