// The module's one application object and the order of its end: the sensors go with the application
// object, and only then does the module's own cleanup run.
#include "module/ModuleApp.h"
#include "platform/afx/AfxLibrary.h"

namespace {

std::unique_ptr<CWinApp> CreateApp() {
    return std::make_unique<CModuleApp>();
}

void EndOfModuleCleanup() {}

CAfxLibrary g_library(&CreateApp, &EndOfModuleCleanup);

} // namespace
