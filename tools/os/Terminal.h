// What the tools need to know of their standard streams.
#pragma once

#include <cstddef>
#include <cstdio>

// True when the stream is a terminal (a console on Windows), where a person reads along.
bool IsTerminal(std::FILE* pStream);
// Writes "\n" as it is on every platform: Windows' text mode would make it "\r\n", which JSON-line
// readers and diff do not expect.
void UseLfLineEnds(std::FILE* pStream);
// The width of the terminal the stream writes to, in columns (TIOCGWINSZ, the console's buffer info on
// Windows); 0 when it is not a terminal or does not say.
size_t TerminalColumns(std::FILE* pStream);
// Whether the terminal understands the erase-to-end-of-line sequence (ESC [ K): every POSIX terminal;
// a Windows console once its virtual terminal mode could be switched on (this call tries); not Wine's
// console, which prints the sequence as text.
bool TerminalErasesToEnd(std::FILE* pStream);
// Writes the text to the standard error with one plain write of the system, past the C library's
// buffers and locks, for a last word when a stream may be stuck.
void WriteStandardErrorNow(const char* pszText);
