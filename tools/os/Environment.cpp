#include "tools/os/Environment.h"
#include "platform/Platform.h"

#include <cstdlib>

bool SetEnvironmentValue(const char* pszName, const char* pszValue) {
#if defined(_WIN32)
    return _putenv_s(pszName, pszValue) == 0;
#else
    return setenv(pszName, pszValue, 1) == 0;
#endif
}
