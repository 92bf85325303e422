/*
 * Walks the import directory of the running executable in memory and overwrites one slot of its
 * address table, so later calls through that slot reach the replacement. Imports of other loaded
 * modules keep their targets. Builds for other platforms return false and leave the outputs alone.
 */
#include "tests/helpers/ImportHook.h"
#include "platform/Platform.h"

#if defined(_WIN32)
#include <cstring>

namespace {

// Library names are compared without regard to case, as Windows treats module names; function
// names below must match exactly.
bool SameName(const char* pszA, const char* pszB) {
    return _stricmp(pszA, pszB) == 0;
}

} // namespace

bool ReplaceImportedFunction(const char* pszLibrary, const char* pszFunction, void* pfnReplacement,
                             void** ppfnPrevious) {
    BYTE* pbyBase = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pbyBase);
    const IMAGE_NT_HEADERS* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pbyBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return false;
    }
    for (const IMAGE_IMPORT_DESCRIPTOR* pDescriptor =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pbyBase + imports.VirtualAddress);
         pDescriptor->Name != 0; ++pDescriptor) {
        if (!SameName(reinterpret_cast<const char*>(pbyBase + pDescriptor->Name), pszLibrary)) {
            continue;
        }
        const IMAGE_THUNK_DATA* pName =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(pbyBase + pDescriptor->OriginalFirstThunk);
        IMAGE_THUNK_DATA* pAddress = reinterpret_cast<IMAGE_THUNK_DATA*>(pbyBase + pDescriptor->FirstThunk);
        // The two tables run in parallel, one with the names and one with the resolved addresses,
        // so both pointers must advance together, also when an entry is skipped.
        for (; pName->u1.AddressOfData != 0; ++pName, ++pAddress) {
            // An import by ordinal carries a number in place of a name's address, so following it
            // as a pointer would read unrelated memory.
            if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal)) {
                continue;
            }
            const IMAGE_IMPORT_BY_NAME* pByName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pbyBase + pName->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(pByName->Name), pszFunction) != 0) {
                continue;
            }
            DWORD dwOldProtection = 0;
            // The address table can lie in read-only pages, so the slot is made writable for the
            // store and then given its old protection back. If that fails, nothing has been
            // changed.
            if (!VirtualProtect(&pAddress->u1.Function, sizeof(pAddress->u1.Function), PAGE_READWRITE,
                                &dwOldProtection)) {
                return false;
            }
            *ppfnPrevious = reinterpret_cast<void*>(pAddress->u1.Function);
            pAddress->u1.Function = reinterpret_cast<ULONG_PTR>(pfnReplacement);
            VirtualProtect(&pAddress->u1.Function, sizeof(pAddress->u1.Function), dwOldProtection,
                           &dwOldProtection);
            return true;
        }
    }
    return false;
}

#else

bool ReplaceImportedFunction(const char*, const char*, void*, void**) {
    return false;
}

#endif
