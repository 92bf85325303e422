#include "tools/os/SystemMessage.h"

#include <cstring>

#if defined(_WIN32)
#include "platform/Platform.h"
#endif

std::string SystemErrorText(uint32_t dwError) {
#if defined(_WIN32)
    char szText[512] = {0};
    const DWORD dwLength = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          dwError, 0, szText, sizeof(szText), nullptr);
    std::string strText(szText, dwLength);
#else
    std::string strText(std::strerror(static_cast<int>(dwError)));
#endif
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' ' ||
                                strText.back() == '.')) {
        strText.pop_back();
    }
    return strText;
}

std::string SystemMessage(uint32_t dwError) {
    const std::string strText = SystemErrorText(dwError);
    return strText.empty() ? "Windows error " + std::to_string(dwError) : strText;
}
