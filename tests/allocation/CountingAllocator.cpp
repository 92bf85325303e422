/*
 * Replaces the global operator new and delete so that allocations pass through CountAllocation,
 * which adds one while counting is on. Plain forms sit directly on malloc and free. Over-aligned
 * ones pair AllocateAligned with FreeAligned, since the address they hand out is not the one
 * malloc returned.
 */
#include "tests/allocation/CountingAllocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_bCounting{false};
std::atomic<uint64_t> g_qwAllocations{0};

void* Allocate(std::size_t nSize) {
    // Where malloc is counted as well, one new adds two, so only a total of zero has an exact
    // meaning.
    CountAllocation();
    // malloc(0) may return null, which would pass for failure here, while new must return a
    // non-null pointer even for zero bytes.
    void* p = std::malloc(nSize != 0 ? nSize : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// Over-aligned blocks by hand, with the block's own start kept just before the aligned address: the C
// library of every target has malloc, not all of them aligned_alloc.
void* AllocateAligned(std::size_t nSize, std::align_val_t alignment) {
    CountAllocation();
    const std::size_t nAlign = static_cast<std::size_t>(alignment);
    unsigned char* pBlock = static_cast<unsigned char*>(std::malloc(nSize + nAlign + sizeof(void*)));
    if (pBlock == nullptr) {
        throw std::bad_alloc();
    }
    const std::uintptr_t uStart = reinterpret_cast<std::uintptr_t>(pBlock) + sizeof(void*);
    // Rounds up to the alignment, leaving room below for the saved pointer. With 8-byte pointers
    // and alignment 64, a block at 1040 gives uStart 1048 and uAligned 1088, and pBlock is saved
    // at 1080.
    const std::uintptr_t uAligned = (uStart + nAlign - 1) / nAlign * nAlign;
    reinterpret_cast<void**>(uAligned)[-1] = pBlock;
    return reinterpret_cast<void*>(uAligned);
}

void FreeAligned(void* p) {
    if (p != nullptr) {
        std::free(static_cast<void**>(p)[-1]);
    }
}
} // namespace

void CountAllocation() {
    // Nothing here may allocate, as the allocation functions call this and would recurse.
    if (g_bCounting.load(std::memory_order_relaxed)) {
        g_qwAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void StartCountingAllocations() {
    // Zeroed before the flag goes up, or allocations counted in between would be lost.
    g_qwAllocations = 0;
    g_bCounting = true;
}

uint64_t StopCountingAllocations() {
    g_bCounting = false;
    return g_qwAllocations.load();
}

void* operator new(std::size_t nSize) {
    return Allocate(nSize);
}
void* operator new[](std::size_t nSize) {
    return Allocate(nSize);
}
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
    // The nothrow forms report failure as null, so the bad_alloc from Allocate must end here;
    // leaving a noexcept function would terminate the program.
    try {
        return Allocate(nSize);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nSize);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t nSize, std::align_val_t alignment) {
    return AllocateAligned(nSize, alignment);
}
void* operator new[](std::size_t nSize, std::align_val_t alignment) {
    return AllocateAligned(nSize, alignment);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
