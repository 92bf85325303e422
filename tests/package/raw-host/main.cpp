// A Linux host that writes the host's side of the contract by hand, from the installed headers alone:
// it loads the module with dlopen, gives its own thread a message queue, starts sensor 0 with that
// thread's id and a parameter table, answers each data-ready message with Load, and stops after three
// records. With "pull" it passes no parameter table, never reads its queue and calls Load every 10 ms
// instead.   raw_host MODULE [pull]
#include <velunor/VelunorPosix.h>
#include <velunor/VelunorVC.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <thread>

namespace {

const UINT kDataReady = WM_USER + 1;
const UINT kReplyReady = WM_USER + 2;

int VELUNOR_CDECL Log(int, int, int, const char* pszText) {
    std::printf("log: %s\n", pszText);
    return 1;
}

template <class T> T Resolve(void* pModule, const char* pszName) {
    return reinterpret_cast<T>(dlsym(pModule, pszName));
}

void PrintRecord(int iIndex, const unsigned char* pbyRecord, velunor_u32 dwSize, velunor_u32 dwTick) {
    velunor_u32 dwFrames;
    std::memcpy(&dwFrames, pbyRecord + VELUNOR_RECORD_OFF_COUNT, sizeof dwFrames);
    std::printf("record: sensor %d, %u bytes, %u frames, tick %u\n", iIndex, static_cast<unsigned>(dwSize),
                static_cast<unsigned>(dwFrames), static_cast<unsigned>(dwTick));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: raw_host MODULE [pull]\n");
        return 2;
    }
    const bool bPull = argc > 2 && std::strcmp(argv[2], "pull") == 0;
    void* pModule = dlopen(argv[1], RTLD_NOW);
    if (pModule == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto pfnStartup = Resolve<VELUNOR_PFN_STARTUP>(pModule, "Startup");
    auto pfnShutdown = Resolve<VELUNOR_PFN_SHUTDOWN>(pModule, "Shutdown");
    auto pfnLoad = Resolve<VELUNOR_PFN_LOAD>(pModule, "Load");
    auto pfnVersion = Resolve<VELUNOR_PFN_GETMODULEVERSION>(pModule, "GetModuleVersion");
    if (pfnStartup == nullptr || pfnShutdown == nullptr || pfnLoad == nullptr || pfnVersion == nullptr) {
        std::fprintf(stderr, "the module lacks one of its exports\n");
        return 1;
    }
    std::printf("module version %.1f\n", pfnVersion());

    // This thread is the notify thread: its first PeekMessageA gives it the queue the module posts to.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    CCriticalParameterTable table;
    unsigned char startup[VELUNOR_STARTUP_RECORD_SIZE] = {};
    startup[VELUNOR_STARTUP_INDEX] = 0; // sensor 0, little-endian
    if (pfnStartup(startup, GetCurrentThreadId(), kDataReady, kReplyReady, Log, bPull ? nullptr : &table) !=
        1) {
        std::fprintf(stderr, "Startup of sensor 0 failed\n");
        return 1;
    }
    std::printf("sensor 0 started: %s\n", reinterpret_cast<const char*>(startup + VELUNOR_STARTUP_NAME));
    std::fflush(stdout);

    int nRecords = 0;
    static unsigned char record[VELUNOR_MAX_RECORD_SIZE];
    for (int iPoll = 0; bPull && nRecords < 3 && iPoll < 3000; ++iPoll) {
        velunor_u32 dwSize = 0;
        velunor_u32 dwTick = 0;
        if (pfnLoad(record, &dwSize, &dwTick, 0) == 1) {
            PrintRecord(0, record, dwSize, dwTick);
            ++nRecords;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    while (!bPull && nRecords < 3 &&
           MsgWaitForMultipleObjects(0, nullptr, FALSE, 30000, QS_POSTMESSAGE) == WAIT_OBJECT_0) {
        // On a busy machine several messages wait at once: take no more than the three this host wants.
        while (nRecords < 3 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != kDataReady) {
                continue;
            }
            velunor_u32 dwSize = 0;
            velunor_u32 dwTick = 0;
            if (pfnLoad(record, &dwSize, &dwTick, static_cast<int>(msg.wParam)) == 1) {
                PrintRecord(static_cast<int>(msg.wParam), record, dwSize, dwTick);
                ++nRecords;
            }
        }
    }
    tagCRITICALPARAMENTRY speed;
    if (table.GetParameter(1, &speed)) {
        std::printf("live: speed %.2f; (%u updates)\n", speed.dValue,
                    static_cast<unsigned>(table.UpdateCount()));
    }
    const int nShutdown = pfnShutdown(0);
    dlclose(pModule);
    return nRecords == 3 && nShutdown == 1 ? 0 : 1;
}
