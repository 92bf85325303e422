#include "module/ModuleApp.h"
#include "link/ByteOrder.h"
#include "platform/afx/Failure.h"
#include <velunor/VelunorVC.h>

#include <cstring>

namespace {

// Closes an opened key on every path.
class CRegKey {
public:
    CRegKey() : m_hKey(nullptr) {}
    ~CRegKey() {
        if (m_hKey != nullptr) {
            RegCloseKey(m_hKey);
        }
    }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    HKEY* Out() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey;
};

} // namespace

CModuleApp::CModuleApp()
    : CWinApp(nullptr), m_strAddress(VELUNOR_DEFAULT_ADDRESS), m_dwPort(VELUNOR_DEFAULT_PORT) {}

CModuleApp::~CModuleApp() = default;

CModuleApp* CModuleApp::Instance() {
    return static_cast<CModuleApp*>(CHostServices::Instance());
}

BOOL CModuleApp::InitInstance() {
    if (!AfxSocketInit()) {
        return FALSE;
    }
    SetVersion(2.0);
    ReadSettings();
    return TRUE;
}

int CModuleApp::ExitInstance() {
    return CWinApp::ExitInstance();
}

void CModuleApp::ReadSettings() {
    CLockGuard guard(*this);
    if (m_bSettingsLoaded) {
        return;
    }
    try {
        CRegKey key;
        // Read access only: the module never writes its settings, and a standard user may read but not
        // write HKEY_USERS\.DEFAULT, so asking for more would lose the settings for such a host.
        if (RegOpenKeyExA(HKEY_USERS, VELUNOR_SETTINGS_KEY, 0, KEY_READ, key.Out()) == ERROR_SUCCESS) {
            char szAddress[VELUNOR_ADDRESS_SIZE];
            std::memset(szAddress, 0, sizeof(szAddress));
            DWORD dwSize = VELUNOR_ADDRESS_SIZE;
            if (RegQueryValueExA(key.Get(), VELUNOR_SETTING_ADDRESS, nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(szAddress), &dwSize) == ERROR_SUCCESS &&
                dwSize > 0) {
                // At most the buffer's 16 bytes, even when none of them is a terminating zero.
                m_strAddress = CString(szAddress, strnlen(szAddress, VELUNOR_ADDRESS_SIZE));
            }
            BYTE abyPort[VELUNOR_PORT_SIZE] = {0, 0, 0, 0};
            dwSize = sizeof(abyPort);
            if (RegQueryValueExA(key.Get(), VELUNOR_SETTING_PORT, nullptr, nullptr, abyPort, &dwSize) ==
                ERROR_SUCCESS) {
                m_dwPort = LoadLe32(abyPort);
            }
        }
        m_bSettingsLoaded = true;
    } catch (...) {
        // The settings keep what they held, and a later call may try again.
    }
}

CString CModuleApp::GetAddress() {
    CLockGuard guard(*this);
    return m_strAddress;
}

DWORD CModuleApp::GetPort() {
    CLockGuard guard(*this);
    return m_dwPort;
}

CSensorRegistry& CModuleApp::Registry() {
    return m_registry;
}
