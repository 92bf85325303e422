// Drives a library's application object through load and unload, in the order MFC's regular libraries
// use: construct, InitInstance; at unload ExitInstance, destroy, then the library's end-of-module cleanup.
// On Windows the library's DllMain calls Attach and Detach, and a FALSE from Attach fails the load; on
// POSIX the library's static initialisation calls Attach, and a FALSE leaves a library with no application
// object, whose exported functions therefore all refuse.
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

    static CAfxLibrary* Current();

private:
    std::unique_ptr<CWinApp> m_pApp;
    Cleanup m_pfnAfterDestroy;
    bool m_bAttached;
};

// The platform's part of the load: attaches at once on POSIX, leaves it to DllMain on Windows.
void AfxLibraryConstructed(CAfxLibrary& library);
