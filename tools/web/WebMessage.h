// One update of the live stream as the page reads it: a JSON object with the run's status and the values
// kept since the previous update (or, for a page that has just connected, those of the last minute).
#pragma once

#include "tools/web/WebSampler.h"
#include "tools/web/WebStatus.h"

#include <cstdint>
#include <string>
#include <vector>

struct CWebViewCounts {
    uint64_t m_qwDroppedUpdates = 0; // updates not sent to a page that did not keep up
    uint64_t m_qwForgotten = 0;      // the oldest samples of a long run, no longer in the CSV
    uint64_t m_qwRefused = 0;        // values of types beyond what the view keeps
};

// The values an update carries: those kept since the previous one, or for a page that has just connected
// (the backfill) the last minute's, with what it takes to shade the stretches a page open all along did.
struct CWebValues {
    std::vector<CWebSample> m_samples;
    std::vector<CWebSum> m_sums;
    bool m_bBackfill = false;
    std::vector<CWebHealthTurn> m_turns;
    // Seconds since the view took the newest sample: it ties the samples' ticks to the run's seconds.
    // Negative where there is none.
    double m_dNewestAge = -1;
};

// The object, without the stream's framing.
std::string WebMessageJson(const CWebStatus& status, const CWebViewCounts& counts, const CWebValues& values);
// As the event stream carries it: "data: " JSON "\n\n".
std::string WebEvent(const std::string& strJson);
