#include "tools/os/FileIdentity.h"
#include "tools/os/SystemMessage.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include "platform/Platform.h"
#else
#include <sys/stat.h>
#endif

#if defined(_WIN32)

bool IdentifyFile(const std::string& strPath, CFileIdentity& identity, std::string& strError) {
    // Attributes only: a handle that asks for no reading, writing or deleting conflicts with no other
    // program's sharing mode.
    HANDLE hFile = CreateFileA(strPath.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        strError = SystemMessage(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool bKnown = GetFileInformationByHandle(hFile, &info) != 0;
    if (!bKnown) {
        strError = SystemMessage(GetLastError());
    }
    CloseHandle(hFile);
    if (bKnown) {
        identity.m_qwDevice = info.dwVolumeSerialNumber;
        identity.m_qwNumber = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        identity.m_qwSize = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    }
    return bKnown;
}

#else

bool IdentifyFile(const std::string& strPath, CFileIdentity& identity, std::string& strError) {
    struct stat status;
    if (stat(strPath.c_str(), &status) != 0) {
        strError = std::strerror(errno);
        return false;
    }
    identity.m_qwDevice = static_cast<uint64_t>(status.st_dev);
    identity.m_qwNumber = static_cast<uint64_t>(status.st_ino);
    identity.m_qwSize = static_cast<uint64_t>(status.st_size);
    return true;
}

#endif
