// The kept test captures (tests/fixtures/capture), in the source tree that the build names.
#pragma once

#include <string>

inline std::string CaptureFixture(const std::string& strName) {
    return std::string(VELUNOR_SOURCE_DIR) + "/tests/fixtures/capture/" + strName;
}
