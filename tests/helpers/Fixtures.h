// The kept test captures (tests/fixtures/capture), found from this header's own place in the source tree.
#pragma once

#include <string>

inline std::string CaptureFixture(const std::string& strName) {
    const std::string strThis = __FILE__;
    return strThis.substr(0, strThis.rfind("/tests/helpers/")) + "/tests/fixtures/capture/" + strName;
}
