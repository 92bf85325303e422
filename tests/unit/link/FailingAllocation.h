// Lets a test make one array allocation of a chosen size fail, to reach the paths that handle a failed
// growth. The program's array new is replaced for that; with nothing armed it behaves as usual.
#pragma once

#include <cstddef>

class CFailingAllocation {
public:
    // Every array allocation of exactly nSize bytes fails while this object lives.
    explicit CFailingAllocation(std::size_t nSize);
    ~CFailingAllocation();
    CFailingAllocation(const CFailingAllocation&) = delete;
    CFailingAllocation& operator=(const CFailingAllocation&) = delete;

    // How many allocations were refused so far.
    std::size_t Refused() const;
};
