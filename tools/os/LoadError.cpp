#include "tools/os/LoadError.h"
#include "platform/Platform.h"

std::string LastLoadErrorText() {
#if defined(_WIN32)
    const DWORD dwError = GetLastError();
    if (dwError == 0) {
        return std::string();
    }
    char szText[512] = {0};
    DWORD dwLength = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                    dwError, 0, szText, sizeof(szText), nullptr);
    // The system's text ends with a line break.
    while (dwLength > 0 && (szText[dwLength - 1] == '\n' || szText[dwLength - 1] == '\r' ||
                            szText[dwLength - 1] == ' ' || szText[dwLength - 1] == '.')) {
        --dwLength;
    }
    return std::string(szText, dwLength);
#else
    return std::string();
#endif
}
