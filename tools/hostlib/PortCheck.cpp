#include "tools/hostlib/PortCheck.h"
#include "tools/common/PrintableText.h"

#include <chrono>
#include <thread>

std::string PortSharersText(const std::vector<CPortSharer>& sharers, uint32_t dwUnknownOwners) {
    std::string strText;
    for (const CPortSharer& sharer : sharers) {
        strText += (strText.empty() ? "pid " : ", pid ") + std::to_string(sharer.m_dwPid);
        if (!sharer.m_strName.empty()) {
            strText += " (" + PrintableText(sharer.m_strName) + ")";
        }
    }
    if (dwUnknownOwners != 0) {
        strText += std::string(strText.empty() ? "" : " and ") + std::to_string(dwUnknownOwners) +
                   " socket(s) of a program that cannot be seen";
    }
    return strText;
}

CPortVerdict CPortCheck::After() {
    // Wine's table of sockets may show the module's new one a moment late: a missing socket is looked for
    // again, for a fifth of a second, before it counts as missing.
    CPortSockets sockets = m_watch.Look();
    for (int iLook = 0;
         iLook < kMissingLooks && sockets.m_bKnown && !sockets.m_bOwnSocket && !sockets.m_bOwnMaybeUnseen;
         ++iLook) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kMissingLookMs));
        sockets = m_watch.Look();
    }
    CPortVerdict verdict;
    if (!sockets.m_bKnown) {
        return verdict; // nothing is claimed where the system does not tell
    }
    const std::string strPort = "UDP port " + std::to_string(m_wPort);
    const std::string strOthers = PortSharersText(sockets.m_sharers, sockets.m_dwUnknownOwners);
    if (!sockets.m_bOwnSocket && !sockets.m_bOwnMaybeUnseen) {
        verdict.m_bListening = false;
        verdict.m_strText = "the module could not listen on " + strPort + ": its socket is not bound there";
        if (!strOthers.empty()) {
            verdict.m_strText += "; the port is held by " + strOthers;
        }
    } else if (!strOthers.empty()) {
        verdict.m_strText = strPort + " is shared with " + strOthers +
                            ": the system hands each datagram to one of them, so the module sees only part";
    }
    return verdict;
}
