#include "tools/hostlib/PortCheck.h"

namespace {

std::string OthersText(const CPortSockets& sockets) {
    std::string strText;
    for (const CPortSharer& sharer : sockets.m_sharers) {
        strText += (strText.empty() ? "pid " : ", pid ") + std::to_string(sharer.m_dwPid);
        if (!sharer.m_strName.empty()) {
            strText += " (" + sharer.m_strName + ")";
        }
    }
    if (sockets.m_dwUnknownOwners != 0) {
        strText += std::string(strText.empty() ? "" : " and ") + std::to_string(sockets.m_dwUnknownOwners) +
                   " socket(s) of a program that cannot be seen";
    }
    return strText;
}

} // namespace

CPortVerdict CPortCheck::After() {
    const CPortSockets sockets = m_watch.Look();
    CPortVerdict verdict;
    if (!sockets.m_bKnown) {
        return verdict; // nothing is claimed where the system does not tell
    }
    const std::string strPort = "UDP port " + std::to_string(m_wPort);
    const std::string strOthers = OthersText(sockets);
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
