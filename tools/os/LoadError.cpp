#include "tools/os/LoadError.h"
#include "platform/Platform.h"
#include "tools/os/SystemMessage.h"

std::string LastLoadErrorText() {
#if defined(_WIN32)
    const DWORD dwError = GetLastError();
    return dwError == 0 ? std::string() : SystemErrorText(dwError);
#else
    return std::string();
#endif
}
