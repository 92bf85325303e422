/* A Linux host written in C, from the installed headers alone: the raw exports through dlopen, a notify
 * thread of the POSIX stand-in's calls, and the live values through the C face of the parameter table.
 * Stops after three records.   c_host MODULE */
#include <velunor/VelunorPosix.h>
#include <velunor/VelunorTable.h>
#include <velunor/VelunorVC.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

enum { kDataReady = WM_USER + 1, kReplyReady = WM_USER + 2 };

static int VELUNOR_CDECL Log(int nLevel, int nA, int nB, const char* pszText) {
    (void)nLevel;
    (void)nA;
    (void)nB;
    printf("log: %s\n", pszText);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: c_host MODULE\n");
        return 2;
    }
    void* pModule = dlopen(argv[1], RTLD_NOW);
    if (pModule == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    VELUNOR_PFN_STARTUP pfnStartup;
    VELUNOR_PFN_SHUTDOWN pfnShutdown;
    VELUNOR_PFN_LOAD pfnLoad;
    /* dlsym gives object pointers: ISO C reads them as function pointers only through their bytes. */
    void* pStartup = dlsym(pModule, "Startup");
    void* pShutdown = dlsym(pModule, "Shutdown");
    void* pLoad = dlsym(pModule, "Load");
    if (pStartup == NULL || pShutdown == NULL || pLoad == NULL) {
        fprintf(stderr, "the module lacks one of its exports\n");
        return 1;
    }
    memcpy(&pfnStartup, &pStartup, sizeof pfnStartup);
    memcpy(&pfnShutdown, &pShutdown, sizeof pfnShutdown);
    memcpy(&pfnLoad, &pLoad, sizeof pfnLoad);

    MSG msg;
    PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE);
    CCriticalParameterTable* pTable = VelunorTableCreate();
    unsigned char startup[VELUNOR_STARTUP_RECORD_SIZE] = {0};
    if (pTable == NULL ||
        pfnStartup(startup, GetCurrentThreadId(), kDataReady, kReplyReady, Log, pTable) != 1) {
        fprintf(stderr, "Startup of sensor 0 failed\n");
        return 1;
    }
    printf("sensor 0 started\n");
    fflush(stdout);

    int nRecords = 0;
    static unsigned char record[VELUNOR_MAX_RECORD_SIZE];
    while (nRecords < 3 &&
           MsgWaitForMultipleObjects(0, NULL, FALSE, 30000, QS_POSTMESSAGE) == WAIT_OBJECT_0) {
        while (nRecords < 3 && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            velunor_u32 dwSize = 0;
            velunor_u32 dwTick = 0;
            if (msg.message == kDataReady && pfnLoad(record, &dwSize, &dwTick, (int)msg.wParam) == 1) {
                velunor_u32 dwFrames;
                memcpy(&dwFrames, record + VELUNOR_RECORD_OFF_COUNT, sizeof dwFrames);
                printf("record: sensor %d, %u bytes, %u frames\n", (int)msg.wParam, (unsigned)dwSize,
                       (unsigned)dwFrames);
                ++nRecords;
            }
        }
    }
    tagCRITICALPARAMENTRY speed;
    if (VelunorTableLatest(pTable, 1, &speed) == 1) {
        printf("live: speed %.2f; (%u updates)\n", speed.dValue, (unsigned)VelunorTableUpdates(pTable));
    }
    const int nShutdown = pfnShutdown(0);
    VelunorTableDestroy(pTable);
    dlclose(pModule);
    return nRecords == 3 && nShutdown == 1 ? 0 : 1;
}
