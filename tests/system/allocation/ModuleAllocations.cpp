/*
 * Puts a small header in front of each block that operator new hands out, so that operator delete
 * can tell whether the block was counted as the module's. Each new form passes its return address
 * to Allocate, which asks IsModules who wanted the memory, walking the stack when the direct
 * caller is the C++ runtime. While armed, a module allocation takes the next number, and the one
 * whose number equals the chosen one is refused and its place recorded. The live count runs
 * whether armed or not, so Arm does not reset it.
 */
#include "tests/system/allocation/ModuleAllocations.h"
#include "tests/helpers/CodeLibrary.h"

#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> g_bArmed{false};
// Compared with a count that starts at 1, so 0 matches no allocation.
std::atomic<size_t> g_nFailAt{0};
std::atomic<size_t> g_nCounted{0};
std::atomic<bool> g_bRefused{false};
std::atomic<const void*> g_pRefusedCaller{nullptr};
std::atomic<long> g_nLive{0};
char g_szRefusedPlace[160] = "?"; // written once per armed run, by the thread that refuses

// Every block carries this in front of it: whether it was counted as the module's.
const size_t kHeader = 16; // keeps the alignment that malloc gives
const uint32_t kMagic = 0x5EEDA110u;
struct CBlockHeader {
    uint32_t m_dwMagic;
    uint32_t m_dwCounted;
};

enum class Origin { Program, Runtime, Module, Other };

// Finds the program by looking up this function's own address. The result is kept, since OriginOf
// needs it at each call.
const void* ProgramBase() {
    static const void* s_pBase = [] {
        const void* pBase = nullptr;
        const char* pszFile = nullptr;
        FindCodeLibrary(reinterpret_cast<const void*>(&ProgramBase), pBase, pszFile);
        return pBase;
    }();
    return s_pBase;
}

// The program is recognised by its load address, before any name is compared, so its file name
// cannot make it pass for the module. Code that belongs to no known library counts as Other.
Origin OriginOf(const void* pCode) {
    const void* pBase = nullptr;
    const char* pszFile = nullptr;
    if (!FindCodeLibrary(pCode, pBase, pszFile)) {
        return Origin::Other;
    }
    if (pBase == ProgramBase()) {
        return Origin::Program;
    }
    const char* pszName = std::strrchr(pszFile, '/');
    pszName = pszName != nullptr ? pszName + 1 : pszFile;
    if (std::strstr(pszName, "VelunorVC") != nullptr || std::strstr(pszName, "Brennik") != nullptr) {
        return Origin::Module;
    }
    if (std::strstr(pszName, "libstdc++") != nullptr) {
        return Origin::Runtime;
    }
    return Origin::Other;
}

// The first frame outside this file's operator new and outside the C++ runtime decides.
struct CWalk {
    int m_iFrames = 0;
    bool m_bPastProgram = false;
    Origin m_origin = Origin::Other;
    const void* m_pCaller = nullptr;
};

// Runs once per stack frame, innermost first. The program's frames are skipped only at the start,
// where they are the allocator itself; once the walk has left them, a later program frame is an
// answer like any other, so a string the test itself grows through the runtime is not the
// module's.
_Unwind_Reason_Code WalkStep(_Unwind_Context* pContext, void* pArgument) {
    CWalk& walk = *static_cast<CWalk*>(pArgument);
    // Giving up after 24 frames leaves the origin at Other, so the allocation is served uncounted.
    if (++walk.m_iFrames > 24) {
        return _URC_END_OF_STACK;
    }
    // A return address points behind the call, which can already be past the end of the calling
    // function; one byte back lies within the call.
    const void* pCode = reinterpret_cast<const void*>(_Unwind_GetIP(pContext) - 1);
    const Origin origin = OriginOf(pCode);
    if (!walk.m_bPastProgram) {
        if (origin == Origin::Program) {
            return _URC_NO_REASON; // this file's own frames
        }
        walk.m_bPastProgram = true;
    }
    if (origin == Origin::Runtime) {
        return _URC_NO_REASON;
    }
    walk.m_origin = origin;
    walk.m_pCaller = pCode;
    return _URC_END_OF_STACK;
}

// Set while this thread looks up a caller. An allocation made by the lookup or the unwinder itself
// then counts as not the module's, instead of starting another lookup without end.
thread_local bool t_bInside = false;

// Whether the allocation that pCaller asked for is the module's, and the code that asked for it.
bool IsModules(const void* pCaller, const void*& pAsker) {
    if (t_bInside) {
        return false;
    }
    t_bInside = true;
    pAsker = pCaller;
    Origin origin = OriginOf(pCaller);
    if (origin == Origin::Runtime) {
        CWalk walk;
        _Unwind_Backtrace(&WalkStep, &walk);
        origin = walk.m_origin;
        pAsker = walk.m_pCaller;
    }
    t_bInside = false;
    return origin == Origin::Module;
}

