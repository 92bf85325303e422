// Copies of one datagram in a capture: a capture on two interfaces at once (dumpcap -i lo -i any), or two
// captures of one run merged (mergecap), holds each datagram twice. The same bytes from the same sender,
// with the same IPv4 identification, stamped within a short time of each other are one datagram seen
// twice: the later one in the file is a copy, counted by the pair of interfaces it came on and not
// accounted again. The stamps are compared, not the file's order: dumpcap writes what each interface
// gave in turns, so a copy may come in the file well after its original's neighbours. Holds the last
// kMaxHeld datagrams, in a table allocated once.
#pragma once

#include "tools/capture/CapturedDatagram.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class CCaptureCopies {
public:
    // Two copies of one datagram are this close in time: one host's captures stamp them microseconds
    // apart, while a sender that sends the same bytes again (a heartbeat, a vehicle at rest whose stack
    // puts 0 in the identification of every unfragmented datagram) does so at its rate, further apart.
    static const int64_t kWindowNs = 1000000;
    static const uint32_t kMaxHeld = 1u << 16;

    CCaptureCopies();

    // True when the datagram is a copy of one seen before (and counts it); false for a datagram seen first.
    bool IsCopy(const capture::CCapturedDatagram& datagram);

    uint64_t Copies() const { return m_qwCopies; }
    // The copies by the two interfaces they came on, the lower number first (the same twice: copies on one).
    const std::map<std::pair<uint32_t, uint32_t>, uint64_t>& ByInterfaces() const { return m_byInterfaces; }

private:
    // One datagram seen first, in an open-addressed table of twice kMaxHeld slots: held while fewer than
    // kMaxHeld datagrams came after it, and left in place (but no longer matched) after that, so that
    // nothing is allocated per datagram.
    struct CSeen {
        uint64_t m_qwKey = 0;
        int64_t m_llTimeNs = 0;
        uint64_t m_qwSerial = 0; // 0: never used
        uint32_t m_dwInterface = 0;
    };
    bool Held(const CSeen& seen) const {
        return seen.m_qwSerial != 0 && m_qwSerial - seen.m_qwSerial < kMaxHeld;
    }

    std::vector<CSeen> m_slots;
    uint64_t m_qwSerial = 0; // of the last datagram seen first
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> m_byInterfaces;
    uint64_t m_qwCopies = 0;
};
