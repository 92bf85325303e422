/*
 * Puts a run's own Address and Port where the module will read them, and takes them away again.
 * Apply saves the earlier state, leaves a journal on disk, sets m_bApplied and writes; Release
 * undoes this once, by call or destructor. On Windows the registry key itself is changed, on POSIX
 * only VELUNOR_REGISTRY is pointed at a file in a new folder. RecoverKilledRunSettings goes
 * through the journals of runs that never reached the end of Release, and cleans up after them.
 */
#include "platform/host/RunSettings.h"
#include "platform/Platform.h"
#include "platform/host/SettingsJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

CRunSettings::~CRunSettings() {
    Release();
}

namespace {

std::vector<CSettingValue> RunValues(const std::string& strAddress, uint32_t dwPort) {
    return {CSettingValue::Text(VELUNOR_SETTING_ADDRESS, strAddress),
            CSettingValue::Dword(VELUNOR_SETTING_PORT, dwPort)};
}

} // namespace

#if defined(_WIN32)

namespace {

// Shared by Release and the recovery, so both undo a run alike. A key that was absent is removed,
// not written empty.
void PutBack(bool bKeyExisted, const std::vector<CSettingValue>& earlier) {
    if (bKeyExisted) {
        WriteModuleSettings(earlier);
    } else {
        RemoveModuleSettings();
    }
}

std::string ValuesText(bool bKeyExisted, const std::vector<CSettingValue>& earlier) {
    if (!bKeyExisted) {
        return "the key removed, as there was none before";
    }
    std::string strText = "the key's earlier values written back:";
    for (const CSettingValue& value : earlier) {
        strText += " " + value.strName;
        // Registry numbers are stored lowest byte first: 1c 0c 00 00 reads 0x0C1C, so "Port=3100".
        // Values of other types or sizes are listed by name alone.
        if (value.dwType == REG_DWORD && value.bytes.size() == 4) {
            uint32_t dwValue = 0;
            for (size_t i = 0; i < 4; ++i) {
                dwValue |= static_cast<uint32_t>(value.bytes[i]) << (8 * i);
            }
            strText += "=" + std::to_string(dwValue);
        } else if (value.dwType == REG_SZ) {
            // Cut at the first zero, which is part of the stored text value.
            strText +=
                "=" + std::string(value.bytes.begin(), std::find(value.bytes.begin(), value.bytes.end(), 0));
        }
    }
    return strText;
}

} // namespace

