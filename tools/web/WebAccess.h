// Which names a request may call the web view by. A page of another site whose name has been pointed at
// this machine (DNS rebinding) carries that site's name, so the view answers only to the addresses it
// listens on and to names that only this machine answers to, on a loopback address and off it alike.
#pragma once

#include <string>

class CWebAccess {
public:
    CWebAccess() = default;
    // strListen: the address listened on (IPv6 without brackets); wPort: its port; strHostName: this
    // machine's name ("" when unknown), answered to off loopback.
    CWebAccess(const std::string& strListen, unsigned short wPort, const std::string& strHostName);

    // strAuthority: the Host header, or the authority of an absolute request target ("name[:port]");
    // strReachedAt: the address the connection came in on (for an address that listens on every one).
    // Names are compared without regard to case, addresses as addresses; the port must be this one
    // (absent only for port 80).
    bool Allows(const std::string& strAuthority, const std::string& strReachedAt) const;
    bool Loopback() const { return m_bLoopback; }

private:
    bool AllowsName(const std::string& strName, const std::string& strReachedAt) const;

    std::string m_strListen;
    unsigned short m_wPort = 0;
    std::string m_strHostName; // lower case
    bool m_bLoopback = true;
};

// What to tell the person running the tool when the view listens off loopback on strHost (as in the
// page's address: IPv6 in brackets) and wPort: that other machines reach it, and by what.
std::string WebReachNotice(const std::string& strHost, unsigned short wPort, const std::string& strHostName);
