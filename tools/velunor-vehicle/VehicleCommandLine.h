// The command line of velunor-vehicle: its rows, the reading of them and --help.
#pragma once

#include "tools/common/OptionTable.h"
#include "tools/simulator/VehicleOptions.h"

#include <string>
#include <vector>

namespace vehicle {

// Every row of velunor-vehicle.
void AddVehicleOptions(COptionTable& table, CVehicleOptions& options);

// Reads the arguments after the program name. On a bad line it returns false with a message naming the
// culprit. --help ends the reading where it stands.
bool ParseVehicleOptions(const std::vector<std::string>& args, CVehicleOptions& options,
                         std::string& strError);

// --help, from the same table.
std::string VehicleUsage();

} // namespace vehicle
