#include "platform/afx/Afx.h"

#include <atomic>

namespace {

AFX_MODULE_STATE g_moduleState = {"VelunorVC"};
AFX_MODULE_STATE g_processState = {"process"};
thread_local AFX_MODULE_STATE* t_pCurrentState = nullptr;

CWinApp* g_pApp = nullptr;
std::atomic<int> g_socketStarts{0};

} // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState() {
    return &g_moduleState;
}

AFX_MODULE_STATE* AfxGetModuleState() {
    return t_pCurrentState != nullptr ? t_pCurrentState : &g_processState;
}

AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pNewState) : m_pPrevious(t_pCurrentState) {
    t_pCurrentState = pNewState;
}

AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() {
    t_pCurrentState = m_pPrevious;
}

CWinApp::CWinApp(const char* pszAppName) : m_pszAppName(pszAppName) {
    if (g_pApp == nullptr) {
        g_pApp = this;
    }
}

CWinApp::~CWinApp() {
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

BOOL AfxSocketInit(WSADATA* pwsaData) {
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        return FALSE;
    }
    if (pwsaData != nullptr) {
        *pwsaData = data;
    }
    ++g_socketStarts;
    return TRUE;
}

void AfxSocketTerm() {
    while (g_socketStarts.load() > 0) {
        --g_socketStarts;
        WSACleanup();
    }
}
