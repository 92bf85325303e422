#include "tools/velunor-host/SaveTarget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

std::string SaveTargetProblem(const std::string& strPath) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(strPath, error);
    if (error && status.type() != std::filesystem::file_type::not_found) {
        return "cannot be examined: " + error.message();
    }
    if (status.type() == std::filesystem::file_type::directory) {
        return "is a directory, not a record file";
    }
    if (std::filesystem::exists(status) && status.type() != std::filesystem::file_type::regular) {
        // A device or a pipe cannot be checked for a torn tail nor read back.
        return "is not a regular file (a device or a pipe), so it cannot hold a record file";
    }
    const bool bExisted = std::filesystem::exists(status);
    errno = 0;
    std::FILE* pFile = std::fopen(strPath.c_str(), "ab");
    if (pFile == nullptr) {
        const int iError = errno;
        return std::string("cannot be opened for writing: ") +
               (iError != 0 ? std::strerror(iError) : "unknown reason");
    }
    std::fclose(pFile);
    if (!bExisted) {
        std::remove(strPath.c_str()); // made here only to ask; the saver makes it again
    }
    return std::string();
}
