/*
 * Wraps the system's terminal calls for a stdio stream, with a Windows and a POSIX body for each.
 * Nothing is kept between calls: the system is asked again about the stream's descriptor or
 * handle. For a stream sent to a file, the width is 0 and the erase test false.
 */
#include "tools/os/Terminal.h"
#include "platform/Platform.h"

#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

bool IsTerminal(std::FILE* pStream) {
#if defined(_WIN32)
    return _isatty(_fileno(pStream)) != 0;
#else
    return isatty(fileno(pStream)) != 0;
#endif
}

void UseLfLineEnds(std::FILE* pStream) {
#if defined(_WIN32)
    // Flushed first, because line ends are translated on the way to the descriptor: text printed
    // earlier would otherwise go out in the new mode.
    std::fflush(pStream);
    _setmode(_fileno(pStream), _O_BINARY);
#else
    static_cast<void>(pStream);
#endif
}

#if defined(_WIN32)

namespace {

HANDLE ConsoleOf(std::FILE* pStream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pStream)));
}

} // namespace

size_t TerminalColumns(std::FILE* pStream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(ConsoleOf(pStream), &info)) {
        return 0;
    }
    // Both edges lie inside the window, hence the 1: Left 0 and Right 79 make 80 columns.
    const int iColumns = info.srWindow.Right - info.srWindow.Left + 1;
    return iColumns > 0 ? static_cast<size_t>(iColumns) : 0;
}

bool TerminalErasesToEnd(std::FILE* pStream) {
    // Wine's console takes the mode but prints the sequence as text, which then wraps the line.
    const HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    if (hNtdll != nullptr && GetProcAddress(hNtdll, "wine_get_version") != nullptr) {
        return false;
    }
    const HANDLE hConsole = ConsoleOf(pStream);
    DWORD dwMode = 0;
    if (!GetConsoleMode(hConsole, &dwMode)) {
        return false;
    }
    const DWORD dwVirtualTerminal = 0x0004; // ENABLE_VIRTUAL_TERMINAL_PROCESSING, Windows 10 on
    // The bit is added to the modes already set, and a console that refuses it gives false.
    return (dwMode & dwVirtualTerminal) != 0 || SetConsoleMode(hConsole, dwMode | dwVirtualTerminal) != 0;
}

void WriteStandardErrorNow(const char* pszText) {
    _write(2, pszText, static_cast<unsigned int>(std::strlen(pszText)));
}

#else

size_t TerminalColumns(std::FILE* pStream) {
    winsize size = {};
    if (ioctl(fileno(pStream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

bool TerminalErasesToEnd(std::FILE* pStream) {
    return IsTerminal(pStream);
}

void WriteStandardErrorNow(const char* pszText) {
    size_t nLeft = std::strlen(pszText);
    // write may take only part of the text, so pointer and count move on by what it took.
    while (nLeft != 0) {
        const ssize_t nWritten = write(2, pszText, nLeft);
        if (nWritten <= 0) {
            return; // nothing more can be said
        }
        pszText += nWritten;
        nLeft -= static_cast<size_t>(nWritten);
    }
}

#endif
