#include "tools/velunor-host/ExitStatus.h"
#include "tools/common/OptionTable.h"

#include <cstddef>

namespace {

struct CExitMeaning {
    EExitStatus eStatus;
    const char* pszMeaning;
};

// In the order of the statuses; --help says them so.
const CExitMeaning kMeanings[] = {
    {kExitOk, "when every Startup and Shutdown returned 1, the module listened on its port, the simulated "
              "vehicle could send, every record was saved and the output could be written"},
    {kExitFailed, "otherwise"},
    {kExitBadCommandLine, "for a bad command line"},
    {kExitStopCutShort, "when a further stop request ended a stop that hung"},
    {kExitOutputFailed, "when the output could not be written"},
    {kExitSharersTookFrames, "when frames were lost while other programs shared the module's port (unless "
                             "--allow-sharers)"},
};

} // namespace

std::string ExitStatusHelp(size_t nWidth) {
    std::string strText = "Exit status:";
    const size_t nCount = sizeof(kMeanings) / sizeof(kMeanings[0]);
    for (size_t i = 0; i < nCount; ++i) {
        strText += std::string(" ") + std::to_string(kMeanings[i].eStatus) + " " + kMeanings[i].pszMeaning +
                   (i + 1 < nCount ? ";" : ".");
    }
    return WrappedText(strText, nWidth);
}
