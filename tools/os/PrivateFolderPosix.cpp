// The POSIX half of CPrivateFolder.
#if !defined(_WIN32)

#include "tools/os/PrivateFolder.h"
#include "tools/os/SystemRandom.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string KindOf(mode_t mode) {
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return S_ISSOCK(mode) ? "a socket" : "not a regular file";
}

std::string ModeText(mode_t mode) {
    char szMode[8];
    std::snprintf(szMode, sizeof(szMode), "%04o", static_cast<unsigned>(mode & 07777));
    return szMode;
}

// A group that is the user's alone: Debian gives each user one of their own name, and with it a umask of
// 002, so the user's own folders are group-writable and let nobody else in.
bool IsUsersOwnGroup(gid_t gid) {
    std::vector<char> userBuffer(16384), groupBuffer(16384);
    passwd user;
    group found;
    passwd* pUser = nullptr;
    group* pGroup = nullptr;
    if (gid != getegid() || getpwuid_r(geteuid(), &user, userBuffer.data(), userBuffer.size(), &pUser) != 0 ||
        pUser == nullptr || getgrgid_r(gid, &found, groupBuffer.data(), groupBuffer.size(), &pGroup) != 0 ||
        pGroup == nullptr || std::strcmp(found.gr_name, user.pw_name) != 0) {
        return false;
    }
    for (char** ppszMember = found.gr_mem; ppszMember != nullptr && *ppszMember != nullptr; ++ppszMember) {
        if (std::strcmp(*ppszMember, user.pw_name) != 0) {
            return false;
        }
    }
    return true;
}

bool WriteAll(int iFd, const std::string& strText) {
    size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t nWritten = write(iFd, strText.data() + nDone, strText.size() - nDone);
        if (nWritten < 0 && errno == EINTR) {
            continue;
        }
        if (nWritten <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(nWritten);
    }
    return true;
}

} // namespace

CPrivateFolder::CPrivateFolder() : m_iFd(-1) {}

void CPrivateFolder::Close() {
    if (m_iFd >= 0) {
        close(m_iFd);
        m_iFd = -1;
    }
}

CPrivateFolder::EOpen CPrivateFolder::Open(const std::string& strPath, bool bCreate, std::string& strError) {
    Close();
    m_strPath = strPath;
    if (bCreate) {
        MakeParents(strPath);
        if (mkdir(strPath.c_str(), 0700) != 0 && errno != EEXIST) {
            strError = "cannot make the folder " + strPath + ": " + std::strerror(errno);
            return kFailed;
        }
    }
    // A link to the folder is followed: what counts is whose the folder it reaches is, and from here on
    // every call goes through this descriptor.
    m_iFd = open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_iFd < 0) {
        const int iError = errno;
        strError = "cannot open the folder " + strPath + ": " + std::strerror(iError);
        return iError == ENOENT ? kMissing : kFailed;
    }
    struct stat status;
    if (fstat(m_iFd, &status) != 0) {
        strError = "cannot look at the folder " + strPath + ": " + std::strerror(errno);
        Close();
        return kFailed;
    }
    std::string strWhy;
    if (status.st_uid != geteuid()) {
        strWhy = "it is not yours (its owner is user " + std::to_string(status.st_uid) + ")";
    } else if ((status.st_mode & S_IWOTH) != 0 ||
               ((status.st_mode & S_IWGRP) != 0 && !IsUsersOwnGroup(status.st_gid))) {
        strWhy = "others may write to it (mode " + ModeText(status.st_mode) + ")";
    }
    if (!strWhy.empty()) {
        strError = "the folder " + strPath + " is not safe to use: " + strWhy;
        Close();
        return kUnsafe;
    }
    return kOpen;
}

std::vector<std::string> CPrivateFolder::Names() const {
    std::vector<std::string> names;
    // A descriptor of its own, read from the start.
    const int iFd = m_iFd >= 0 ? openat(m_iFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* pDir = iFd >= 0 ? fdopendir(iFd) : nullptr;
    if (pDir == nullptr) {
        if (iFd >= 0) {
            close(iFd);
        }
        return names;
    }
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..") {
            names.push_back(strName);
        }
    }
    closedir(pDir);
    return names;
}

bool CPrivateFolder::ReadSmallFile(const std::string& strName, size_t nMaxBytes, std::string& strText,
                                   std::string& strError) const {
    strText.clear();
    struct stat before;
    if (m_iFd < 0 || !IsPlainName(strName)) {
        strError = "not a file of the folder";
        return false;
    }
    if (fstatat(m_iFd, strName.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        strError = std::strerror(errno);
        return false;
    }
    // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device may act.
    if (!S_ISREG(before.st_mode)) {
        strError = KindOf(before.st_mode) + ", not a regular file";
        return false;
    }
    const int iFd = openat(m_iFd, strName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (iFd < 0) {
        strError = std::strerror(errno);
        return false;
    }
    struct stat opened;
    bool bOk = fstat(iFd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == before.st_dev &&
               opened.st_ino == before.st_ino;
    if (!bOk) {
        strError = "replaced while it was opened";
    }
    std::vector<char> buffer(nMaxBytes + 1);
    size_t nDone = 0;
    while (bOk && nDone < buffer.size()) {
        const ssize_t nRead = read(iFd, buffer.data() + nDone, buffer.size() - nDone);
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead < 0) {
            strError = std::strerror(errno);
            bOk = false;
        } else if (nRead == 0) {
            break;
        }
        nDone += nRead > 0 ? static_cast<size_t>(nRead) : 0;
    }
    close(iFd);
    if (bOk && nDone > nMaxBytes) {
        strError = "larger than " + std::to_string(nMaxBytes) + " bytes";
        bOk = false;
    }
    if (bOk) {
        strText.assign(buffer.data(), nDone);
    }
    return bOk;
}

bool CPrivateFolder::WriteNewFile(const std::string& strName, const std::string& strText,
                                  std::string& strError) const {
    const std::string strRandom = SystemRandomHex(8);
    if (m_iFd < 0 || !IsPlainName(strName) || strRandom.empty()) {
        strError = strRandom.empty() ? "the system gives no random bytes for a file name" : "no folder";
        return false;
    }
    const std::string strNew = NewFileName(strName, strRandom);
    // O_EXCL and O_NOFOLLOW: a file or a link that is there already is never written through.
    const int iFd = openat(m_iFd, strNew.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (iFd < 0) {
        strError = "cannot create " + m_strPath + "/" + strNew + ": " + std::strerror(errno);
        return false;
    }
    const bool bWritten = WriteAll(iFd, strText) && fsync(iFd) == 0;
    const int iError = errno;
    const bool bClosed = close(iFd) == 0;
    if (!bWritten || !bClosed) {
        strError =
            "cannot write " + m_strPath + "/" + strNew + ": " + std::strerror(bWritten ? errno : iError);
        unlinkat(m_iFd, strNew.c_str(), 0);
        return false;
    }
    if (renameat(m_iFd, strNew.c_str(), m_iFd, strName.c_str()) != 0) {
        strError = "cannot write " + m_strPath + "/" + strName + ": " + std::strerror(errno);
        unlinkat(m_iFd, strNew.c_str(), 0);
        return false;
    }
    fsync(m_iFd); // the rename itself, on the disk
    return true;
}

bool CPrivateFolder::Remove(const std::string& strName) const {
    return m_iFd >= 0 && IsPlainName(strName) && unlinkat(m_iFd, strName.c_str(), 0) == 0;
}

#endif
