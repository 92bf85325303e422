#include "tools/velunor-host/HostOutput.h"
#include "tools/hostlib/PortCheck.h"

#include <algorithm>

uint64_t SentKind1(const vehicle::VehicleSummary& sent) {
    return sent.qwByKind[static_cast<int>(vehicle::DatagramKind::Kind1)];
}

uint64_t SentKind2(const vehicle::VehicleSummary& sent) {
    return sent.qwByKind[static_cast<int>(vehicle::DatagramKind::Kind2)];
}

uint64_t FramesLostToSharers(const CHostRunSummary& summary) {
    if (summary.m_sharersSeen.empty() && summary.m_dwUnknownSharersSeen == 0) {
        return 0;
    }
    uint64_t qwLost = 0;
    for (const auto& sensor : summary.m_sensors) {
        qwLost = std::max(qwLost, sensor.second.m_qwMissing);
    }
    if (summary.m_simulator.m_bRan) {
        const vehicle::VehicleSummary& sent = summary.m_simulator.m_sent;
        const uint64_t qwSent = SentKind1(sent) + SentKind2(sent);
        const uint64_t qwTaken = std::min(qwSent, summary.m_qwParameterUpdates);
        qwLost = std::max(qwLost, qwSent - qwTaken);
    }
    // What the module's own socket queue dropped is not the sharers'.
    const uint64_t qwDrops = summary.m_bKernelDropsKnown ? summary.m_qwKernelDrops : 0;
    return qwLost > qwDrops ? qwLost - qwDrops : 0;
}

std::string SharersSeenText(const CHostRunSummary& summary) {
    return PortSharersText(summary.m_sharersSeen, summary.m_dwUnknownSharersSeen);
}

std::string SharingText(const CPortSockets& sockets) {
    if (sockets.m_sharers.empty() && sockets.m_dwUnknownOwners == 0) {
        return std::string();
    }
    return "shared with " + PortSharersText(sockets.m_sharers, sockets.m_dwUnknownOwners) +
           ": the kernel hands each datagram to one of them";
}
