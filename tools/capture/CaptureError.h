// The failure of a capture file operation: opening, a link type the tools cannot read, a damaged file,
// a write that the disk refused. Raised by the capture classes, caught at the tool's operation boundary.
#pragma once

#include <stdexcept>
#include <string>

namespace capture {

class CCaptureError : public std::runtime_error {
public:
    explicit CCaptureError(const std::string& strText) : std::runtime_error(strText) {}
};

} // namespace capture
