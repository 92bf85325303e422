// The functions that the host calls. Each switches to the module's state, refuses when the module object
// is gone, and lets no failure out.
#include "module/ModuleApp.h"
#include "platform/afx/Failure.h"

#include <velunor/VelunorVC.h>

#define MODULE_STATE() AFX_MANAGE_STATE(AfxGetStaticModuleState())

double VELUNOR_CDECL GetModuleVersion(void) {
    MODULE_STATE();
    double dVersion = 0.0;
    try {
        CModuleApp* pApp = CModuleApp::Instance();
        if (pApp != nullptr) {
            dVersion = pApp->GetVersion();
        }
        LogMessage(0, -1, -1, "[VelunorVC] GetModuleVersion(), Version is %.2lf", dVersion);
    } catch (...) {
    }
    return dVersion;
}
