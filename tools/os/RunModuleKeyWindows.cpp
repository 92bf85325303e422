// The Windows half of RunModuleKey.h: the registry key is written for the run and its earlier values put
// back afterwards.
#if defined(_WIN32)

#include "platform/Platform.h"
#include "tools/os/RunModuleKey.h"

namespace {

bool PutBack(const CRunKeyUndo& undo) {
    return undo.m_bKeyExisted ? WriteModuleSettings(undo.m_earlier) : RemoveModuleSettings();
}

// The key's values as they are, each one whole. False when they cannot be read so: a journal that
// left one out would put back less than there was.
bool ReadKey(bool& bExisted, std::vector<CSettingValue>& values) {
    values.clear();
    HKEY hKey = nullptr;
    const LONG lOpened = RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey);
    bExisted = lOpened == ERROR_SUCCESS;
    if (!bExisted) {
        return lOpened == ERROR_FILE_NOT_FOUND;
    }
    DWORD dwCount = 0, dwMaxName = 0, dwMaxData = 0;
    bool bOk = RegQueryInfoKeyA(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dwCount,
                                &dwMaxName, &dwMaxData, nullptr, nullptr) == ERROR_SUCCESS;
    for (DWORD dwIndex = 0; bOk && dwIndex < dwCount; ++dwIndex) {
        std::vector<char> name(dwMaxName + 1);
        std::vector<unsigned char> data(dwMaxData + 1);
        DWORD dwNameSize = static_cast<DWORD>(name.size());
        DWORD dwDataSize = static_cast<DWORD>(data.size());
        DWORD dwType = 0;
        bOk = RegEnumValueA(hKey, dwIndex, name.data(), &dwNameSize, nullptr, &dwType, data.data(),
                            &dwDataSize) == ERROR_SUCCESS;
        if (bOk) {
            data.resize(dwDataSize);
            values.push_back({std::string(name.data(), dwNameSize), dwType, data});
        }
    }
    RegCloseKey(hKey);
    return bOk;
}

std::string KeyText() {
    return std::string("HKEY_USERS\\") + kModuleSettingsKey;
}

} // namespace

bool CRunModuleKey::ChangesStoredSettings() {
    return true;
}

bool CRunModuleKey::Prepare(std::string& strError) {
    m_undo = CRunKeyUndo();
    if (!ReadKey(m_undo.m_bKeyExisted, m_undo.m_earlier)) {
        strError = "cannot read the module's settings in " + KeyText() +
                   " whole to put them back afterwards: the stored settings are left as they are";
        return false;
    }
    return true;
}

bool CRunModuleKey::Put(const std::string& strAddress, uint32_t dwPort, std::string& strWhere,
                        std::string& strError) {
    if (!WriteModuleSettings(Values(strAddress, dwPort))) {
        const std::string strReg = std::string("reg add \"HKU\\") + kModuleSettingsKey + "\"";
        strError = "cannot write the module's settings to " + KeyText() +
                   " (it needs an administrator). Set them once, as administrator, with:\n  " + strReg +
                   " /v " VELUNOR_SETTING_PORT " /t REG_DWORD /d " + std::to_string(dwPort) + " /f\n  " +
                   strReg + " /v " VELUNOR_SETTING_ADDRESS " /t REG_SZ /d " + strAddress +
                   " /f\nand run without --port and --address.";
        return false;
    }
    strWhere = "registry key " + KeyText() +
               " written for this run (the earlier values are put back once the module has read it)";
    return true;
}

bool CRunModuleKey::Release() {
    return PutBack(m_undo);
}

ELeftRunKey UndoLeftRunKey(const CRunKeyUndo& undo) {
    return PutBack(undo) ? ELeftRunKey::kPutBack : ELeftRunKey::kNotPutBack;
}

#endif
