// The POSIX half of RunModuleKey.h: a settings file of the run's own, named in VELUNOR_REGISTRY, while
// the stored one stays as it is.
#if !defined(_WIN32)

#include "tools/os/RunModuleKey.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kRunFolderPrefix[] = "velunor-run-";

// Removes a run's folder and its settings file, and nothing else: the path may come from a journal on
// disk. It must be the folder the run made (by device and inode, where the journal has them; journals
// of older versions do not), a real folder (no link to one) and the user's.
ELeftRunKey RemoveRunFolder(const CRunKeyUndo& undo) {
    const std::string& strFolder = undo.m_strRunFolder;
    const size_t nSlash = strFolder.rfind('/');
    const std::string strBase = nSlash == std::string::npos ? strFolder : strFolder.substr(nSlash + 1);
    if (strBase.compare(0, std::strlen(kRunFolderPrefix), kRunFolderPrefix) != 0) {
        return ELeftRunKey::kNotTheRuns;
    }
    const int iFd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0) {
        return errno == ENOENT ? ELeftRunKey::kNothingLeft : ELeftRunKey::kNotTheRuns;
    }
    struct stat status;
    const bool bTheRuns = fstat(iFd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
                          (!undo.m_bFolderKnown ||
                           (status.st_dev == undo.m_qwFolderDevice && status.st_ino == undo.m_qwFolderInode));
    if (bTheRuns) {
        unlinkat(iFd, kRunSettingsFileName, 0);
    }
    close(iFd);
    if (!bTheRuns) {
        return ELeftRunKey::kNotTheRuns;
    }
    return rmdir(strFolder.c_str()) == 0 ? ELeftRunKey::kFileRemoved : ELeftRunKey::kNotTheRuns;
}

} // namespace

bool CRunModuleKey::ChangesStoredSettings() {
    return false;
}

bool CRunModuleKey::Prepare(std::string& strError) {
    m_undo = CRunKeyUndo();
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
    m_undo.m_strRunFolder = strTemplate;
    m_undo.m_bFolderKnown = true;
    m_undo.m_qwFolderDevice = static_cast<uint64_t>(status.st_dev);
    m_undo.m_qwFolderInode = static_cast<uint64_t>(status.st_ino);
    return true;
}

bool CRunModuleKey::Put(const std::string& strAddress, uint32_t dwPort, std::string& strWhere,
                        std::string& strError) {
    const char* pszEarlier = std::getenv("VELUNOR_REGISTRY");
    m_bHadEarlierFile = pszEarlier != nullptr;
    m_strEarlierFile = pszEarlier != nullptr ? pszEarlier : "";
    const std::string strFile = RunSettingsFile(m_undo.m_strRunFolder);
    setenv("VELUNOR_REGISTRY", strFile.c_str(), 1);
    if (!WriteModuleSettings(Values(strAddress, dwPort))) {
        const int iError = errno;
        strError = "cannot write the settings file " + strFile + ": " + std::strerror(iError);
        return false;
    }
    strWhere = "settings file " + strFile + " made for this run (removed once the module has read it)";
    return true;
}

bool CRunModuleKey::Release() {
    RemoveRunFolder(m_undo);
    if (m_bHadEarlierFile) {
        setenv("VELUNOR_REGISTRY", m_strEarlierFile.c_str(), 1);
    } else {
        unsetenv("VELUNOR_REGISTRY");
    }
    return true; // the stored settings never changed
}

ELeftRunKey UndoLeftRunKey(const CRunKeyUndo& undo) {
    return undo.m_strRunFolder.empty() ? ELeftRunKey::kNothingLeft : RemoveRunFolder(undo);
}

#endif
