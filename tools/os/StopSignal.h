// Lets a tool stop cleanly on Ctrl-C, SIGINT or SIGTERM: the handler only sets a flag that the tool's own
// loop watches, so every sensor is still shut down and the module unloaded on the way out.
#pragma once

#include <atomic>

// From now on Ctrl-C and SIGINT, SIGTERM and, on Windows, closing the console set *pStop instead of ending
// the process. Later requests do not end it either: they are counted, and a tool whose stop may hang
// decides what a second one does. A null pointer restores the default handling.
void InstallStopSignal(std::atomic<bool>* pStop);
// The requests since the handler was installed.
int StopRequests();
// A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process at once, so
// that the tool still stops its work in order (POSIX; Windows has no such signal).
void IgnoreBrokenPipe();
