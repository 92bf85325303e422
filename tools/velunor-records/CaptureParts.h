// A capture read in time order although its time steps back: parts of a capture joined out of order
// (mergecap -a of editcap -c parts), or a clock step while it was taken. Each part, a run of packets whose
// time does not step back, is read by a reader of its own from where it starts in the file, and the
// parts' datagrams are handed out merged by time, so that the account sees them as they were sent. The
// parts are found by a first reading of the file; at most kMaxParts readers are open at once.
#pragma once

#include "tools/capture/CaptureReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCaptureParts {
public:
    static const size_t kMaxParts = 16;

    // qwStarts: where each part begins, as the count of datagrams that a reader hands out before it (the
    // first part begins at 0), ascending; at most kMaxParts. Throws capture::CCaptureError.
    CCaptureParts(const std::string& strPath, const std::vector<uint64_t>& qwStarts);
    ~CCaptureParts();
    CCaptureParts(const CCaptureParts&) = delete;
    CCaptureParts& operator=(const CCaptureParts&) = delete;

    // The next datagram by time (at equal times, the part earlier in the file first); false at the end.
    // Valid until the next call.
    bool Next(capture::CCapturedDatagram& datagram);

private:
    struct CPart {
        std::unique_ptr<capture::CCaptureReader> m_pReader;
        uint64_t m_qwLeft = 0; // datagrams of the part not yet read (UINT64_MAX for the last part)
        capture::CCapturedDatagram m_head;
        bool m_bHead = false;
    };
    void Advance(CPart& part);

    std::vector<CPart> m_parts;
    size_t m_nGiven = SIZE_MAX; // the part whose head was handed out last
};

// Where a capture's time steps back, as a first reading finds it.
struct CTimeSteps {
    std::vector<uint64_t> m_qwStarts{0}; // where each part begins (as for CCaptureParts)
    uint64_t m_qwSteps = 0;
    int64_t m_llLargestNs = 0;
    uint64_t m_qwLargestPacket = 0; // the packet whose time stepped back the most
};
