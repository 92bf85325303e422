#include "platform/host/RunSettings.h"
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <unistd.h>
#endif

CRunSettings::~CRunSettings() {
    Restore();
}

namespace {

std::vector<CSettingValue> RunValues(const std::string& strAddress, uint32_t dwPort) {
    return {CSettingValue::Text(VELUNOR_SETTING_ADDRESS, strAddress),
            CSettingValue::Dword(VELUNOR_SETTING_PORT, dwPort)};
}

} // namespace

#if defined(_WIN32)

bool CRunSettings::Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError) {
    Restore();
    m_earlier.clear();
    HKEY hKey = nullptr;
    m_bKeyExisted = RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS;
    if (m_bKeyExisted) {
        for (DWORD dwIndex = 0;; ++dwIndex) {
            char szName[256];
            DWORD dwNameSize = sizeof(szName);
            DWORD dwType = 0;
            std::vector<unsigned char> data(4096);
            DWORD dwDataSize = static_cast<DWORD>(data.size());
            if (RegEnumValueA(hKey, dwIndex, szName, &dwNameSize, nullptr, &dwType, data.data(),
                              &dwDataSize) != ERROR_SUCCESS) {
                break;
            }
            data.resize(dwDataSize);
            m_earlier.push_back({std::string(szName, dwNameSize), dwType, data});
        }
        RegCloseKey(hKey);
    }
    const std::string strKey = std::string("HKEY_USERS\\") + kModuleSettingsKey;
    if (!WriteModuleSettings(RunValues(strAddress, dwPort))) {
        const std::string strReg = std::string("reg add \"HKU\\") + kModuleSettingsKey + "\"";
        strError = "cannot write the module's settings to " + strKey +
                   " (it needs an administrator). Set them once, as administrator, with:\n  " + strReg +
                   " /v " VELUNOR_SETTING_PORT " /t REG_DWORD /d " + std::to_string(dwPort) + " /f\n  " +
                   strReg + " /v " VELUNOR_SETTING_ADDRESS " /t REG_SZ /d " + strAddress +
                   " /f\nand run without --port and --address.";
        return false;
    }
    m_bApplied = true;
    m_strWhere =
        "registry key " + strKey + " written for this run (the earlier values are put back at the end)";
    return true;
}

void CRunSettings::Restore() {
    if (!m_bApplied) {
        return;
    }
    m_bApplied = false;
    if (m_bKeyExisted) {
        WriteModuleSettings(m_earlier);
    } else {
        RegDeleteKeyA(HKEY_USERS, kModuleSettingsKey);
    }
}

#else

bool CRunSettings::Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError) {
    Restore();
    char szTemplate[] = "/tmp/velunor-run-settings-XXXXXX";
    const int fd = mkstemp(szTemplate);
    if (fd < 0) {
        strError = "cannot make a settings file for this run in /tmp";
        return false;
    }
    close(fd);
    const char* pszEarlier = std::getenv("VELUNOR_REGISTRY");
    m_bHadEarlierFile = pszEarlier != nullptr;
    m_strEarlierFile = pszEarlier != nullptr ? pszEarlier : "";
    m_strFile = szTemplate;
    setenv("VELUNOR_REGISTRY", m_strFile.c_str(), 1);
    m_bApplied = true;
    if (!WriteModuleSettings(RunValues(strAddress, dwPort))) {
        Restore();
        strError = "cannot write the settings file " + std::string(szTemplate);
        return false;
    }
    m_strWhere = "settings file " + m_strFile + " made for this run";
    return true;
}

void CRunSettings::Restore() {
    if (!m_bApplied) {
        return;
    }
    m_bApplied = false;
    std::remove(m_strFile.c_str());
    if (m_bHadEarlierFile) {
        setenv("VELUNOR_REGISTRY", m_strEarlierFile.c_str(), 1);
    } else {
        unsetenv("VELUNOR_REGISTRY");
    }
}

#endif
