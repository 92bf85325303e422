// A module that answers GetModuleVersion with VELUNOR_TEST_MODULE_VERSION (2.0 without it) and otherwise
// does nothing: what a host does with a module of another version.
#include <velunor/VelunorVC.h>

#include <cstdlib>

extern "C" {

int VELUNOR_CDECL Startup(unsigned char*, velunor_u32, unsigned int, unsigned int, VELUNOR_LOGFN,
                          CCriticalParameterTable*) {
    return 1;
}

int VELUNOR_CDECL Shutdown(int) {
    return 1;
}

int VELUNOR_CDECL Identify(tagSENSORINFO*, int) {
    return 0;
}

int VELUNOR_CDECL Load(unsigned char*, velunor_u32*, velunor_u32*, int) {
    return 0;
}

double VELUNOR_CDECL GetModuleVersion(void) {
    const char* pszVersion = std::getenv("VELUNOR_TEST_MODULE_VERSION");
    return pszVersion != nullptr ? std::atof(pszVersion) : 2.0;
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
