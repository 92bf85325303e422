// Loads the installed module as a host would and asks for its version.
#include <velunor/VelunorVC.h>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#define OPEN_MODULE(path) reinterpret_cast<void*>(LoadLibraryA(path))
#define FIND_EXPORT(module, name) reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name))
#else
#include <dlfcn.h>
#define OPEN_MODULE(path) dlopen(path, RTLD_NOW)
#define FIND_EXPORT(module, name) dlsym(module, name)
#endif

int main() {
    void* pModule = OPEN_MODULE(VELUNOR_MODULE_FILE);
    if (pModule == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", VELUNOR_MODULE_FILE);
        return 1;
    }
    const char* const names[] = {"Startup",          "Shutdown",       "Identify",       "Load",
                                 "GetModuleVersion", "SendCommand",    "RetrieveStatus", "RouteMessage",
                                 "ResetSensor",      "IsSensorHealthy"};
    for (const char* pszName : names) {
        if (FIND_EXPORT(pModule, pszName) == nullptr) {
            std::fprintf(stderr, "missing export %s\n", pszName);
            return 1;
        }
    }
    auto pfnVersion =
        reinterpret_cast<VELUNOR_PFN_GETMODULEVERSION>(FIND_EXPORT(pModule, "GetModuleVersion"));
    const double dVersion = pfnVersion();
    std::printf("VelunorVC %.1f, largest record %d bytes\n", dVersion, VELUNOR_MAX_RECORD_SIZE);
    return dVersion == 2.0 ? 0 : 1;
}
