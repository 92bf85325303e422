// The small part of the MFC framework that the module relies on: the application object and its
// load/unload calls, the socket layer's start-up, a string class and the module-state switch.
#pragma once

#include "platform/Platform.h"

#include <string>

// A text that owns its characters.
class CString {
public:
    CString() = default;
    CString(const char* psz) : m_text(psz != nullptr ? psz : "") {}
    CString(const char* pch, size_t nLength) : m_text(pch, nLength) {}

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }
    void Empty() { m_text.clear(); }

    bool operator==(const CString& other) const { return m_text == other.m_text; }
    bool operator!=(const CString& other) const { return m_text != other.m_text; }

private:
    std::string m_text;
};

// Which library's resources and state a call uses. Each library that links this layer has its own.
struct AFX_MODULE_STATE {
    const char* m_pszName;
};

AFX_MODULE_STATE* AfxGetStaticModuleState();
// The calling thread's current module state; the process's own when none was switched to.
AFX_MODULE_STATE* AfxGetModuleState();

// Switches the calling thread to a module state for one scope. A switch from another state into this one
// is an entry, which the calling thread's entry record notes with the switching function's signature.
class AFX_MAINTAIN_STATE2 {
public:
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pNewState, const char* pszSwitcher = nullptr);
    ~AFX_MAINTAIN_STATE2();
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

private:
    AFX_MODULE_STATE* m_pPrevious;
};

#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _afxModuleStateGuard(p, __PRETTY_FUNCTION__)

// The entries into a module state that the calling thread made since its record was last emptied: the
// signatures of the functions that switched in from another state, the first kMaxEntries of them. The
// stand-in's way to show that a call from outside switches before anything else runs.
struct AFX_ENTRY_RECORD {
    static const int kMaxEntries = 8;
    int m_nEntries;
    const char* m_apszSwitchers[kMaxEntries];
};

const AFX_ENTRY_RECORD& AfxEntryRecord();
void AfxEmptyEntryRecord();

// The library's application object. Exactly one exists while the library is loaded.
class CWinApp {
public:
    explicit CWinApp(const char* pszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    const char* m_pszAppName;
};

CWinApp* AfxGetApp();

// Starts the socket layer (Winsock 1.1 on Windows) for the library's lifetime. The start-up data is
// copied out only when a pointer is given.
BOOL AfxSocketInit(WSADATA* pwsaData = nullptr);
// Undoes a successful AfxSocketInit; the library entry calls it after the application object is gone.
void AfxSocketTerm();
