/*
 * Takes the application object from load to unload. The constructor creates it and lets the
 * platform's hook decide when Attach runs; the destructor undoes everything in reverse, unless
 * ProcessEnding was called first.
 */
#include "platform/afx/AfxLibrary.h"

namespace {

CAfxLibrary* g_pLibrary = nullptr;

// Runs in a static initialiser, inside the loader: nothing may be thrown from here.
std::unique_ptr<CWinApp> CreateApp(CAfxLibrary::Factory pfnCreate) {
    try {
        return pfnCreate != nullptr ? pfnCreate() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

CAfxLibrary::CAfxLibrary(Factory pfnCreate, Cleanup pfnAfterDestroy)
    : m_pApp(CreateApp(pfnCreate)), m_pfnAfterDestroy(pfnAfterDestroy), m_bAttached(false),
      m_bProcessEnding(false) {
    // Set before the hook runs, so that Current already answers during Attach.
    g_pLibrary = this;
    AfxLibraryConstructed(*this);
}

CAfxLibrary::~CAfxLibrary() {
    if (m_bProcessEnding) {
        static_cast<void>(m_pApp.release()); // see ProcessEnding
        g_pLibrary = nullptr;
        return;
    }
    // Does nothing after an earlier Detach or a failed Attach. The socket layer ends last, so it
    // is still up while the application object is destroyed and the cleanup runs.
    Detach();
    m_pApp.reset();
    if (m_pfnAfterDestroy != nullptr) {
        m_pfnAfterDestroy();
    }
    AfxSocketTerm();
    g_pLibrary = nullptr;
}

BOOL CAfxLibrary::Attach() {
    if (m_pApp == nullptr) {
        return FALSE;
    }
    if (!m_pApp->InitInstance()) {
        m_pApp->ExitInstance();
        m_pApp.reset();
        return FALSE;
    }
    m_bAttached = true;
    return TRUE;
}

void CAfxLibrary::Detach() {
    if (m_bAttached && m_pApp != nullptr) {
        // Cleared before the call, so a repeated Detach cannot run ExitInstance twice.
        m_bAttached = false;
        m_pApp->ExitInstance();
    }
}

void CAfxLibrary::ProcessEnding() {
    m_bProcessEnding = true;
}

CAfxLibrary* CAfxLibrary::Current() {
    return g_pLibrary;
}
