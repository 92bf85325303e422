#include "tests/helpers/OpenHandles.h"
#include "platform/Platform.h"

#if !defined(_WIN32)
#include <dirent.h>
#endif

bool CountOpenHandles(std::size_t& nCount) {
#if defined(_WIN32)
    DWORD dwCount = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &dwCount) || dwCount == 0) {
        return false;
    }
    nCount = dwCount;
    return true;
#else
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) {
        return false;
    }
    std::size_t nEntries = 0;
    while (const dirent* pEntry = readdir(pDir)) {
        nEntries += pEntry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(pDir);
    nCount = nEntries - 1; // the listing's own descriptor
    return true;
#endif
}
