// The module's application object: loads the settings, holds the version and owns the started sensors.
#pragma once

#include "module/HostServices.h"
#include "module/SensorRegistry.h"
#include "platform/afx/Afx.h"

class CModuleApp : public CWinApp, public CHostServices {
public:
    CModuleApp();
    ~CModuleApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // Reads "Address" and "Port" once; later calls change nothing.
    void ReadSettings();
    CString GetAddress();
    DWORD GetPort();
    CSensorRegistry& Registry();

    // The application object whose host services are the one instance, or null.
    static CModuleApp* Instance();

private:
    CSensorRegistry m_registry;
    CString m_strAddress;
    DWORD m_dwPort;
};
