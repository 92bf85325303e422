#include "tools/settings/RunSettings.h"
#include "platform/Platform.h"
#include "tools/settings/SettingsJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

CRunSettings::~CRunSettings() {
    Release();
}

std::vector<std::string> RecoverKilledRunSettings() {
    return RecoverKilledRunSettings(ThisRun());
}

namespace {

std::vector<CSettingValue> RunValues(const std::string& strAddress, uint32_t dwPort) {
    return {CSettingValue::Text(VELUNOR_SETTING_ADDRESS, strAddress),
            CSettingValue::Dword(VELUNOR_SETTING_PORT, dwPort)};
}

std::string EarlierRun(const CSettingsJournal& journal) {
    return "an earlier run (process " + std::to_string(journal.m_run.m_dwPid) + ")";
}

} // namespace

#if defined(_WIN32)

namespace {

bool PutBack(bool bKeyExisted, const std::vector<CSettingValue>& earlier) {
    return bKeyExisted ? WriteModuleSettings(earlier) : RemoveModuleSettings();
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

std::string ValuesText(bool bKeyExisted, const std::vector<CSettingValue>& earlier) {
    if (!bKeyExisted) {
        return "the key removed, as there was none before";
    }
    std::string strText = "the key's earlier values written back:";
    for (const CSettingValue& value : earlier) {
        strText += " " + value.strName;
        if (value.dwType == REG_DWORD && value.bytes.size() == 4) {
            uint32_t dwValue = 0;
            for (size_t i = 0; i < 4; ++i) {
                dwValue |= static_cast<uint32_t>(value.bytes[i]) << (8 * i);
            }
            strText += "=" + std::to_string(dwValue);
        } else if (value.dwType == REG_SZ) {
            strText +=
                "=" + std::string(value.bytes.begin(), std::find(value.bytes.begin(), value.bytes.end(), 0));
        }
    }
    return strText;
}

} // namespace

bool CRunSettings::Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError) {
    Release();
    const std::string strKey = std::string("HKEY_USERS\\") + kModuleSettingsKey;
    if (!ReadKey(m_bKeyExisted, m_earlier)) {
        strError = "cannot read the module's settings in " + strKey +
                   " whole to put them back afterwards: the stored settings are left as they are";
        return false;
    }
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
    // Kept when the key cannot be put back: the next run tries again.
    if (PutBack(m_bKeyExisted, m_earlier)) {
        RemoveSettingsJournal();
    }
}

std::vector<std::string> RecoverKilledRunSettings(const CRunIdentity& self) {
    CLeftJournals left = FindLeftSettingsJournals(self);
    std::vector<std::string> lines = left.m_notes;
    for (const auto& named : left.m_journals) {
        const CSettingsJournal& journal = named.second;
        if (!PutBack(journal.m_bKeyExisted, journal.m_earlier)) {
            lines.push_back("cannot restore the module's settings that " + EarlierRun(journal) +
                            " left changed when it was killed (it needs an administrator): its journal " +
                            named.first + " is kept for the next run");
            continue;
        }
        RemoveLeftSettingsJournal(named.first);
        lines.push_back(
            "restored the module's settings that " + EarlierRun(journal) +
            " left changed when it was killed: " + ValuesText(journal.m_bKeyExisted, journal.m_earlier));
    }
    return lines;
}

#else

namespace {

const char kRunFolderPrefix[] = "velunor-run-";
const char kRunFileName[] = "settings.reg";

enum ERemoved { kRemoved, kGone, kNotTheRuns };

// Removes a run's folder and its settings file, and nothing else: the path may come from a journal on
// disk. It must be the folder the run made (by device and inode, where the journal has them; journals
// of older versions do not), a real folder (no link to one) and the user's.
ERemoved RemoveRunFolder(const std::string& strFolder, bool bKnown, uint64_t qwDevice, uint64_t qwInode) {
    const size_t nSlash = strFolder.rfind('/');
    const std::string strBase = nSlash == std::string::npos ? strFolder : strFolder.substr(nSlash + 1);
    if (strBase.compare(0, std::strlen(kRunFolderPrefix), kRunFolderPrefix) != 0) {
        return kNotTheRuns;
    }
    const int iFd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0) {
        return errno == ENOENT ? kGone : kNotTheRuns;
    }
    struct stat status;
    const bool bTheRuns = fstat(iFd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
                          (!bKnown || (status.st_dev == qwDevice && status.st_ino == qwInode));
    if (bTheRuns) {
        unlinkat(iFd, kRunFileName, 0);
    }
    close(iFd);
    if (!bTheRuns) {
        return kNotTheRuns;
    }
    return rmdir(strFolder.c_str()) == 0 ? kRemoved : kNotTheRuns;
}

} // namespace

