// How a host program's listening TCP socket holds its port: a program started again at once gets its
// port back past the lingering connections of the last one, and no other program can bind it meanwhile.
#pragma once

#include <cstdint>

// Before bind, on the socket's native handle. Best effort: a system that refuses the option leaves the
// socket as it was.
void HoldListenPort(uintptr_t uSocket);
