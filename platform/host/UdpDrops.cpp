/*
 * Adds up the drop counts of the UDP sockets on one local port by reading the kernel's text tables
 * line by line. ReadUdpDrops runs AddDrops over the IPv4 and the IPv6 table with one shared sum,
 * and one matching socket in either is enough for success. A table that cannot be opened simply
 * yields no lines.
 */
#include "platform/host/UdpDrops.h"

#include <fstream>
#include <sstream>
#include <string>

#if !defined(_WIN32)

namespace {

// Lines such as "  12: 00000000:0C1C 00000000:0000 07 00000000:00000000 00:00000000 00000000 1000 0 4711
// 2 0000000000000000 0", whose last column is the drop count.
bool AddDrops(const char* pszFile, unsigned short wPort, uint64_t& qwDrops) {
    std::ifstream in(pszFile);
    std::string strLine;
    bool bFound = false;
    std::getline(in, strLine); // the heading
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strSlot, strLocal, strLast, strField;
        fields >> strSlot >> strLocal;
        // The port follows the last colon in hexadecimal: "00000000:0C1C" gives 0C1C, which is
        // port 3100.
        const size_t nColon = strLocal.rfind(':');
        if (nColon == std::string::npos) {
            continue;
        }
        unsigned long ulPort = 0;
        try {
            ulPort = std::stoul(strLocal.substr(nColon + 1), nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (ulPort != wPort) {
            continue;
        }
        // Runs to the end of the line, so the number of columns in between does not matter.
        while (fields >> strField) {
            strLast = strField;
        }
        try {
            qwDrops += std::stoull(strLast);
            bFound = true;
        } catch (const std::exception&) {
        }
    }
    return bFound;
}

} // namespace

bool ReadUdpDrops(unsigned short wPort, uint64_t& qwDrops) {
    uint64_t qwSum = 0;
    const bool bFour = AddDrops("/proc/net/udp", wPort, qwSum);
    const bool bSix = AddDrops("/proc/net/udp6", wPort, qwSum);
    if (!bFour && !bSix) {
        return false;
    }
    // Set on success alone; after false the caller's value is unchanged.
    qwDrops = qwSum;
    return true;
}

#else

bool ReadUdpDrops(unsigned short, uint64_t&) {
    return false;
}

#endif
