#include "tools/settings/SettingsWriter.h"
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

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

#if defined(_WIN32)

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

#else

namespace {

std::string RegistryFile() {
    const char* pszPath = std::getenv("VELUNOR_REGISTRY");
    if (pszPath != nullptr && *pszPath != '\0') {
        return pszPath;
    }
    char szTemplate[] = "/tmp/velunor-settings-XXXXXX";
    const int fd = mkstemp(szTemplate);
    if (fd < 0) {
        return std::string();
    }
    close(fd);
    setenv("VELUNOR_REGISTRY", szTemplate, 1);
    return szTemplate;
}

void WriteHex(std::ostream& out, const std::vector<unsigned char>& bytes) {
    char szByte[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02x", bytes[i]);
        out << (i == 0 ? "" : ",") << szByte;
    }
}

} // namespace

bool RemoveModuleSettings() {
    const std::string strFile = RegistryFile();
    std::ofstream out(strFile, std::ios::trunc);
    out << "REGEDIT4\r\n";
    return static_cast<bool>(out);
}

bool WriteModuleSettings(const std::vector<CSettingValue>& values) {
    const std::string strFile = RegistryFile();
    if (strFile.empty()) {
        return false;
    }
    std::ofstream out(strFile, std::ios::trunc);
    out << "REGEDIT4\r\n\r\n[HKEY_USERS\\" << kModuleSettingsKey << "]\r\n";
    for (const CSettingValue& value : values) {
        out << '"' << value.strName << "\"=";
        if (value.dwType == REG_BINARY) {
            out << "hex:";
        } else {
            out << "hex(" << std::hex << value.dwType << std::dec << "):"; // regedit writes the type in hex
        }
        WriteHex(out, value.bytes);
        out << "\r\n";
    }
    return static_cast<bool>(out);
}

#endif
