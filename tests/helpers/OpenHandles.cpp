#include "tests/helpers/OpenHandles.h"
#include "platform/Platform.h"

#if defined(_WIN32)
#include <algorithm>
#include <vector>
#else
#include <dirent.h>
#endif

#if defined(_WIN32)

namespace {

// The system's list of every process's handles (SystemHandleInformation), for a system whose
// GetProcessHandleCount does not tell (Wine).
struct CHandleEntry {
    ULONG m_dwOwnerPid;
    BYTE m_byObjectType;
    BYTE m_byFlags;
    USHORT m_wHandle;
    PVOID m_pObject;
    ULONG m_dwAccess;
};
struct CHandleList {
    ULONG m_dwCount;
    CHandleEntry m_entries[1];
};
typedef LONG(WINAPI* QuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);
const ULONG kSystemHandleInformation = 16;
const LONG kLengthMismatch = static_cast<LONG>(0xC0000004);

bool CountListedHandles(std::size_t& nCount) {
    const QuerySystemInformation pfnQuery = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (pfnQuery == nullptr) {
        return false;
    }
    std::vector<unsigned char> buffer(64 * 1024);
    LONG lStatus = kLengthMismatch;
    for (int iTry = 0; iTry < 8 && lStatus == kLengthMismatch; ++iTry) {
        ULONG dwNeeded = 0;
        lStatus =
            pfnQuery(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &dwNeeded);
        if (lStatus == kLengthMismatch) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, dwNeeded + 4096));
        }
    }
    if (lStatus != 0) {
        return false;
    }
    const CHandleList* pList = reinterpret_cast<const CHandleList*>(buffer.data());
    const DWORD dwSelf = GetCurrentProcessId();
    nCount = 0;
    for (ULONG i = 0; i < pList->m_dwCount; ++i) {
        nCount += pList->m_entries[i].m_dwOwnerPid == dwSelf ? 1 : 0;
    }
    return nCount != 0;
}

} // namespace

bool CountOpenHandles(std::size_t& nCount) {
    DWORD dwCount = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &dwCount) && dwCount != 0) {
        nCount = dwCount;
        return true;
    }
    return CountListedHandles(nCount);
}

#else

bool CountOpenHandles(std::size_t& nCount) {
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
}

#endif
