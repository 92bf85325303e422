// An advisory lock on a file for one writer at a time (flock on Linux, LockFileEx under Windows), held
// as long as the object lives. Readers are never locked out.
#pragma once

#include <string>

class CFileLock {
public:
    CFileLock();
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    enum EResult { kLocked, kInUse, kFailed };
    // Takes the lock without waiting, creating the file when it does not exist. kInUse when another
    // holder has it; kFailed, with the system's reason in strError, when the file cannot be opened.
    EResult TryLock(const std::string& strPath, std::string& strError);

private:
    void Release();

#if defined(_WIN32)
    void* m_hFile;
#else
    int m_iFd;
#endif
};
