#include "tests/helpers/FailingAllocation.h"
#include "tests/helpers/CodeLibrary.h"
#include "tests/helpers/ExportHook.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<std::size_t> g_nFailingSize{0};
std::atomic<std::size_t> g_nRefused{0};

// The calling thread's own rules: plain values, so that reading them never allocates.
thread_local std::size_t t_nOccurrence = 0; // 0: nothing armed on this thread
thread_local std::size_t t_nSize = 0;
thread_local std::size_t t_nSeen = 0;
thread_local std::size_t t_nLibrarySize = 0; // 0: no library's allocation armed on this thread
thread_local char t_szLibrary[64] = "";
thread_local bool t_bFindingLibrary = false; // the lookup of a caller's library may allocate itself

bool SameFileName(const char* pszPath, const char* pszName) {
    const char* pszBase = pszPath;
    for (const char* p = pszPath; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            pszBase = p + 1;
        }
    }
    for (; *pszBase != '\0' && *pszName != '\0'; ++pszBase, ++pszName) {
        if (std::tolower(static_cast<unsigned char>(*pszBase)) !=
            std::tolower(static_cast<unsigned char>(*pszName))) {
            return false;
        }
    }
    return *pszBase == *pszName;
}

bool RefuseInLibrary(std::size_t nSize, const void* pCaller) {
    if (t_nLibrarySize == 0 || nSize != t_nLibrarySize || t_bFindingLibrary) {
        return false;
    }
    t_bFindingLibrary = true;
    const void* pBase = nullptr;
    const char* pszFile = nullptr;
    const bool bInLibrary = FindCodeLibrary(pCaller, pBase, pszFile) && SameFileName(pszFile, t_szLibrary);
    t_bFindingLibrary = false;
    if (!bInLibrary) {
        return false;
    }
    t_nLibrarySize = 0;
    g_nRefused.fetch_add(1);
    return true;
}

bool Refuse(std::size_t nSize, bool bArray, const void* pCaller) {
    if (bArray && nSize != 0 && nSize == g_nFailingSize.load()) {
        g_nRefused.fetch_add(1);
        return true;
    }
    if (t_nOccurrence != 0 && (t_nSize == 0 || t_nSize == nSize) && ++t_nSeen == t_nOccurrence) {
        g_nRefused.fetch_add(1);
        return true;
    }
    return RefuseInLibrary(nSize, pCaller);
}

void* Allocate(std::size_t nSize, bool bArray, const void* pCaller) {
    if (Refuse(nSize, bArray, pCaller)) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(nSize != 0 ? nSize : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// A Windows DLL's operator new lies inside the DLL and calls the C runtime's malloc through the DLL's
// import table, which the loader binds from the runtime's export: the stand-in bound there. Once bound it
// stays for the library's life, so it keeps serving after the rule is gone.
const char* const kRuntime = "msvcrt.dll";
std::atomic<void* (*)(std::size_t)> g_pfnRuntimeMalloc{nullptr};

__attribute__((noinline)) void* RuntimeMallocStandIn(std::size_t nSize) {
    if (RefuseInLibrary(nSize, __builtin_return_address(0))) {
        return nullptr;
    }
    return g_pfnRuntimeMalloc.load()(nSize);
}

} // namespace

CFailingAllocation::CFailingAllocation(std::size_t nSize)
    : m_rule(Rule::AnyThread), m_pfnReplacedMalloc(nullptr) {
    g_nRefused.store(0);
    g_nFailingSize.store(nSize);
}

CFailingAllocation::CFailingAllocation(ThisThread, std::size_t nOccurrence, std::size_t nSize)
    : m_rule(Rule::ThisThread), m_pfnReplacedMalloc(nullptr) {
    g_nRefused.store(0);
    t_nSeen = 0;
    t_nSize = nSize;
    t_nOccurrence = nOccurrence;
}

CFailingAllocation::CFailingAllocation(ThisThread, InLibrary library, std::size_t nSize)
    : m_rule(Rule::InLibrary), m_pfnReplacedMalloc(nullptr) {
    g_nRefused.store(0);
    std::strncpy(t_szLibrary, library.pszFileName, sizeof(t_szLibrary) - 1);
    t_szLibrary[sizeof(t_szLibrary) - 1] = '\0';
    t_nLibrarySize = nSize;
    void* pfnPrevious = nullptr;
    if (ReplaceExportedFunction(kRuntime, "malloc", reinterpret_cast<void*>(&RuntimeMallocStandIn),
                                &pfnPrevious)) {
        g_pfnRuntimeMalloc.store(reinterpret_cast<void* (*)(std::size_t)>(pfnPrevious));
        m_pfnReplacedMalloc = pfnPrevious;
    }
}

CFailingAllocation::~CFailingAllocation() {
    switch (m_rule) {
    case Rule::AnyThread:
        g_nFailingSize.store(0);
        break;
    case Rule::ThisThread:
        t_nOccurrence = 0;
        break;
    case Rule::InLibrary:
        t_nLibrarySize = 0;
        if (m_pfnReplacedMalloc != nullptr) {
            void* pfnStandIn = nullptr;
            ReplaceExportedFunction(kRuntime, "malloc", m_pfnReplacedMalloc, &pfnStandIn);
        }
        break;
    }
}

std::size_t CFailingAllocation::Refused() const {
    return g_nRefused.load();
}

// Not inlined, so that the return address is the caller's.
__attribute__((noinline)) void* operator new(std::size_t nSize) {
    return Allocate(nSize, false, __builtin_return_address(0));
}

__attribute__((noinline)) void* operator new[](std::size_t nSize) {
    return Allocate(nSize, true, __builtin_return_address(0));
}

__attribute__((noinline)) void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nSize, false, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}

__attribute__((noinline)) void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nSize, true, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
