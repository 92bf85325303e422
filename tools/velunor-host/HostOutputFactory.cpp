// The factory of CHostOutput, beside its two forms rather than in the base, which knows neither.
#include "tools/velunor-host/HostOutput.h"
#include "tools/velunor-host/JsonOutput.h"
#include "tools/velunor-host/TextOutput.h"

#include <memory>
#include <utility>

std::unique_ptr<CHostOutput> CHostOutput::Create(bool bJsonLines, LineFunction fnOut, LineFunction fnErr,
                                                 bool bQuiet) {
    if (bJsonLines) {
        return CreateJsonOutput(std::move(fnOut), std::move(fnErr));
    }
    return CreateTextOutput(std::move(fnOut), std::move(fnErr), bQuiet);
}
