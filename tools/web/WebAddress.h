// Where the web view listens: `--web [ADDR:]PORT`. Only the loopback address unless another is given.
#pragma once

#include <string>

struct CWebAddress {
    std::string m_strHost = "127.0.0.1"; // an IPv4 address, or an IPv6 address without its brackets
    unsigned short m_wPort = 0;          // 0: a free port, chosen by the system
};

// "PORT", "ADDR:PORT" or "[IPV6]:PORT". False with the reason when the text is none of them; the
// address itself is checked when the view binds.
bool ParseWebAddress(const std::string& strText, CWebAddress& address, std::string& strError);
