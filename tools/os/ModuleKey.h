// Writes the module's settings key the way an installer or an administrator would: the real registry on
// Windows, the REGEDIT4 file named by VELUNOR_REGISTRY elsewhere. For tools and tests; the module only reads.
#pragma once

#include <velunor/VelunorVC.h>

#include <cstdint>
#include <string>
#include <vector>

struct CSettingValue {
    std::string strName;
    uint32_t dwType; // REG_SZ (1), REG_BINARY (3), REG_DWORD (4)
    std::vector<unsigned char> bytes;

    static CSettingValue Text(const std::string& strName, const std::string& strText); // with its zero byte
    static CSettingValue Dword(const std::string& strName, uint32_t dwValue);
    static CSettingValue Binary(const std::string& strName, const std::vector<unsigned char>& bytes);
};

const char* const kModuleSettingsKey = VELUNOR_SETTINGS_KEY; // below HKEY_USERS

// Replaces the key with exactly these values. On POSIX, when VELUNOR_REGISTRY is unset, a file is created
// in the temporary folder and the variable set to it.
bool WriteModuleSettings(const std::vector<CSettingValue>& values);
// Removes the key, so the module finds none.
bool RemoveModuleSettings();