bool CRunSettings::Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError) {
    Release();
    const char* pszTemp = std::getenv("TMPDIR");
    std::string strTemplate = std::string(pszTemp != nullptr && *pszTemp == '/' ? pszTemp : "/tmp") + "/" +
                              kRunFolderPrefix + "XXXXXX";
    // A private folder (mode 0700): nobody else can put a file of theirs in the run's place.
    struct stat status;
    if (mkdtemp(&strTemplate[0]) == nullptr || lstat(strTemplate.c_str(), &status) != 0) {
        const int iError = errno;
        strError =
            "cannot make a folder for this run's settings (" + strTemplate + "): " + std::strerror(iError);
        return false;
    }
    m_strFolder = strTemplate;
    m_qwFolderDevice = static_cast<uint64_t>(status.st_dev);
    m_qwFolderInode = static_cast<uint64_t>(status.st_ino);
    // A run killed before it removes the folder leaves the journal, and the next run removes both. Without
    // a journal (no folder of the user's own for it) the run goes on: nothing stored changes here.
    CSettingsJournal journal;
    journal.m_strRunFolder = m_strFolder;
    journal.m_bFolderKnown = true;
    journal.m_qwFolderDevice = m_qwFolderDevice;
    journal.m_qwFolderInode = m_qwFolderInode;
    std::string strJournalError;
    static_cast<void>(WriteSettingsJournal(journal, strJournalError));
    const char* pszEarlier = std::getenv("VELUNOR_REGISTRY");
    m_bHadEarlierFile = pszEarlier != nullptr;
    m_strEarlierFile = pszEarlier != nullptr ? pszEarlier : "";
    const std::string strFile = m_strFolder + "/" + kRunFileName;
    setenv("VELUNOR_REGISTRY", strFile.c_str(), 1);
    m_bApplied = true;
    if (!WriteModuleSettings(RunValues(strAddress, dwPort))) {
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
    RemoveRunFolder(m_strFolder, true, m_qwFolderDevice, m_qwFolderInode);
    RemoveSettingsJournal();
    if (m_bHadEarlierFile) {
        setenv("VELUNOR_REGISTRY", m_strEarlierFile.c_str(), 1);
    } else {
        unsetenv("VELUNOR_REGISTRY");
    }
}

std::vector<std::string> RecoverKilledRunSettings(const CRunIdentity& self) {
    CLeftJournals left = FindLeftSettingsJournals(self);
    std::vector<std::string> lines = left.m_notes;
    for (const auto& named : left.m_journals) {
        const CSettingsJournal& journal = named.second;
        const std::string strFile = journal.m_strRunFolder + "/" + kRunFileName;
        switch (journal.m_strRunFolder.empty()
                    ? kGone
                    : RemoveRunFolder(journal.m_strRunFolder, journal.m_bFolderKnown,
                                      journal.m_qwFolderDevice, journal.m_qwFolderInode)) {
        case kRemoved:
            lines.push_back("removed the settings file that " + EarlierRun(journal) +
                            " left behind when it was killed: " + strFile +
                            " (the stored settings were never changed)");
            break;
        case kNotTheRuns:
            lines.push_back("the journal of " + EarlierRun(journal) + " names " + journal.m_strRunFolder +
                            ", which is not the folder that run made: it is left as it is");
            break;
        case kGone:
            break;
        }
        RemoveLeftSettingsJournal(named.first);
    }
    return lines;
}

#endif
