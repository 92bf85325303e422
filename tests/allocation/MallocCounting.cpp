// glibc's allocation functions, counted and passed on to glibc's own. Linked only into the Linux build
// without sanitizers, whose runtimes replace these functions themselves.
#include "tests/allocation/CountingAllocator.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t nSize);
void* __libc_calloc(std::size_t nCount, std::size_t nSize);
void* __libc_realloc(void* p, std::size_t nSize);
void* __libc_memalign(std::size_t nAlign, std::size_t nSize);

void* malloc(std::size_t nSize) {
    CountAllocation();
    return __libc_malloc(nSize);
}
void* calloc(std::size_t nCount, std::size_t nSize) {
    CountAllocation();
    return __libc_calloc(nCount, nSize);
}
void* realloc(void* p, std::size_t nSize) {
    CountAllocation();
    return __libc_realloc(p, nSize);
}
void* memalign(std::size_t nAlign, std::size_t nSize) {
    CountAllocation();
    return __libc_memalign(nAlign, nSize);
}
void* aligned_alloc(std::size_t nAlign, std::size_t nSize) {
    CountAllocation();
    return __libc_memalign(nAlign, nSize);
}
int posix_memalign(void** pp, std::size_t nAlign, std::size_t nSize) {
    CountAllocation();
    void* p = __libc_memalign(nAlign, nSize);
    if (p == nullptr) {
        return 12; // ENOMEM
    }
    *pp = p;
    return 0;
}
}
