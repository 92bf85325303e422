/*
 * Replaces the program's array new and delete so that one chosen size can be made to fail. The
 * guard object arms that size in a global which each array allocation reads, and zero there means
 * nothing is armed.
 */
#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_nFailingSize{0};
std::atomic<std::size_t> g_nRefused{0};
} // namespace

CFailingAllocation::CFailingAllocation(std::size_t nSize) {
    // Cleared before arming, so a refusal right after the next store still counts.
    g_nRefused.store(0);
    g_nFailingSize.store(nSize);
}

CFailingAllocation::~CFailingAllocation() {
    g_nFailingSize.store(0);
}

std::size_t CFailingAllocation::Refused() const {
    return g_nRefused.load();
}

void* operator new[](std::size_t nSize) {
    // An unarmed zero must not match a zero-byte request.
    if (nSize != 0 && nSize == g_nFailingSize.load()) {
        g_nRefused.fetch_add(1);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(nSize != 0 ? nSize : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
    try {
        // Goes through the throwing form, so an armed size is refused and counted here too.
        return ::operator new[](nSize);
    } catch (...) {
        return nullptr;
    }
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
