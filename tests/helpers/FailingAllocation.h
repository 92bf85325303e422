// Lets a test make chosen allocations fail, to reach the paths that handle a failed allocation. The
// program's operator new (scalar and array, throwing and not) is replaced for that; with nothing armed it
// behaves as usual. On Linux the libraries that the program loads use the same operator new; a Windows DLL
// carries its own, which reaches the C runtime's malloc through the DLL's import of it (see InLibrary).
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

    // The library by its file name as the loader reports it ("VelunorVC.dll", "libVelunorVC.so").
    struct InLibrary {
        const char* pszFileName;
    };
    // On the calling thread only, the first allocation of exactly nSize bytes that the code of that library
    // asks for fails, also one made while the library loads (its static objects, its entry); the
    // program's own allocations and other libraries' never count. A Windows DLL loaded while this object
    // lives has its import of the C runtime's malloc bound to a stand-in that applies the rule.
    CFailingAllocation(ThisThread, InLibrary library, std::size_t nSize);

    ~CFailingAllocation();
    CFailingAllocation(const CFailingAllocation&) = delete;
    CFailingAllocation& operator=(const CFailingAllocation&) = delete;

    // How many allocations were refused so far.
    std::size_t Refused() const;

private:
    enum class Rule { AnyThread, ThisThread, InLibrary };
    Rule m_rule;
    void* m_pfnReplacedMalloc; // the C runtime's malloc while its export points at the stand-in
};