// nullptr for a refused or failed allocation.
void* Allocate(size_t nSize, const void* pCaller) {
    const void* pAsker = nullptr;
    const bool bModules = IsModules(pCaller, pAsker);
    if (bModules && g_bArmed.load()) {
        // With Arm(3) the first two module allocations get 1 and 2 and are served, and the third
        // gets 3 and is refused. Later ones go on counting from 4 and are served, so exactly one
        // fails per armed run.
        const size_t n = ++g_nCounted;
        if (n == g_nFailAt.load()) {
            g_pRefusedCaller = pAsker;
            const void* pBase = nullptr;
            const char* pszFile = nullptr;
            if (pAsker != nullptr && FindCodeLibrary(pAsker, pBase, pszFile)) {
                const char* pszName = std::strrchr(pszFile, '/');
                std::snprintf(g_szRefusedPlace, sizeof(g_szRefusedPlace), "%s+0x%lx",
                              pszName != nullptr ? pszName + 1 : pszFile,
                              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pAsker) -
                                                         reinterpret_cast<uintptr_t>(pBase)));
            }
            // Set last, so that whoever sees the refusal also finds its caller and place filled
            // in.
            g_bRefused = true;
            return nullptr;
        }
    }
    void* pBlock = std::malloc(nSize + kHeader);
    if (pBlock == nullptr) {
        return nullptr;
    }
    CBlockHeader* pHeader = static_cast<CBlockHeader*>(pBlock);
    pHeader->m_dwMagic = kMagic;
    // The mark stays with the block, so Free lowers the live count by who asked for the memory,
    // whichever library releases it.
    pHeader->m_dwCounted = bModules ? 1 : 0;
    if (bModules) {
        ++g_nLive;
    }
    return static_cast<unsigned char*>(pBlock) + kHeader;
}

void Free(void* p) {
    if (p == nullptr) {
        return;
    }
    unsigned char* pBlock = static_cast<unsigned char*>(p) - kHeader;
    CBlockHeader* pHeader = reinterpret_cast<CBlockHeader*>(pBlock);
    if (pHeader->m_dwMagic != kMagic) {
        std::abort(); // not one of ours: the replacement does not serve this block
    }
    if (pHeader->m_dwCounted != 0) {
        --g_nLive;
    }
    pHeader->m_dwMagic = 0;
    std::free(pBlock);
}

} // namespace

namespace ModuleAllocations {

// Arming comes last, so that an allocation on another thread is not counted against values still
// being reset.
void Arm(size_t nFailAt) {
    g_nCounted = 0;
    g_bRefused = false;
    g_pRefusedCaller = nullptr;
    std::snprintf(g_szRefusedPlace, sizeof(g_szRefusedPlace), "?");
    g_nFailAt = nFailAt;
    g_bArmed = true;
}

// The count and the details of the refusal stay readable until the next Arm.
void Disarm() {
    g_bArmed = false;
    g_nFailAt = 0;
}

size_t Counted() {
    return g_nCounted.load();
}

bool Refused() {
    return g_bRefused.load();
}

const void* RefusedCaller() {
    return g_pRefusedCaller.load();
}

const char* RefusedPlace() {
    return g_szRefusedPlace;
}

long Live() {
    return g_nLive.load();
}

} // namespace ModuleAllocations

// The replaced forms, seen by every library of the process. Not inlined, so that the return address is the
// caller's.
#define REPLACED __attribute__((visibility("default")))
REPLACED __attribute__((noinline)) void* operator new(size_t nSize) {
    void* p = Allocate(nSize, __builtin_return_address(0));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

REPLACED __attribute__((noinline)) void* operator new[](size_t nSize) {
    void* p = Allocate(nSize, __builtin_return_address(0));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

REPLACED __attribute__((noinline)) void* operator new(size_t nSize, const std::nothrow_t&) noexcept {
    return Allocate(nSize, __builtin_return_address(0));
}

REPLACED __attribute__((noinline)) void* operator new[](size_t nSize, const std::nothrow_t&) noexcept {
    return Allocate(nSize, __builtin_return_address(0));
}

REPLACED void operator delete(void* p) noexcept {
    Free(p);
}

REPLACED void operator delete[](void* p) noexcept {
    Free(p);
}

// The size is not needed: the header lies at a fixed distance before the pointer.
REPLACED void operator delete(void* p, size_t) noexcept {
    Free(p);
}

REPLACED void operator delete[](void* p, size_t) noexcept {
    Free(p);
}

REPLACED void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}

REPLACED void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
