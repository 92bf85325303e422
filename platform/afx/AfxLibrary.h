// Drives a library's application object through load and unload, in the order MFC's regular libraries
// use: construct, InitInstance; at unload ExitInstance, destroy, then the library's end-of-module cleanup.
// On Windows the library's DllMain calls Attach and Detach, and a FALSE from Attach fails the load; on
// POSIX the library's static initialisation calls Attach, and a FALSE leaves a library with no application
// object, whose exported functions therefore all refuse. An application object that cannot be created
// (no memory) gives the same FALSE: a failure never leaves the loader.
#pragma once

#include "platform/afx/Afx.h"

#include <memory>

class CAfxLibrary {
public:
    typedef std::unique_ptr<CWinApp> (*Factory)();
    typedef void (*Cleanup)();

    CAfxLibrary(Factory pfnCreate, Cleanup pfnAfterDestroy);
    ~CAfxLibrary();
    CAfxLibrary(const CAfxLibrary&) = delete;
    CAfxLibrary& operator=(const CAfxLibrary&) = delete;

    // InitInstance; on FALSE, ExitInstance and the application object is destroyed.
    BOOL Attach();
    // ExitInstance, once, if Attach succeeded.
    void Detach();
    // The process is ending (Windows: DLL_PROCESS_DETACH with a non-null reserved pointer). Its other
    // threads are gone, perhaps in the middle of any lock; the unload that follows then takes no lock,
    // waits for no thread and frees nothing: the application object and what it owns are left to the
    // system.
    void ProcessEnding();

    static CAfxLibrary* Current();

private:
    std::unique_ptr<CWinApp> m_pApp;
    Cleanup m_pfnAfterDestroy;
    bool m_bAttached;
    bool m_bProcessEnding;
};

// The platform's part of the load: attaches at once on POSIX, leaves it to DllMain on Windows.
void AfxLibraryConstructed(CAfxLibrary& library);
