// The Windows half of ModuleKey.h: the registry key itself.
#if defined(_WIN32)

#include "platform/Platform.h"
#include "tools/os/ModuleKey.h"

bool RemoveModuleSettings() {
    const LONG lResult = RegDeleteKeyA(HKEY_USERS, kModuleSettingsKey);
    return lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND;
}

bool WriteModuleSettings(const std::vector<CSettingValue>& values) {
    RemoveModuleSettings();
    HKEY hKey = nullptr;
    if (RegCreateKeyExA(HKEY_USERS, kModuleSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool bOk = true;
    for (const CSettingValue& value : values) {
        bOk = bOk && RegSetValueExA(hKey, value.strName.c_str(), 0, value.dwType,
                                    value.bytes.empty() ? nullptr : value.bytes.data(),
                                    static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS;
    }
    RegCloseKey(hKey);
    return bOk;
}

#endif
