/*
 * Works on the descriptor beneath a stdio stream; only Windows needs its line-end mode changed.
 */
#include "platform/host/Terminal.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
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
    // Flushed first, so text already buffered goes out under the old mode.
    std::fflush(pStream);
    _setmode(_fileno(pStream), _O_BINARY);
#else
    static_cast<void>(pStream);
#endif
}
