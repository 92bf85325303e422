// The library's entry on Windows: the loader's attach and detach drive the application object.
#include "platform/afx/AfxLibrary.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID pReserved) {
    CAfxLibrary* pLibrary = CAfxLibrary::Current();
    if (pLibrary == nullptr) {
        return dwReason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
    }
    if (dwReason == DLL_PROCESS_ATTACH) {
        return pLibrary->Attach();
    }
    if (dwReason == DLL_PROCESS_DETACH) {
        if (pReserved != nullptr) {
            // The process is ending, not FreeLibrary: the receive thread has been killed already.
            pLibrary->ProcessEnding();
            return TRUE;
        }
        pLibrary->Detach();
    }
    return TRUE;
}

void AfxLibraryConstructed(CAfxLibrary&) {}
