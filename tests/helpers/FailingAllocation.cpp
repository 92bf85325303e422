/*
 * Routes the program's new operators through Allocate, which asks Refuse before it calls malloc.
 * CFailingAllocation arms one of two rules: an array size shared by all threads in an atomic, or a
 * countdown kept in thread_local values. Both rules add to one refusal counter, which each
 * constructor sets back to zero.
 */
#include "tests/helpers/FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_nFailingSize{0};
std::atomic<std::size_t> g_nRefused{0};

// The calling thread's own rule: plain values, so that reading them never allocates.
thread_local std::size_t t_nOccurrence = 0; // 0: nothing armed on this thread
thread_local std::size_t t_nSize = 0;
thread_local std::size_t t_nSeen = 0;

bool Refuse(std::size_t nSize, bool bArray) {
    // Zero in g_nFailingSize means that nothing is armed, so an array request of zero bytes must
    // not match it.
    if (bArray && nSize != 0 && nSize == g_nFailingSize.load()) {
        g_nRefused.fetch_add(1);
        return true;
    }
    // The order of the tests matters: t_nSeen goes up only for a request of matching size. With
    // t_nSize 64 and t_nOccurrence 2, requests of 64, 32 and 64 bytes leave it at 1, 1 and 2, so
    // the third is refused.
    if (t_nOccurrence != 0 && (t_nSize == 0 || t_nSize == nSize) && ++t_nSeen == t_nOccurrence) {
        g_nRefused.fetch_add(1);
        return true;
    }
    return false;
}

void* Allocate(std::size_t nSize, bool bArray) {
    if (Refuse(nSize, bArray)) {
        throw std::bad_alloc();
    }
    // malloc may return null for zero bytes, which would look like a failure here, so one byte is
    // requested instead.
    if (void* p = std::malloc(nSize != 0 ? nSize : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

CFailingAllocation::CFailingAllocation(std::size_t nSize) : m_bThisThread(false) {
    g_nRefused.store(0);
    g_nFailingSize.store(nSize);
}

CFailingAllocation::CFailingAllocation(ThisThread, std::size_t nOccurrence, std::size_t nSize)
    : m_bThisThread(true) {
    g_nRefused.store(0);
    t_nSeen = 0;
    t_nSize = nSize;
    t_nOccurrence = nOccurrence;
}

CFailingAllocation::~CFailingAllocation() {
    if (m_bThisThread) {
        t_nOccurrence = 0;
    } else {
        g_nFailingSize.store(0);
    }
}

std::size_t CFailingAllocation::Refused() const {
    return g_nRefused.load();
}

void* operator new(std::size_t nSize) {
    return Allocate(nSize, false);
}

void* operator new[](std::size_t nSize) {
    return Allocate(nSize, true);
}

void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nSize, false);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
    try {
        return Allocate(nSize, true);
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
