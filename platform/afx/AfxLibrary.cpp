#include "platform/afx/AfxLibrary.h"

namespace {
CAfxLibrary* g_pLibrary = nullptr;
}

CAfxLibrary::CAfxLibrary(Factory pfnCreate, Cleanup pfnAfterDestroy)
    : m_pApp(pfnCreate()), m_pfnAfterDestroy(pfnAfterDestroy), m_bAttached(false) {
    g_pLibrary = this;
    AfxLibraryConstructed(*this);
}

CAfxLibrary::~CAfxLibrary() {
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
        m_bAttached = false;
        m_pApp->ExitInstance();
    }
}

CAfxLibrary* CAfxLibrary::Current() {
    return g_pLibrary;
}
