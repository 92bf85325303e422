/*
 * Holds the layer's shared state: one application pointer and one count of socket starts for the
 * library, and for each thread its current module state and entry record. Guards nest like a
 * stack, each restoring the state it found.
 */
#include "platform/afx/Afx.h"

#include <atomic>

namespace {

AFX_MODULE_STATE g_moduleState = {"VelunorVC"};
AFX_MODULE_STATE g_processState = {"process"};

// One thread-local block, so that a switch looks its thread up once.
struct CThreadStates {
    AFX_MODULE_STATE* m_pCurrent; // null: the process's own
    AFX_ENTRY_RECORD m_entries;
};
thread_local CThreadStates t_states = {nullptr, {0, {}}};

CWinApp* g_pApp = nullptr;
std::atomic<int> g_socketStarts{0};

} // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState() {
    return &g_moduleState;
}

AFX_MODULE_STATE* AfxGetModuleState() {
    return t_states.m_pCurrent != nullptr ? t_states.m_pCurrent : &g_processState;
}

AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pNewState, const char* pszSwitcher) {
    CThreadStates& states = t_states;
    m_pPrevious = states.m_pCurrent;
    // A null previous state counts as the process's own. A first switch into the module is
    // therefore noted, but a nested one from the module to itself is not. When the record is full
    // the switch still happens, only unrecorded.
    if (pNewState != (m_pPrevious != nullptr ? m_pPrevious : &g_processState) &&
        states.m_entries.m_nEntries < AFX_ENTRY_RECORD::kMaxEntries) {
        states.m_entries.m_apszSwitchers[states.m_entries.m_nEntries++] = pszSwitcher;
    }
    states.m_pCurrent = pNewState;
}

AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() {
    t_states.m_pCurrent = m_pPrevious;
}

const AFX_ENTRY_RECORD& AfxEntryRecord() {
    return t_states.m_entries;
}

void AfxEmptyEntryRecord() {
    t_states.m_entries.m_nEntries = 0;
}

CWinApp::CWinApp(const char* pszAppName) : m_pszAppName(pszAppName) {
    // The first object constructed stays the current one; a later one neither replaces it nor
    // clears it when destroyed.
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
    // WSACleanup must be called once for each successful WSAStartup: after two starts this loops
    // twice, and a further call does nothing.
    while (g_socketStarts.load() > 0) {
        --g_socketStarts;
        WSACleanup();
    }
}
