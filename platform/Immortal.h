// A process-wide object that is built on first use and never destroyed: threads of the host, the support
// library and the module may still end, and so touch it, while static destruction is under way.
#pragma once

#include <new>

template <class T> T& ImmortalInstance() {
    alignas(T) static unsigned char s_storage[sizeof(T)];
    static T* const s_pInstance = ::new (static_cast<void*>(s_storage)) T();
    return *s_pInstance;
}
