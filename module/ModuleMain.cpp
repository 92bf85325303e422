// The module's one application object and the order of its end: the sensors go with the application
// object, and only then does the module's own cleanup run.
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "platform/afx/AfxLibrary.h"

namespace {

std::unique_ptr<CWinApp> CreateApp() {
    return std::make_unique<CModuleApp>();
}

// Runs after the application object and so its registry's sensors are gone; the last sensor has normally
// destroyed the link already, and then this finds nothing to do.
void EndOfModuleCleanup() {
    m_pVehicleIF.EndOfModuleCleanup();
}

CAfxLibrary g_library(&CreateApp, &EndOfModuleCleanup);

} // namespace
