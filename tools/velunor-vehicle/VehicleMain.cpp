#include "tools/os/StopSignal.h"
#include "tools/os/Terminal.h"
#include "tools/velunor-vehicle/VehicleProgram.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    UseLfLineEnds(stdout);
    UseLfLineEnds(stderr);
    // Static: the signal handler may still see it while main returns.
    static std::atomic<bool> s_bStop(false);
    InstallStopSignal(&s_bStop);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int iStatus = vehicle::VehicleProgram(args, std::cout, std::cerr, s_bStop);
    // A full disk behind the standard output is a failure, as in any other tool.
    if (!std::cout.flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The stream stopped at its first failure; one more byte asks the system for the reason again.
        std::clearerr(stdout);
        errno = 0;
        std::fputc('\n', stdout);
        std::fflush(stdout);
        const int iError = errno;
        std::cerr << "velunor-vehicle: the standard output could not be written"
                  << (iError != 0 ? std::string(": ") + std::strerror(iError) : std::string()) << std::endl;
        return iStatus != vehicle::kExitOk ? iStatus : vehicle::kExitError;
    }
    return iStatus;
}
