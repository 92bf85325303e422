// The system's words for an error number: on Windows the text FormatMessage gives, without its line
// break and final stop; elsewhere strerror's.
#pragma once

#include <cstdint>
#include <string>

// Empty when the system has no text for it.
std::string SystemErrorText(uint32_t dwError);
// The text, or "Windows error N" where the system has none.
std::string SystemMessage(uint32_t dwError);
