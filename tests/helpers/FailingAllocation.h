// Lets a test make chosen allocations fail, to reach the paths that handle a failed allocation. The
// program's operator new (scalar and array, throwing and not) is replaced for that; with nothing armed it
// behaves as usual. On Linux the libraries that the program loads use the same operator new; a Windows DLL
// has its own, which this cannot reach.
#pragma once

#include <cstddef>

class CFailingAllocation {
public:
    // Every array allocation of exactly nSize bytes fails while this object lives, on any thread.
    explicit CFailingAllocation(std::size_t nSize);

    struct ThisThread {};
    // On the calling thread only, the nOccurrence-th allocation from now (1: the next one), scalar or
    // array, of exactly nSize bytes (of any size when nSize is 0) fails; every other one succeeds. Other
    // threads are left alone, so a receive thread's work never shifts the count.
    CFailingAllocation(ThisThread, std::size_t nOccurrence, std::size_t nSize = 0);

    ~CFailingAllocation();
    CFailingAllocation(const CFailingAllocation&) = delete;
    CFailingAllocation& operator=(const CFailingAllocation&) = delete;

    // How many allocations were refused so far.
    std::size_t Refused() const;

private:
    bool m_bThisThread;
};
