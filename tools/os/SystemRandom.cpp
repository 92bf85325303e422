#include "tools/os/SystemRandom.h"
#include "platform/Platform.h"

#include <cerrno>
#include <vector>

#if defined(_WIN32)
#include <bcrypt.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

bool SystemRandomBytes(unsigned char* pbyData, size_t nCount) {
    return BCryptGenRandom(nullptr, pbyData, static_cast<ULONG>(nCount), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >=
           0;
}

#else

namespace {

// Where getrandom is missing (an old kernel) or refused (a sandbox's filter).
bool ReadUrandom(unsigned char* pbyData, size_t nCount) {
    const int iFd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (iFd < 0) {
        return false;
    }
    size_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t nRead = read(iFd, pbyData + nDone, nCount - nDone);
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead <= 0) {
            break;
        }
        nDone += static_cast<size_t>(nRead);
    }
    close(iFd);
    return nDone == nCount;
}

} // namespace

bool SystemRandomBytes(unsigned char* pbyData, size_t nCount) {
    size_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t nGot = getrandom(pbyData + nDone, nCount - nDone, 0);
        if (nGot < 0 && errno == EINTR) {
            continue;
        }
        if (nGot <= 0) {
            return ReadUrandom(pbyData, nCount);
        }
        nDone += static_cast<size_t>(nGot);
    }
    return true;
}

#endif

std::string SystemRandomHex(size_t nBytes) {
    std::vector<unsigned char> bytes(nBytes);
    if (!SystemRandomBytes(bytes.data(), bytes.size())) {
        return std::string();
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (const unsigned char byValue : bytes) {
        strHex += kDigits[byValue >> 4];
        strHex += kDigits[byValue & 0x0F];
    }
    return strHex;
}
