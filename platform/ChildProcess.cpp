/*
 * Runs a shell command line and reads what it prints. Start opens the pipe, ReadLine is called
 * until it returns false, and Wait closes the pipe and gives the exit code. A null m_pPipe means
 * that no child is open, which ReadLine and Wait both check.
 */
#include "platform/ChildProcess.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

CChildProcess::~CChildProcess() {
    Wait();
}

// An earlier child is waited for first and its exit code is lost. True means only that the shell
// was started; a command it cannot find shows up later in Wait's result.
bool CChildProcess::Start(const std::string& strCommandLine) {
    Wait();
    // Whatever this process has buffered must not be written twice by a shell that inherits the buffers.
    std::fflush(nullptr);
#if defined(_WIN32)
    m_pPipe = _popen(strCommandLine.c_str(), "r");
#else
    m_pPipe = popen(strCommandLine.c_str(), "r");
#endif
    return m_pPipe != nullptr;
}

bool CChildProcess::ReadLine(std::string& strLine) {
    strLine.clear();
    if (m_pPipe == nullptr) {
        return false;
    }
    int iChar = 0;
    while ((iChar = std::fgetc(m_pPipe)) != EOF && iChar != '\n') {
        strLine += static_cast<char>(iChar);
    }
    if (!strLine.empty() && strLine.back() == '\r') {
        strLine.pop_back();
    }
    // A last line without a newline still counts: "a\nb" gives "a", then "b", then false.
    return iChar != EOF || !strLine.empty();
}

int CChildProcess::Wait() {
    if (m_pPipe == nullptr) {
        return -1;
    }
#if defined(_WIN32)
    const int iStatus = _pclose(m_pPipe);
    m_pPipe = nullptr;
    return iStatus;
#else
    const int iStatus = pclose(m_pPipe);
    m_pPipe = nullptr;
    return iStatus != -1 && WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
#endif
}

std::string CChildProcess::ProgramName(const std::string& strBase) {
#if defined(_WIN32)
    return strBase + ".exe";
#else
    return strBase;
#endif
}

std::string CChildProcess::Quote(const std::string& strArgument) {
#if defined(_WIN32)
    // cmd.exe: backslashes are plain characters; a path holds no quote of its own.
    if (!strArgument.empty() && strArgument.find_first_of(" \t\"&|<>()^%") == std::string::npos) {
        return strArgument;
    }
    return "\"" + strArgument + "\"";
#else
    if (!strArgument.empty() && strArgument.find_first_of(" \t\"'&|<>()$`\\;*?") == std::string::npos) {
        return strArgument;
    }
    std::string strQuoted = "'";
    for (const char ch : strArgument) {
        // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
        // quote added and the text reopened: it's becomes 'it'\''s'.
        strQuoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return strQuoted + "'";
#endif
}
