/*
 * Chooses between the readable and the JSON output, and words the facts about a shared port for
 * people. SharingText builds on SharersText, which RunHost also uses alone for its status line and
 * its error about a port that is held.
 */
#include "tools/host/HostOutput.h"
#include "tools/host/JsonOutput.h"
#include "tools/host/TextOutput.h"
#include "tools/common/PrintableText.h"

#include <utility>

uint64_t SentKind1(const vehicle::VehicleSummary& sent) {
    return sent.qwByKind[static_cast<int>(vehicle::DatagramKind::Kind1)];
}

uint64_t SentKind2(const vehicle::VehicleSummary& sent) {
    return sent.qwByKind[static_cast<int>(vehicle::DatagramKind::Kind2)];
}

std::string SharersText(const std::vector<CPortSharer>& sharers) {
    std::string strText;
    for (const CPortSharer& sharer : sharers) {
        strText += (strText.empty() ? "pid " : ", pid ") + std::to_string(sharer.m_dwPid);
        if (!sharer.m_strName.empty()) {
            strText += " (" + PrintableText(sharer.m_strName) + ")";
        }
    }
    return strText;
}

// Sockets whose owner is unknown are counted, not named: one known and two unknown owners give
// "shared with pid 77 and 2 socket(s) of a program that cannot be seen", followed by the kernel's
// rule.
std::string SharingText(const CPortSockets& sockets) {
    if (sockets.m_sharers.empty() && sockets.m_dwUnknownOwners == 0) {
        return std::string();
    }
    std::string strText = "shared with ";
    if (!sockets.m_sharers.empty()) {
        strText += SharersText(sockets.m_sharers);
    }
    if (sockets.m_dwUnknownOwners != 0) {
        strText += std::string(sockets.m_sharers.empty() ? "" : " and ") +
                   std::to_string(sockets.m_dwUnknownOwners) + " socket(s) of a program that cannot be seen";
    }
    return strText + ": the kernel hands each datagram to one of them";
}

// bQuiet has no effect on JSON lines.
std::unique_ptr<CHostOutput> CHostOutput::Create(bool bJsonLines, LineFunction fnOut, LineFunction fnErr,
                                                 bool bQuiet) {
    if (bJsonLines) {
        return CreateJsonOutput(std::move(fnOut), std::move(fnErr));
    }
    return CreateTextOutput(std::move(fnOut), std::move(fnErr), bQuiet);
}
