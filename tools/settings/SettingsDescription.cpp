#include "tools/settings/SettingsDescription.h"
#include "platform/Platform.h"
#include "tools/os/ModuleKeyPlace.h"
#include "tools/settings/SettingsWriter.h"

#include <vector>

uint32_t ReadModulePort() {
    uint32_t dwPort = VELUNOR_DEFAULT_PORT;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return dwPort;
    }
    BYTE abyPort[VELUNOR_PORT_SIZE] = {0, 0, 0, 0};
    DWORD dwSize = sizeof(abyPort);
    if (RegQueryValueExA(hKey, VELUNOR_SETTING_PORT, nullptr, nullptr, abyPort, &dwSize) == ERROR_SUCCESS) {
        dwPort = static_cast<uint32_t>(abyPort[0]) | static_cast<uint32_t>(abyPort[1]) << 8 |
                 static_cast<uint32_t>(abyPort[2]) << 16 | static_cast<uint32_t>(abyPort[3]) << 24;
    }
    RegCloseKey(hKey);
    return dwPort;
}

std::string ReadModuleAddress() {
    std::string strAddress = VELUNOR_DEFAULT_ADDRESS;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return strAddress;
    }
    BYTE abyAddress[VELUNOR_ADDRESS_SIZE + 1] = {}; // room for a zero after a value that fills the buffer
    DWORD dwSize = VELUNOR_ADDRESS_SIZE;
    // As the module: a value of no bytes at all leaves the default.
    if (RegQueryValueExA(hKey, VELUNOR_SETTING_ADDRESS, nullptr, nullptr, abyAddress, &dwSize) ==
            ERROR_SUCCESS &&
        dwSize > 0) {
        strAddress.assign(reinterpret_cast<const char*>(abyAddress));
    }
    RegCloseKey(hKey);
    return strAddress;
}

