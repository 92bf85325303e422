#include "tools/os/StateFolder.h"

#include <cstdlib>

std::string UserStateFolder() {
#if defined(_WIN32)
    const char* pszLocal = std::getenv("LOCALAPPDATA");
    return pszLocal != nullptr && *pszLocal != '\0' ? std::string(pszLocal) + "\\VelunorVC" : std::string();
#else
    const char* pszState = std::getenv("XDG_STATE_HOME");
    if (pszState != nullptr && *pszState == '/') {
        return std::string(pszState) + "/velunor";
    }
    const char* pszHome = std::getenv("HOME");
    return pszHome != nullptr && *pszHome == '/' ? std::string(pszHome) + "/.local/state/velunor"
                                                 : std::string();
#endif
}
