#include "tools/host/HostOutput.h"
#include "tools/host/JsonOutput.h"
#include "tools/host/TextOutput.h"

#include <utility>

uint64_t SentKind1(const vehicle::VehicleSummary& sent) {
    return sent.qwByKind[static_cast<int>(vehicle::DatagramKind::Kind1)];
}

uint64_t SentKind2(const vehicle::VehicleSummary& sent) {
    return sent.qwByKind[static_cast<int>(vehicle::DatagramKind::Kind2)];
}

std::unique_ptr<CHostOutput> CHostOutput::Create(bool bJsonLines, LineFunction fnOut, LineFunction fnErr,
                                                 bool bQuiet) {
    if (bJsonLines) {
        return CreateJsonOutput(std::move(fnOut), std::move(fnErr));
    }
    return CreateTextOutput(std::move(fnOut), std::move(fnErr), bQuiet);
}
