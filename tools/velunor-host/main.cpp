// velunor-host: loads a sensor module as a data-acquisition host does, starts sensors, fetches every record
// that the module announces and shows it, until a record count, a duration or a stop signal ends the run.
#include "tools/os/StopSignal.h"
#include "tools/os/Terminal.h"
#include "tools/velunor-host/ExitStatus.h"
#include "tools/velunor-host/HostOptions.h"
#include "tools/velunor-host/HostRun.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    UseLfLineEnds(stdout);
    UseLfLineEnds(stderr);
    // The run's output thread hands the standard output whole blocks of lines: a buffer here would only
    // split them into more writes.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    CHostOptions options;
    std::string strError;
    if (!ParseHostOptions(args, options, strError)) {
        std::fprintf(stderr, "velunor-host: %s\n(velunor-host --help lists the options)\n", strError.c_str());
        return kExitBadCommandLine;
    }
    if (options.m_bHelp) {
        std::fputs(HostUsage().c_str(), stdout);
        return kExitOk;
    }
    if (options.m_bVersion) {
        std::printf("velunor-host %s\n", HostVersion());
        return kExitOk;
    }
    // Static, and never uninstalled: a stop request that comes while the tool ends must not end it
    // before its exit line.
    static std::atomic<bool> s_bSignalled(false);
    InstallStopSignal(&s_bSignalled);
    IgnoreBrokenPipe();
    return RunHost(options, s_bSignalled);
}
