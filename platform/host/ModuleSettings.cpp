/*
 * Writes, removes, reads and describes the module's settings key, and swaps in settings for one
 * run. The writers use the registry on Windows and a REGEDIT4 file on POSIX, found through
 * VELUNOR_REGISTRY; the readers make the same Reg calls on both. Setting values travel as raw
 * bytes with a type. CRunSettings::Apply notes the earlier state and writes the run's Address and
 * Port through WriteModuleSettings, and Restore ends the run's settings, so Apply has to come
 * before the module reads them.
 */
#include "platform/host/ModuleSettings.h"
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#if !defined(_WIN32)
#include "platform/posix/RegistryFile.h"

#include <unistd.h>
#endif

const char* const kModuleSettingsKey = ".DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor";

CSettingValue CSettingValue::Text(const std::string& strName, const std::string& strText) {
    std::vector<unsigned char> bytes(strText.begin(), strText.end());
    bytes.push_back(0);
    return {strName, REG_SZ, bytes};
}

CSettingValue CSettingValue::Dword(const std::string& strName, uint32_t dwValue) {
    // Lowest byte first, whatever the processor's order: 3100 is 0x0C1C and becomes 1c 0c 00 00.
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
    // Deleting the key first keeps values that are not in the list from surviving the write.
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

// Gives the settings file's path. An unset or empty VELUNOR_REGISTRY makes it create an empty
// temporary file and set the variable to it, so later calls find the same file instead of making
// another. An empty result means that no file could be created.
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

// Writes two hex digits a byte with commas between, so 1c 0c 00 00 becomes 1c,0c,00,00; an empty
// value writes nothing.
void WriteHex(std::ostream& out, const std::vector<unsigned char>& bytes) {
    char szByte[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02x", bytes[i]);
        out << (i == 0 ? "" : ",") << szByte;
    }
}

} // namespace

// Leaves a file with only the REGEDIT4 header, which holds no key, rather than deleting the file.
// If RegistryFile gave no path, the stream fails to open and the result is false.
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
        // Port 3100 gives "Port"=hex(4):1c,0c,00,00. Names go out as they are, without escaping,
        // so they must hold no quote or backslash.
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

uint32_t ReadModulePort() {
    uint32_t dwPort = 3100;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return dwPort;
    }
    // The stored type is not asked for. The array starts at zero, so a shorter value fills only
    // the low bytes: 1c 0c alone still gives 3100. When the query fails, the default stays.
    BYTE abyPort[4] = {0, 0, 0, 0};
    DWORD dwSize = sizeof(abyPort);
    if (RegQueryValueExA(hKey, "Port", nullptr, nullptr, abyPort, &dwSize) == ERROR_SUCCESS) {
        dwPort = static_cast<uint32_t>(abyPort[0]) | static_cast<uint32_t>(abyPort[1]) << 8 |
                 static_cast<uint32_t>(abyPort[2]) << 16 | static_cast<uint32_t>(abyPort[3]) << 24;
    }
    RegCloseKey(hKey);
    return dwPort;
}

std::string ReadModuleAddress() {
    std::string strAddress = "127.0.0.1";
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return strAddress;
    }
    BYTE abyAddress[17] = {};
    DWORD dwSize = 16;
    if (RegQueryValueExA(hKey, "Address", nullptr, nullptr, abyAddress, &dwSize) == ERROR_SUCCESS) {
        strAddress.assign(reinterpret_cast<const char*>(abyAddress));
    }
    RegCloseKey(hKey);
    return strAddress;
}

