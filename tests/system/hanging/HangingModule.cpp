// A module whose Shutdown never returns: the host tool's stop must still end, saying so, when a further
// stop request comes while it waits. With VELUNOR_TEST_STARTUP_MS its Startup takes that long, and with
// VELUNOR_TEST_SHUTDOWN_RETURNS its Shutdown returns 1 at once: a slow start that --duration must not
// count. Everything else answers as a plain sensor module would.
#include <velunor/VelunorVC.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" {

int VELUNOR_CDECL Startup(unsigned char*, velunor_u32, unsigned int, unsigned int, VELUNOR_LOGFN,
                          CCriticalParameterTable*) {
    if (const char* pszMs = std::getenv("VELUNOR_TEST_STARTUP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pszMs)));
    }
    return 1;
}

int VELUNOR_CDECL Shutdown(int) {
    if (std::getenv("VELUNOR_TEST_SHUTDOWN_RETURNS") != nullptr) {
        return 1;
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

int VELUNOR_CDECL Identify(tagSENSORINFO*, int) {
    return 0;
}

int VELUNOR_CDECL Load(unsigned char*, velunor_u32*, velunor_u32*, int) {
    return 0;
}

double VELUNOR_CDECL GetModuleVersion(void) {
    return 2.0;
}

int VELUNOR_CDECL SendCommand(int, int, char*) {
    return 0;
}

int VELUNOR_CDECL RetrieveStatus(unsigned char*, velunor_u32*, velunor_u32*, int) {
    return 0;
}

int VELUNOR_CDECL RouteMessage(const unsigned char*, velunor_u32, velunor_u32, velunor_u32, int) {
    return 0;
}

int VELUNOR_CDECL ResetSensor(int) {
    return 0;
}

int VELUNOR_CDECL IsSensorHealthy(int) {
    return 0;
}
}
