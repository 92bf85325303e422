// The whole of velunor-vehicle behind its main(): callable in-process by tests and other tools.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace vehicle {

const int kExitOk = 0;
const int kExitError = 2;

// args are the arguments after the program name. The summary and progress go to out, errors to err.
// The run ends early when stop becomes true. Returns the exit status.
int VehicleProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   std::atomic<bool>& stop);

} // namespace vehicle