namespace {

const char* const kDefaultsText = "defaults (Address=127.0.0.1, Port=3100)";

// The value's size and type, and its bytes when they fit in cbRoom as the module reads them.
LSTATUS QueryAsTheModule(HKEY hKey, const char* pszName, DWORD cbRoom, std::vector<BYTE>& bytes,
                         DWORD& cbValue, DWORD& dwType) {
    // Asks twice: first without a buffer for the full size and type, then with room for cbRoom
    // bytes only, so a value that is too long gives ERROR_MORE_DATA while cbValue still tells its
    // real size. Only on success does bytes hold the value, cut to the length returned.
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

std::string DescribeAddress(HKEY hKey) {
    std::vector<BYTE> bytes;
    DWORD cbValue = 0, dwType = 0;
    const LSTATUS lStatus = QueryAsTheModule(hKey, "Address", 16, bytes, cbValue, dwType);
    if (lStatus == ERROR_FILE_NOT_FOUND) {
        return "Address not set (127.0.0.1)";
    }
    if (lStatus == ERROR_MORE_DATA) {
        return "Address of " + std::to_string(cbValue) + " bytes, more than 16, not taken (127.0.0.1)";
    }
    if (lStatus != ERROR_SUCCESS) {
        return "Address unreadable (error " + std::to_string(lStatus) + ", 127.0.0.1)";
    }
    std::string strAddress;
    // Stops at the first zero or at the end of the bytes, so text stored without a zero is shown
    // whole.
    for (const BYTE byChar : bytes) {
        if (byChar == 0) {
            break;
        }
        strAddress += static_cast<char>(byChar);
    }
    return strAddress.empty() ? "Address empty (every Startup fails)" : "Address=" + strAddress;
}

std::string DescribePort(HKEY hKey) {
    std::vector<BYTE> bytes;
    DWORD cbValue = 0, dwType = 0;
    const LSTATUS lStatus = QueryAsTheModule(hKey, "Port", 4, bytes, cbValue, dwType);
    if (lStatus == ERROR_FILE_NOT_FOUND) {
        return "Port not set (3100)";
    }
    if (lStatus == ERROR_MORE_DATA) {
        return "Port of " + std::to_string(cbValue) + " bytes, more than 4, not taken (3100)";
    }
    if (lStatus != ERROR_SUCCESS) {
        return "Port unreadable (error " + std::to_string(lStatus) + ", 3100)";
    }
    uint32_t dwPort = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        dwPort |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    std::string strPort = "Port=" + std::to_string(dwPort);
    // A TCP port has 16 bits: 70000 is shown as listening on 70000 - 65536 = 4464, and 65536
    // leaves 0.
    if ((dwPort & 0xFFFFu) == 0) {
        strPort += " (its low 16 bits are 0: every Startup fails)";
    } else if (dwPort > 0xFFFFu) {
        strPort += " (listens on " + std::to_string(dwPort & 0xFFFFu) + ")";
    }
    if (dwType != REG_DWORD && dwType != REG_BINARY) {
        strPort += " (stored as type " + std::to_string(dwType) + ", read as bytes)";
    }
    return strPort;
}

std::string DescribeKey() {
    HKEY hKey = nullptr;
    // An absent key and one that cannot be opened both end in the defaults, but the text keeps the
    // two apart.
    const LSTATUS lStatus = RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey);
    if (lStatus == ERROR_FILE_NOT_FOUND) {
        return std::string("no key HKEY_USERS\\") + kModuleSettingsKey + ": " + kDefaultsText;
    }
    if (lStatus != ERROR_SUCCESS) {
        return std::string("key HKEY_USERS\\") + kModuleSettingsKey + " cannot be opened (error " +
               std::to_string(lStatus) + "): " + kDefaultsText;
    }
    const std::string strText = "key found, " + DescribeAddress(hKey) + ", " + DescribePort(hKey);
    RegCloseKey(hKey);
    return strText;
}

} // namespace

#if defined(_WIN32)

std::string DescribeModuleSettings() {
    return "registry: " + DescribeKey();
}

#else

std::string DescribeModuleSettings() {
    const CRegistryFile file = LoadRegistryFile();
    if (file.eState == ERegistryFile::kUnset) {
        return std::string("no VELUNOR_REGISTRY set: ") + kDefaultsText;
    }
    std::string strText = "settings file " + file.strPath + ": ";
    // Without a parsed file there is no key to look up, so the file's state explains the defaults.
    if (file.eState != ERegistryFile::kParsed) {
        return strText + DescribeRegistryFileState(file) + ": " + kDefaultsText;
    }
    strText += DescribeKey();
    const std::vector<size_t>& skipped = file.contents.skippedLines;
    // Names at most five lines, so that a damaged file still gives one short line: with 7 skipped
    // it lists five and adds "and 2 more".
    for (size_t i = 0; i < skipped.size() && i < 5; ++i) {
        strText += (i == 0 ? "; unreadable lines skipped: " : ", ") + std::to_string(skipped[i]);
    }
    if (skipped.size() > 5) {
        strText += " and " + std::to_string(skipped.size() - 5) + " more";
    }
    return strText;
}

#endif

CRunSettings::~CRunSettings() {
    Restore();
}

namespace {

// The only two values a run gets; WriteModuleSettings replaces the whole key, so other stored
// values are out of force meanwhile.
std::vector<CSettingValue> RunValues(const std::string& strAddress, uint32_t dwPort) {
    return {CSettingValue::Text("Address", strAddress), CSettingValue::Dword("Port", dwPort)};
}

} // namespace

#if defined(_WIN32)

bool CRunSettings::Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError) {
    // A second Apply must note the stored settings, not those of the first, so the first is undone
    // before anything is read.
    Restore();
    m_earlier.clear();
    HKEY hKey = nullptr;
    m_bKeyExisted = RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS;
    if (m_bKeyExisted) {
        for (DWORD dwIndex = 0;; ++dwIndex) {
            char szName[256];
            // Both sizes are set again each round, since the call overwrites them with the lengths
            // it found.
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
                   " /v Port /t REG_DWORD /d " + std::to_string(dwPort) + " /f\n  " + strReg +
                   " /v Address /t REG_SZ /d " + strAddress + " /f\nand run without --port and --address.";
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
    // Cleared first, so a Restore by the caller makes the one in the destructor do nothing.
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
    // Copied into a string before setenv, which may invalidate the pointer from getenv. An empty
    // variable counts as set and comes back empty.
    m_strEarlierFile = pszEarlier != nullptr ? pszEarlier : "";
    m_strFile = szTemplate;
    // WriteModuleSettings finds its file through this variable, so it has to name the run's file
    // before the write.
    setenv("VELUNOR_REGISTRY", m_strFile.c_str(), 1);
    // Set before the write so that Restore, on a failure, removes the file and resets the
    // variable.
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
