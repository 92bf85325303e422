#include "tools/velunor-host/StatusLine.h"
#include "tools/hostlib/PortCheck.h"
#include "tools/velunor-host/HostOutput.h"

#include <cstdio>

std::string StatusText(const CRunSnapshot& snapshot, uint64_t qwParameterDrops) {
    char szLine[160];
    std::snprintf(szLine, sizeof(szLine), "status     %.0f frames/s, %.1f records/s, %llu missing",
                  snapshot.m_dFramesPerSecond, snapshot.m_dRecordsPerSecond,
                  static_cast<unsigned long long>(snapshot.m_qwMissing));
    std::string strLine = szLine;
    const CPortSockets& sockets = snapshot.m_sockets;
    if (sockets.m_bDropsKnown) {
        strLine += ", kernel drops " + std::to_string(sockets.m_qwDrops);
    }
    if (sockets.m_bKnown && !sockets.m_bOwnSocket && !sockets.m_bOwnMaybeUnseen) {
        strLine += ", NOT LISTENING";
    }
    if (!sockets.m_sharers.empty() || sockets.m_dwUnknownOwners != 0) {
        strLine += ", port SHARED with " + (sockets.m_sharers.empty()
                                                ? std::to_string(sockets.m_dwUnknownOwners) + " unseen"
                                                : PortSharersText(sockets.m_sharers, 0));
    }
    if (qwParameterDrops != 0) {
        strLine += ", " + std::to_string(qwParameterDrops) + " parameter events not shown";
    }
    for (const auto& health : snapshot.m_health) {
        strLine += ", sensor " + std::to_string(health.first) + (health.second ? " healthy" : " UNHEALTHY");
    }
    return strLine;
}
