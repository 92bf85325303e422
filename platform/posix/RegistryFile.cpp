/*
 * Turns the path in VELUNOR_REGISTRY into parsed keys and values, or into a state that says why
 * there are none. LoadRegistryFile opens the path, checks type and size on the open descriptor,
 * reads through ReadBounded and hands the text to ParseRegFile; the first step that fails sets
 * eState and returns. Nothing is kept between calls, so each load sees the file as it is then.
 * DescribeRegistryFileState words the result from eState, iError, qwSize and the header line, so
 * those must be set together.
 */
#include "RegistryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every path out.
class CFileDescriptor {
public:
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // A copy would close the same number twice, and the second close could hit a descriptor that
    // another thread has just opened.
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Serves both open and read errors; a code not listed counts as a failed read.
ERegistryFile StateOfError(int iError) {
    switch (iError) {
    case ENOENT:
    case ENOTDIR:
        return ERegistryFile::kNotFound;
    case EISDIR:
        return ERegistryFile::kDirectory;
    case EACCES:
    case EPERM:
        return ERegistryFile::kUnreadable;
    default:
        return ERegistryFile::kReadFailed;
    }
}

// Reads at most nLimit + 1 bytes into text, whose room the caller has reserved; a file that has grown past
// the limit since it was measured shows as longer than nLimit. Plain descriptors: no stream that could
// throw on a read error.
bool ReadBounded(int fd, size_t nLimit, std::string& text, int& iError) {
    char abyChunk[16384];
    while (text.size() <= nLimit) {
        // The extra byte tells a full file from an oversized one. With a limit of 65536, four full
        // chunks leave nWanted at 1: end of file there means the file fits, while one more byte
        // makes 65537 and ends the loop.
        const size_t nWanted = std::min(sizeof(abyChunk), nLimit + 1 - text.size());
        const ssize_t nRead = read(fd, abyChunk, nWanted);
        if (nRead == 0) {
            return true;
        }
        if (nRead < 0) {
            // An interrupted read has delivered nothing, so trying again loses no bytes.
            if (errno == EINTR) {
                continue;
            }
            iError = errno;
            return false;
        }
        text.append(abyChunk, static_cast<size_t>(nRead));
    }
    return true;
}

} // namespace

CRegistryFile LoadRegistryFile() {
    CRegistryFile file;
    const char* const pszPath = std::getenv("VELUNOR_REGISTRY");
    if (pszPath == nullptr || *pszPath == '\0') {
        // eState is still kUnset here, its default.
        return file;
    }
    file.strPath = pszPath;
    // O_NONBLOCK so that a pipe put in the file's place cannot hold the caller at the open.
    const CFileDescriptor fd(open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        file.iError = errno;
        file.eState = StateOfError(file.iError);
        return file;
    }
    struct stat status;
    // Asks the descriptor, not the path, so the checks hold for the very file that is read even if
    // the path is replaced meanwhile.
    if (fstat(fd.Get(), &status) != 0) {
        file.iError = errno;
        file.eState = ERegistryFile::kReadFailed;
        return file;
    }
    if (S_ISDIR(status.st_mode)) {
        file.eState = ERegistryFile::kDirectory;
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.eState = ERegistryFile::kNotRegular;
        return file;
    }
    file.qwSize = static_cast<uint64_t>(status.st_size);
    // Exactly 65536 bytes still pass; 65537 do not.
    if (file.qwSize > kMaxRegistryFileBytes) {
        file.eState = ERegistryFile::kTooLarge;
        return file;
    }
    const size_t nLimit = static_cast<size_t>(kMaxRegistryFileBytes);
    std::string text;
    text.reserve(std::min(static_cast<size_t>(file.qwSize), nLimit) + 1);
    if (!ReadBounded(fd.Get(), nLimit, text, file.iError)) {
        file.eState = StateOfError(file.iError);
        return file;
    }
    if (text.size() > nLimit) {
        // It grew since it was measured: its size now, for the message.
        file.qwSize = fstat(fd.Get(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
        // If fstat failed or the file has shrunk again, the bytes already read still give a size
        // above the limit, so the message does not contradict itself.
        file.qwSize = std::max<uint64_t>(file.qwSize, text.size());
        file.eState = ERegistryFile::kTooLarge;
        return file;
    }
    file.contents = ParseRegFile(text);
    // No default case: a status added to the parser without a case here would leave eState at
    // kUnset.
    switch (file.contents.eStatus) {
    case ERegFileStatus::kEmpty:
        file.eState = ERegistryFile::kEmpty;
        break;
    case ERegFileStatus::kNoHeader:
        file.eState = ERegistryFile::kNoHeader;
        break;
    case ERegFileStatus::kParsed:
        file.eState = ERegistryFile::kParsed;
        break;
    }
    return file;
}

std::string DescribeRegistryFileState(const CRegistryFile& file) {
    // States set without a failed call leave iError at 0 and get no suffix.
    const std::string strError = file.iError != 0 ? std::string(" (") + std::strerror(file.iError) + ")" : "";
    switch (file.eState) {
    case ERegistryFile::kUnset:
        return "no VELUNOR_REGISTRY set";
    case ERegistryFile::kNotFound:
        return "not found";
    case ERegistryFile::kDirectory:
        return "is a directory";
    case ERegistryFile::kNotRegular:
        return "not a regular file";
    case ERegistryFile::kUnreadable:
        return "not readable" + strError;
    case ERegistryFile::kReadFailed:
        return "cannot be read" + strError;
    case ERegistryFile::kTooLarge:
        return std::to_string(file.qwSize) + " bytes, more than a settings file may hold (" +
               std::to_string(kMaxRegistryFileBytes) + "): not read";
    case ERegistryFile::kEmpty:
        return "empty";
    case ERegistryFile::kNoHeader:
        return "not REGEDIT4 (line " + std::to_string(file.contents.nHeaderLine) + ")";
    case ERegistryFile::kParsed:
        break;
    }
    return "read";
}