namespace {

const std::string kDefaultPortText = std::to_string(VELUNOR_DEFAULT_PORT);
const std::string kDefaultsText = std::string("defaults (" VELUNOR_SETTING_ADDRESS "=" VELUNOR_DEFAULT_ADDRESS
                                              ", " VELUNOR_SETTING_PORT "=") +
                                  kDefaultPortText + ")";

// The value's size and type, and its bytes when they fit in cbRoom as the module reads them.
LSTATUS QueryAsTheModule(HKEY hKey, const char* pszName, DWORD cbRoom, std::vector<BYTE>& bytes,
                         DWORD& cbValue, DWORD& dwType) {
    cbValue = 0;
    dwType = REG_NONE;
    LSTATUS lStatus = RegQueryValueExA(hKey, pszName, nullptr, &dwType, nullptr, &cbValue);
    if (lStatus != ERROR_SUCCESS) {
        return lStatus;
    }
    bytes.assign(cbRoom, 0);
    DWORD cbData = cbRoom;
    lStatus = RegQueryValueExA(hKey, pszName, nullptr, nullptr, bytes.data(), &cbData);
    if (lStatus == ERROR_SUCCESS) {
        bytes.resize(cbData);
    }
    return lStatus;
}

std::string DescribeAddress(HKEY hKey, ESettingsState& eState) {
    const std::string strName = VELUNOR_SETTING_ADDRESS;
    const std::string strDefault = VELUNOR_DEFAULT_ADDRESS;
    std::vector<BYTE> bytes;
    DWORD cbValue = 0, dwType = 0;
    const LSTATUS lStatus =
        QueryAsTheModule(hKey, VELUNOR_SETTING_ADDRESS, VELUNOR_ADDRESS_SIZE, bytes, cbValue, dwType);
    if (lStatus == ERROR_FILE_NOT_FOUND) {
        return strName + " not set (" + strDefault + ")";
    }
    if (lStatus == ERROR_MORE_DATA) {
        eState = ESettingsState::kPartlyTaken;
        return strName + " of " + std::to_string(cbValue) + " bytes, more than " +
               std::to_string(VELUNOR_ADDRESS_SIZE) + ", not taken (" + strDefault + ")";
    }
    if (lStatus != ERROR_SUCCESS) {
        return strName + " unreadable (error " + std::to_string(lStatus) + ", " + strDefault + ")";
    }
    if (bytes.empty()) {
        eState = ESettingsState::kPartlyTaken;
        return strName + " of 0 bytes, not taken (" + strDefault + ")";
    }
    std::string strAddress;
    for (const BYTE byChar : bytes) {
        if (byChar == 0) {
            break;
        }
        strAddress += static_cast<char>(byChar);
    }
    return strAddress.empty() ? strName + " empty (every Startup fails)" : strName + "=" + strAddress;
}

std::string DescribePort(HKEY hKey, ESettingsState& eState) {
    const std::string strName = VELUNOR_SETTING_PORT;
    std::vector<BYTE> bytes;
    DWORD cbValue = 0, dwType = 0;
    const LSTATUS lStatus =
        QueryAsTheModule(hKey, VELUNOR_SETTING_PORT, VELUNOR_PORT_SIZE, bytes, cbValue, dwType);
    if (lStatus == ERROR_FILE_NOT_FOUND) {
        return strName + " not set (" + kDefaultPortText + ")";
    }
    if (lStatus == ERROR_MORE_DATA) {
        eState = ESettingsState::kPartlyTaken;
        return strName + " of " + std::to_string(cbValue) + " bytes, more than " +
               std::to_string(VELUNOR_PORT_SIZE) + ", not taken (" + kDefaultPortText + ")";
    }
    if (lStatus != ERROR_SUCCESS) {
        return strName + " unreadable (error " + std::to_string(lStatus) + ", " + kDefaultPortText + ")";
    }
    uint32_t dwPort = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        dwPort |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    std::string strPort = strName + "=" + std::to_string(dwPort);
    if ((dwPort & 0xFFFFu) == 0) {
        strPort += " (its low 16 bits are 0: every Startup fails)";
    } else if (dwPort > 0xFFFFu) {
        strPort += " (listens on " + std::to_string(dwPort & 0xFFFFu) + ")";
    }
    if (dwType != REG_DWORD && dwType != REG_BINARY) {
        eState = ESettingsState::kPartlyTaken;
        strPort += " (stored as type " + std::to_string(dwType) + ", read as bytes)";
    }
    return strPort;
}

std::string DescribeKey(ESettingsState& eState) {
    HKEY hKey = nullptr;
    const LSTATUS lStatus = RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey);
    if (lStatus == ERROR_FILE_NOT_FOUND) {
        eState = ESettingsState::kDefaults;
        return std::string("no key HKEY_USERS\\") + kModuleSettingsKey + ": " + kDefaultsText;
    }
    if (lStatus != ERROR_SUCCESS) {
        eState = ESettingsState::kUnusable;
        return std::string("key HKEY_USERS\\") + kModuleSettingsKey + " cannot be opened (error " +
               std::to_string(lStatus) + "): " + kDefaultsText;
    }
    eState = ESettingsState::kTaken;
    const std::string strAddress = DescribeAddress(hKey, eState);
    const std::string strText = "key found, " + strAddress + ", " + DescribePort(hKey, eState);
    RegCloseKey(hKey);
    return strText;
}

} // namespace

std::string DescribeModuleSettings(ESettingsState& eState) {
    const CModuleKeyPlace place = FindModuleKeyPlace();
    std::string strText = place.m_strPlace + ": ";
    if (place.m_eState == CModuleKeyPlace::kNoFile) {
        eState = ESettingsState::kDefaults;
        return strText + kDefaultsText;
    }
    if (place.m_eState == CModuleKeyPlace::kFileUnusable) {
        eState = ESettingsState::kUnusable;
        return strText + place.m_strProblem + ": " + kDefaultsText;
    }
    strText += DescribeKey(eState);
    // A file named for the module that holds no key for it is a mistake, where a registry without the
    // key is merely a machine that was never set up.
    if (place.m_eState == CModuleKeyPlace::kFileRead && eState == ESettingsState::kDefaults) {
        eState = ESettingsState::kUnusable;
    }
    const std::vector<size_t>& skipped = place.m_skippedLines;
    if (!skipped.empty() && eState == ESettingsState::kTaken) {
        eState = ESettingsState::kPartlyTaken;
    }
    for (size_t i = 0; i < skipped.size() && i < 5; ++i) {
        strText += (i == 0 ? "; unreadable lines skipped: " : ", ") + std::to_string(skipped[i]);
    }
    if (skipped.size() > 5) {
        strText += " and " + std::to_string(skipped.size() - 5) + " more";
    }
    return strText;
}

std::string DescribeModuleSettings() {
    ESettingsState eState = ESettingsState::kDefaults;
    return DescribeModuleSettings(eState);
}
