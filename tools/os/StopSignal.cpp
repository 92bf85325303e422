#include "tools/os/StopSignal.h"
#include "platform/Platform.h"

#include <csignal>

namespace {

// Read from a signal handler: must be lock-free.
std::atomic<std::atomic<bool>*> g_pStop(nullptr);
std::atomic<int> g_iRequests(0);
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "the stop flag is reached from a signal handler");
static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "the stop flag is set from a signal handler");
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the requests are counted in a signal handler");

// False when there is no flag to set.
bool RequestStop() {
    std::atomic<bool>* pStop = g_pStop.load();
    if (pStop == nullptr) {
        return false;
    }
    g_iRequests.fetch_add(1);
    pStop->store(true);
    return true;
}

#if defined(_WIN32)

BOOL WINAPI ConsoleHandler(DWORD dwEvent) {
    switch (dwEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // FALSE hands the event on to the default handler, which ends the process.
        return RequestStop() ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns: wait here while the tool stops as it does
        // on Ctrl-C, until it ends the process itself or the system's grace of some seconds runs out.
        if (!RequestStop()) {
            return FALSE;
        }
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

#else

void SignalHandler(int iSignal) {
    if (!RequestStop()) {
        std::signal(iSignal, SIG_DFL);
        std::raise(iSignal);
    }
}

#endif

} // namespace

void InstallStopSignal(std::atomic<bool>* pStop) {
    g_iRequests.store(0);
    g_pStop.store(pStop);
#if defined(_WIN32)
    SetConsoleCtrlHandler(ConsoleHandler, pStop != nullptr ? TRUE : FALSE);
#else
    std::signal(SIGINT, pStop != nullptr ? SignalHandler : SIG_DFL);
    std::signal(SIGTERM, pStop != nullptr ? SignalHandler : SIG_DFL);
#endif
}

void IgnoreBrokenPipe() {
#if !defined(_WIN32)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int StopRequests() {
    return g_iRequests.load();
}
