#include "tools/os/ChildProcess.h"

#include <cerrno>

#if defined(_WIN32)
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace {

#if defined(_WIN32)
// One argument as the C runtime splits a command line again: quoted, with the backslashes before a quote
// doubled, so that what the program sees is exactly the text given.
std::string WindowsArgument(const std::string& strArgument) {
    if (!strArgument.empty() && strArgument.find_first_of(" \t\"") == std::string::npos) {
        return strArgument;
    }
    std::string strQuoted = "\"";
    size_t nBackslashes = 0;
    for (const char ch : strArgument) {
        if (ch == '\\') {
            ++nBackslashes;
            continue;
        }
        strQuoted.append(ch == '"' ? 2 * nBackslashes + 1 : nBackslashes, '\\');
        nBackslashes = 0;
        strQuoted += ch;
    }
    strQuoted.append(2 * nBackslashes, '\\');
    return strQuoted + "\"";
}
#endif

} // namespace

CChildProcess::~CChildProcess() {
    Wait();
}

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

int CChildProcess::Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        return -1;
    }
    std::fflush(nullptr);
#if defined(_WIN32)
    std::vector<std::string> quoted;
    for (const std::string& strArgument : args) {
        quoted.push_back(WindowsArgument(strArgument));
    }
    std::vector<const char*> argv;
    for (const std::string& strArgument : quoted) {
        argv.push_back(strArgument.c_str());
    }
    argv.push_back(nullptr);
    errno = 0;
    const intptr_t iStatus = _spawnvp(_P_WAIT, args[0].c_str(), argv.data());
    if (iStatus == -1) {
        return errno == ENOENT ? kNotFound : -1;
    }
    return static_cast<int>(iStatus);
#else
    std::vector<char*> argv;
    for (const std::string& strArgument : args) {
        argv.push_back(const_cast<char*>(strArgument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int iError = posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (iError != 0) {
        return iError == ENOENT ? kNotFound : -1;
    }
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) == -1) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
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
        strQuoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return strQuoted + "'";
#endif
}
