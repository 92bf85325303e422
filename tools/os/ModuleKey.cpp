#include "tools/os/ModuleKey.h"
#include "platform/Platform.h"

// Both systems' ways of writing the key are in ModuleKeyPosix.cpp and ModuleKeyWindows.cpp.

CSettingValue CSettingValue::Text(const std::string& strName, const std::string& strText) {
    std::vector<unsigned char> bytes(strText.begin(), strText.end());
    bytes.push_back(0);
    return {strName, REG_SZ, bytes};
}

CSettingValue CSettingValue::Dword(const std::string& strName, uint32_t dwValue) {
    return {strName,
            REG_DWORD,
            {static_cast<unsigned char>(dwValue), static_cast<unsigned char>(dwValue >> 8),
             static_cast<unsigned char>(dwValue >> 16), static_cast<unsigned char>(dwValue >> 24)}};
}

CSettingValue CSettingValue::Binary(const std::string& strName, const std::vector<unsigned char>& bytes) {
    return {strName, REG_BINARY, bytes};
}
