#include "tools/os/FileLock.h"
#include "tools/os/SystemMessage.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include "platform/Platform.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

namespace {

// Windows byte-range locks are mandatory: the lock sits far past any real end of file, so that readers
// of the file's bytes are never refused.
const DWORD kLockOffsetHigh = 0x40000000u;

} // namespace

CFileLock::CFileLock() : m_hFile(INVALID_HANDLE_VALUE) {}

void CFileLock::Release() {
    if (m_hFile != INVALID_HANDLE_VALUE) {
        OVERLAPPED overlapped;
        std::memset(&overlapped, 0, sizeof(overlapped));
        overlapped.OffsetHigh = kLockOffsetHigh;
        UnlockFileEx(m_hFile, 0, 1, 0, &overlapped);
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}

CFileLock::EResult CFileLock::TryLock(const std::string& strPath, std::string& strError) {
    Release();
    HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        strError = SystemMessage(GetLastError());
        return kFailed;
    }
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0, sizeof(overlapped));
    overlapped.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        const DWORD dwError = GetLastError();
        CloseHandle(hFile);
        if (dwError == ERROR_LOCK_VIOLATION || dwError == ERROR_IO_PENDING) {
            return kInUse;
        }
        strError = SystemMessage(dwError);
        return kFailed;
    }
    m_hFile = hFile;
    return kLocked;
}

#else

CFileLock::CFileLock() : m_iFd(-1) {}

void CFileLock::Release() {
    if (m_iFd >= 0) {
        close(m_iFd); // releases the lock
        m_iFd = -1;
    }
}

CFileLock::EResult CFileLock::TryLock(const std::string& strPath, std::string& strError) {
    Release();
    const int iFd = open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (iFd < 0) {
        strError = std::strerror(errno);
        return kFailed;
    }
    if (flock(iFd, LOCK_EX | LOCK_NB) != 0) {
        const int iError = errno;
        close(iFd);
        if (iError == EWOULDBLOCK) {
            return kInUse;
        }
        strError = std::strerror(iError);
        return kFailed;
    }
    m_iFd = iFd;
    return kLocked;
}

#endif

CFileLock::~CFileLock() {
    Release();
}
