#include "tools/web/WebAccess.h"
#include "tools/common/OptionTable.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

namespace asio = boost::asio;

namespace {

std::string Lower(std::string strText) {
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return strText;
}

// An IPv4 client of an IPv6 socket that takes both is seen as ::ffff:a.b.c.d; its browser says a.b.c.d.
asio::ip::address Plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

bool ParseAddress(const std::string& strText, asio::ip::address& address) {
    boost::system::error_code ec;
    address = Plain(asio::ip::make_address(strText, ec));
    return !ec;
}

// "name", "name:port", "[v6]" or "[v6]:port" into the name (brackets kept) and the port's text.
bool SplitAuthority(const std::string& strAuthority, std::string& strName, std::string& strPort,
                    bool& bPort) {
    size_t nNameEnd = 0;
    if (!strAuthority.empty() && strAuthority[0] == '[') {
        nNameEnd = strAuthority.find(']');
        if (nNameEnd == std::string::npos) {
            return false;
        }
        ++nNameEnd;
    } else {
        nNameEnd = std::min(strAuthority.find(':'), strAuthority.size());
    }
    strName = strAuthority.substr(0, nNameEnd);
    bPort = nNameEnd < strAuthority.size();
    if (bPort && strAuthority[nNameEnd] != ':') {
        return false;
    }
    strPort = bPort ? strAuthority.substr(nNameEnd + 1) : std::string();
    return !strName.empty();
}

bool SamePort(const std::string& strPort, bool bPort, unsigned short wPort) {
    if (!bPort) {
        return wPort == 80; // what a browser leaves out
    }
    uint64_t qwPort = 0;
    return ReadUnsigned(strPort, 65535, qwPort) && qwPort == wPort;
}

} // namespace

CWebAccess::CWebAccess(const std::string& strListen, unsigned short wPort, const std::string& strHostName)
    : m_strListen(strListen), m_wPort(wPort), m_strHostName(Lower(strHostName)) {
    asio::ip::address listen;
    m_bLoopback = ParseAddress(strListen, listen) && listen.is_loopback();
}

bool CWebAccess::Allows(const std::string& strAuthority, const std::string& strReachedAt) const {
    std::string strName;
    std::string strPort;
    bool bPort = false;
    // No user or password: a Host header has none, and an absolute target that has one is not a browser's.
    if (strAuthority.find('@') != std::string::npos ||
        !SplitAuthority(strAuthority, strName, strPort, bPort) || !SamePort(strPort, bPort, m_wPort)) {
        return false;
    }
    return AllowsName(strName, strReachedAt);
}

bool CWebAccess::AllowsName(const std::string& strName, const std::string& strReachedAt) const {
    asio::ip::address listen;
    asio::ip::address reachedAt;
    const bool bListen = ParseAddress(m_strListen, listen);
    const bool bReachedAt = ParseAddress(strReachedAt, reachedAt);
    const bool bLocal = m_bLoopback || (bReachedAt && reachedAt.is_loopback());
    asio::ip::address named;
    const bool bBracketed = strName.front() == '[' && strName.back() == ']';
    if (bBracketed ? ParseAddress(strName.substr(1, strName.size() - 2), named) && named.is_v6()
                   : ParseAddress(strName, named) && named.is_v4()) {
        // An address in the name cannot be another site's: one the view listens on or was reached at.
        return (bListen && named == listen) || (bReachedAt && named == reachedAt) ||
               (bLocal && named.is_loopback());
    }
    if (bBracketed) {
        return false;
    }
    const std::string strLower = Lower(strName);
    if (strLower == "localhost") {
        return bLocal;
    }
    return !m_bLoopback && !m_strHostName.empty() && strLower == m_strHostName;
}

std::string WebReachNotice(const std::string& strHost, unsigned short wPort, const std::string& strHostName) {
    const std::string strPort = std::to_string(wPort);
    const std::string strName =
        strHostName.empty() ? std::string()
                            : " or by this machine's name (http://" + strHostName + ":" + strPort + "/)";
    const std::string strWhere =
        strHost == "0.0.0.0" || strHost == "[::]"
            ? "listens on port " + strPort +
                  " of every address of this machine and is reachable from other machines at "
                  "http://ADDRESS:" +
                  strPort + "/" + strName
            : "at http://" + strHost + ":" + strPort + "/ is reachable from other machines" + strName;
    return "the live view " + strWhere +
           ": whoever reaches it sees the run; there is no login and no encryption";
}