bool CRunSettings::Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError) {
    // An earlier Apply is undone first, or its values would be saved as the ones to put back.
    Release();
    m_earlier.clear();
    HKEY hKey = nullptr;
    m_bKeyExisted = RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS;
    if (m_bKeyExisted) {
        for (DWORD dwIndex = 0;; ++dwIndex) {
            char szName[256];
            // Both sizes are inputs and outputs of RegEnumValueA, so each round sets them afresh.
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
    // Written before the key changes: a run killed while the key holds its values leaves the way back.
    CSettingsJournal journal;
    journal.m_bKeyExisted = m_bKeyExisted;
    journal.m_earlier = m_earlier;
    std::string strJournalError;
    if (!WriteSettingsJournal(journal, strJournalError)) {
        strError = "cannot keep a journal of the settings before changing them (" + strJournalError +
                   "): the stored settings are left as they are";
        return false;
    }
    // Set before the write, because WriteModuleSettings deletes the key first and may fail midway;
    // Release then puts the saved values back and drops the journal.
    m_bApplied = true;
    if (!WriteModuleSettings(RunValues(strAddress, dwPort))) {
        Release();
        const std::string strReg = std::string("reg add \"HKU\\") + kModuleSettingsKey + "\"";
        strError = "cannot write the module's settings to " + strKey +
                   " (it needs an administrator). Set them once, as administrator, with:\n  " + strReg +
                   " /v " VELUNOR_SETTING_PORT " /t REG_DWORD /d " + std::to_string(dwPort) + " /f\n  " +
                   strReg + " /v " VELUNOR_SETTING_ADDRESS " /t REG_SZ /d " + strAddress +
                   " /f\nand run without --port and --address.";
        return false;
    }
    m_strWhere = "registry key " + strKey +
                 " written for this run (the earlier values are put back once the module has read it)";
    return true;
}

void CRunSettings::Release() {
    if (!m_bApplied) {
        return;
    }
    m_bApplied = false;
    PutBack(m_bKeyExisted, m_earlier);
    // The journal goes last: a kill before this line still lets a later run put the values back.
    RemoveSettingsJournal();
}

std::vector<std::string> RecoverKilledRunSettings() {
    std::vector<std::string> lines;
    for (const auto& orphan : OrphanedSettingsJournals()) {
        const CSettingsJournal& journal = orphan.second;
        PutBack(journal.m_bKeyExisted, journal.m_earlier);
        // Removed only after the values are written back, so an interrupted recovery can be
        // repeated.
        std::remove(orphan.first.c_str());
        lines.push_back(
            "restored the module's settings that an earlier run (process " + std::to_string(journal.m_dwPid) +
            ") left changed when it was killed: " + ValuesText(journal.m_bKeyExisted, journal.m_earlier));
    }
    return lines;
}

#else

namespace {

const char kRunFolderPrefix[] = "velunor-run-";
const char kRunFileName[] = "settings.reg";

// Removes the run's file and folder, and nothing else: the path comes from a journal on disk.
bool RemoveRunFolder(const std::string& strFolder) {
    // /tmp/velunor-run-Ab12Cd is accepted, as its last part begins with the prefix; /home/data is
    // refused, and so is a path ending in a slash, whose last part is empty.
    const size_t nSlash = strFolder.rfind('/');
    const std::string strBase = nSlash == std::string::npos ? strFolder : strFolder.substr(nSlash + 1);
    if (strBase.compare(0, std::strlen(kRunFolderPrefix), kRunFolderPrefix) != 0) {
        return false;
    }
    // rmdir takes only an empty folder, so the file goes first; any other content makes it fail
    // and gives false.
    std::remove((strFolder + "/" + kRunFileName).c_str());
    return rmdir(strFolder.c_str()) == 0;
}

} // namespace

bool CRunSettings::Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError) {
    Release();
    // An unset, empty or relative TMPDIR gives /tmp. The path is kept in the journal for another
    // process, where a relative one could mean a different folder.
    const char* pszTemp = std::getenv("TMPDIR");
    std::string strTemplate = std::string(pszTemp != nullptr && *pszTemp == '/' ? pszTemp : "/tmp") + "/" +
                              kRunFolderPrefix + "XXXXXX";
    // A private folder (mode 0700): nobody else can put a file of theirs in the run's place.
    if (mkdtemp(&strTemplate[0]) == nullptr) {
        const int iError = errno;
        strError =
            "cannot make a folder for this run's settings (" + strTemplate + "): " + std::strerror(iError);
        return false;
    }
    // mkdtemp has put the real name over the X's.
    m_strFolder = strTemplate;
    // A run killed before it removes the folder leaves the journal, and the next run removes both.
    CSettingsJournal journal;
    journal.m_strRunFolder = m_strFolder;
    std::string strJournalError;
    static_cast<void>(WriteSettingsJournal(journal, strJournalError)); // nothing stored changes here
    const char* pszEarlier = std::getenv("VELUNOR_REGISTRY");
    // Set but empty differs from unset, and Release brings back either. The text is copied before
    // setenv can invalidate getenv's pointer.
    m_bHadEarlierFile = pszEarlier != nullptr;
    m_strEarlierFile = pszEarlier != nullptr ? pszEarlier : "";
    const std::string strFile = m_strFolder + "/" + kRunFileName;
    // Comes before the write, since WriteModuleSettings takes its path from this variable.
    setenv("VELUNOR_REGISTRY", strFile.c_str(), 1);
    m_bApplied = true;
    if (!WriteModuleSettings(RunValues(strAddress, dwPort))) {
        // Kept before Release, whose calls can change errno.
        const int iError = errno;
        Release();
        strError = "cannot write the settings file " + strFile + ": " + std::strerror(iError);
        return false;
    }
    m_strWhere = "settings file " + strFile + " made for this run (removed once the module has read it)";
    return true;
}

void CRunSettings::Release() {
    if (!m_bApplied) {
        return;
    }
    m_bApplied = false;
    // Folder before journal: if the run is killed between the two, the journal still names what is
    // left.
    RemoveRunFolder(m_strFolder);
    RemoveSettingsJournal();
    if (m_bHadEarlierFile) {
        setenv("VELUNOR_REGISTRY", m_strEarlierFile.c_str(), 1);
    } else {
        unsetenv("VELUNOR_REGISTRY");
    }
}

std::vector<std::string> RecoverKilledRunSettings() {
    std::vector<std::string> lines;
    for (const auto& orphan : OrphanedSettingsJournals()) {
        const CSettingsJournal& journal = orphan.second;
        // Reports only a folder that was really removed; the journal file is removed in either
        // case.
        if (!journal.m_strRunFolder.empty() && RemoveRunFolder(journal.m_strRunFolder)) {
            lines.push_back("removed the settings file that an earlier run (process " +
                            std::to_string(journal.m_dwPid) +
                            ") left behind when it was killed: " + journal.m_strRunFolder + "/" +
                            kRunFileName + " (the stored settings were never changed)");
        }
        std::remove(orphan.first.c_str());
    }
    return lines;
}

#endif
