#include "tests/helpers/ExportHook.h"
#include "platform/Platform.h"

#if defined(_WIN32)
#include <cstring>

namespace {

// The export table's entry for pszFunction, or null.
DWORD* ExportEntry(BYTE* pbyBase, const char* pszFunction) {
    const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pbyBase);
    const IMAGE_NT_HEADERS* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pbyBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& exports = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exports.VirtualAddress == 0) {
        return nullptr;
    }
    const IMAGE_EXPORT_DIRECTORY* pDirectory =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pbyBase + exports.VirtualAddress);
    const DWORD* pdwNames = reinterpret_cast<const DWORD*>(pbyBase + pDirectory->AddressOfNames);
    const WORD* pwOrdinals = reinterpret_cast<const WORD*>(pbyBase + pDirectory->AddressOfNameOrdinals);
    DWORD* pdwFunctions = reinterpret_cast<DWORD*>(pbyBase + pDirectory->AddressOfFunctions);
    for (DWORD dwIndex = 0; dwIndex < pDirectory->NumberOfNames; ++dwIndex) {
        if (std::strcmp(reinterpret_cast<const char*>(pbyBase + pdwNames[dwIndex]), pszFunction) == 0) {
            return &pdwFunctions[pwOrdinals[dwIndex]];
        }
    }
    return nullptr;
}

} // namespace

bool ReplaceExportedFunction(const char* pszLibrary, const char* pszFunction, void* pfnReplacement,
                             void** ppfnPrevious) {
    BYTE* pbyBase = reinterpret_cast<BYTE*>(GetModuleHandleA(pszLibrary));
    if (pbyBase == nullptr) {
        return false;
    }
    DWORD* pdwEntry = ExportEntry(pbyBase, pszFunction);
    if (pdwEntry == nullptr) {
        return false;
    }
    // The entry holds an offset from the library's base, 32 bits wide: the loader adds the base to it,
    // which on a 32-bit system reaches every address.
    const ULONG_PTR uBase = reinterpret_cast<ULONG_PTR>(pbyBase);
    const ULONG_PTR uReplacement = reinterpret_cast<ULONG_PTR>(pfnReplacement);
    const DWORD dwOffset = static_cast<DWORD>(uReplacement - uBase);
    if (static_cast<ULONG_PTR>(uBase + dwOffset) != uReplacement) {
        return false;
    }
    DWORD dwOldProtection = 0;
    if (!VirtualProtect(pdwEntry, sizeof(*pdwEntry), PAGE_READWRITE, &dwOldProtection)) {
        return false;
    }
    *ppfnPrevious = reinterpret_cast<void*>(static_cast<ULONG_PTR>(uBase + *pdwEntry));
    *pdwEntry = dwOffset;
    VirtualProtect(pdwEntry, sizeof(*pdwEntry), dwOldProtection, &dwOldProtection);
    return true;
}

#else

bool ReplaceExportedFunction(const char*, const char*, void*, void**) {
    return false;
}

#endif
