#include "tools/web/WebAddress.h"
#include "tools/common/OptionTable.h"

#include <cstdint>

namespace {

// The option table's strict reader: digits only, no sign, no blanks.
bool ParsePort(const std::string& strText, unsigned short& wPort) {
    uint64_t qwPort = 0;
    if (!ReadUnsigned(strText, 65535, qwPort)) {
        return false;
    }
    wPort = static_cast<unsigned short>(qwPort);
    return true;
}

} // namespace

bool ParseWebAddress(const std::string& strText, CWebAddress& address, std::string& strError) {
    CWebAddress parsed;
    // Without a colon the whole text is the port, and the host keeps its default.
    std::string strPort = strText;
    if (!strText.empty() && strText[0] == '[') {
        const size_t nClose = strText.find("]:");
        if (nClose == std::string::npos || nClose == 1) {
            strError =
                "--web " + strText + ": an IPv6 address goes in brackets before the port, as [::1]:8080";
            return false;
        }
        // In [::1]:8080 the closing bracket is at 4: three characters from 1 give ::1, the text
        // from 6 gives 8080.
        parsed.m_strHost = strText.substr(1, nClose - 1);
        strPort = strText.substr(nClose + 2);
    } else {
        const size_t nColon = strText.rfind(':');
        if (nColon != std::string::npos) {
            parsed.m_strHost = strText.substr(0, nColon);
            strPort = strText.substr(nColon + 1);
            // An unbracketed ::1:8080 splits into ::1 and 8080 and is refused for the colons left
            // in the host.
            if (parsed.m_strHost.empty() || parsed.m_strHost.find(':') != std::string::npos) {
                strError = "--web " + strText + ": give [ADDR:]PORT, an IPv6 address in brackets";
                return false;
            }
        }
    }
    if (!ParsePort(strPort, parsed.m_wPort)) {
        strError = "--web " + strText + ": the port must be a number from 0 to 65535 (0: any free port)";
        return false;
    }
    address = parsed;
    return true;
}
