// What the tools need to know of their standard streams.
#pragma once

#include <cstdio>

// True when the stream is a terminal (a console on Windows), where a person reads along.
bool IsTerminal(std::FILE* pStream);
// Writes "\n" as it is on every platform: Windows' text mode would make it "\r\n", which JSON-line
// readers and diff do not expect.
void UseLfLineEnds(std::FILE* pStream);
