// Why the system's loader refused a library, in words: on Windows the text FormatMessage gives for the
// thread's last error (LoadLibraryA leaves only a number, such as 126), read right after the failed
// load; elsewhere empty, as dlerror's message says it already.
#pragma once

#include <string>

std::string LastLoadErrorText();
