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

// The object, without the stream's framing. bBackfill: the samples are the last minute's, not new ones.
std::string WebMessageJson(const CWebStatus& status, const CWebViewCounts& counts,
                           const std::vector<CWebSample>& samples, bool bBackfill);
// As the event stream carries it: "data: " JSON "\n\n".
std::string WebEvent(const std::string& strJson);
