#include "platform/host/StopSignal.h"
#include "platform/host/Terminal.h"
#include "tools/vehicle/VehicleProgram.h"

#include <atomic>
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
    return vehicle::VehicleProgram(args, std::cout, std::cerr, s_bStop);
}
