#include "tools/os/RunModuleKey.h"

// Both systems' ways are in RunModuleKeyPosix.cpp and RunModuleKeyWindows.cpp.

std::vector<CSettingValue> CRunModuleKey::Values(const std::string& strAddress, uint32_t dwPort) {
    return {CSettingValue::Text(VELUNOR_SETTING_ADDRESS, strAddress),
            CSettingValue::Dword(VELUNOR_SETTING_PORT, dwPort)};
}

std::string RunSettingsFile(const std::string& strRunFolder) {
    return strRunFolder + "/" + kRunSettingsFileName;
}
