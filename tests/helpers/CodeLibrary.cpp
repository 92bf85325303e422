/*
 * Asks the platform's loader which loaded module contains an address and passes back that module's
 * base and path; both outputs stay untouched when the lookup fails.
 */
#include "tests/helpers/CodeLibrary.h"
#include "platform/Platform.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

bool FindCodeLibrary(const void* pCode, const void*& pBase, const char*& pszFile) {
#if defined(_WIN32)
    HMODULE hModule = nullptr;
    // UNCHANGED_REFCOUNT leaves the module's reference count as it was, so there is no handle to
    // free afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(pCode), &hModule)) {
        return false;
    }
    static thread_local char szFile[MAX_PATH];
    if (GetModuleFileNameA(hModule, szFile, sizeof(szFile)) == 0) {
        szFile[0] = '\0';
    }
    pBase = reinterpret_cast<const void*>(hModule);
    pszFile = szFile;
    return true;
#else
    Dl_info info;
    if (dladdr(pCode, &info) == 0) {
        return false;
    }
    pBase = info.dli_fbase;
    pszFile = info.dli_fname != nullptr ? info.dli_fname : "";
    return true;
#endif
}
