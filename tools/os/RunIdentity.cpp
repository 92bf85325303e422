#include "tools/os/RunIdentity.h"
#include "platform/Platform.h"
#include "tools/os/SystemRandom.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

namespace {

const size_t kRunIdBytes = 16;

#if defined(_WIN32)

bool ProcessLives(uint32_t dwPid) {
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid);
    if (hProcess == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD dwCode = 0;
    const bool bLives = GetExitCodeProcess(hProcess, &dwCode) && dwCode == STILL_ACTIVE;
    CloseHandle(hProcess);
    return bLives;
}

// The creation time, in 100 ns units since 1601.
uint64_t ProcessStarted(uint32_t dwPid) {
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid);
    if (hProcess == nullptr) {
        return 0;
    }
    FILETIME created, exited, kernel, user;
    const bool bKnown = GetProcessTimes(hProcess, &created, &exited, &kernel, &user) != 0;
    CloseHandle(hProcess);
    return bKnown ? (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

#else

bool ProcessLives(uint32_t dwPid) {
    return kill(static_cast<pid_t>(dwPid), 0) == 0 || errno == EPERM;
}

// Field 22 of /proc/PID/stat: the start in clock ticks since boot. The name before it (in parentheses)
// may hold spaces and parentheses of its own, so the fields are counted from the last ')'.
uint64_t ProcessStarted(uint32_t dwPid) {
    std::ifstream in("/proc/" + std::to_string(dwPid) + "/stat");
    std::string strStat;
    if (!std::getline(in, strStat)) {
        return 0;
    }
    const size_t nEnd = strStat.rfind(')');
    if (nEnd == std::string::npos) {
        return 0;
    }
    std::istringstream fields(strStat.substr(nEnd + 1));
    std::string strField;
    for (int iField = 3; iField <= 22 && fields >> strField; ++iField) {
        if (iField == 22) {
            return std::strtoull(strField.c_str(), nullptr, 10);
        }
    }
    return 0;
}

#endif

} // namespace

uint32_t CurrentProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

const CRunIdentity& ThisRun() {
    static const CRunIdentity run = [] {
        CRunIdentity made;
        made.m_dwPid = CurrentProcessId();
        made.m_strRunId = SystemRandomHex(kRunIdBytes);
        made.m_qwStarted = ProcessStarted(made.m_dwPid);
        return made;
    }();
    return run;
}

bool RunMayLive(const CRunIdentity& run) {
    if (run.m_dwPid == 0 || !ProcessLives(run.m_dwPid)) {
        return false;
    }
    const uint64_t qwStarted = run.m_qwStarted != 0 ? ProcessStarted(run.m_dwPid) : 0;
    return qwStarted == 0 || qwStarted == run.m_qwStarted;
}
