// What velunor-host tells its web view: the snapshot of the run (counters, the ready line, health per
// sensor with the time of its last change, losses by cause) that the view asks for several times a
// second, filled from the run's own tallies.
#pragma once

#include "tools/os/UdpPortSockets.h"
#include "tools/velunor-host/HostTally.h"
#include "tools/velunor-host/ParameterWriter.h"
#include "tools/web/WebStatus.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CHostWebSource final : public IWebStatusSource {
public:
    // bSimulated: the run's own simulated vehicle sends, and it sends no frame of a wrong length, so
    // the batch rule drops nothing; otherwise missing frames may be the batch rule's.
    CHostWebSource(const CHostTally& tally, const CParameterWriter& parameters, unsigned short wPort,
                   bool bSimulated);

    void SetReady(const CWebReady& ready);
    // After each health check.
    void NoteHealth(int iIndex, bool bHealthy);
    // The run is over: the pages are told so from the next update on.
    void End(int iStatus, const std::string& strReason);
    // Until the view has built nUpdates updates since End (so that a page has the end before the view
    // stops), or the time is up: a view without pages builds none.
    void WaitForEndSent(unsigned nUpdates, std::chrono::milliseconds timeout);
    void FillStatus(CWebStatus& status) override;
    void FillHealthTurns(std::vector<CWebHealthTurn>& turns) override;

    // Turns kept per sensor: those of the past two minutes and the one before, at most this many.
    enum : size_t { kMaxTurns = 2048 };
    static constexpr double kTurnsKeptS = 120;

private:
    double Seconds() const;

    const CHostTally& m_tally;
    const CParameterWriter& m_parameters;
    const bool m_bSimulated;
    const std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    std::condition_variable m_endSent;
    CWebEnd m_end;
    unsigned m_nSentSinceEnd = 0;
    CWebReady m_ready;
    struct CHealth {
        bool m_bHealthy = false;
        double m_dSince = 0;
        std::deque<CWebHealthTurn> m_turns;
    };
    std::map<int, CHealth> m_health;
    // The kernel's counter is read at most once a second: it walks a system table.
    std::chrono::steady_clock::time_point m_nextDropsRead;
    CUdpPortWatch m_watch; // the module's socket's drops, and the programs sharing the port
    bool m_bDropsKnown = false;
    uint64_t m_qwDrops = 0;
    bool m_bSharersKnown = false;
    bool m_bOwnSocket = true;
    std::vector<CWebSharer> m_sharers;
};
