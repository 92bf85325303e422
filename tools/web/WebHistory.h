// The values the web view has kept over the run: what a page that opens late is shown of the last minute,
// and what the page's CSV link downloads. Bounded: past kMaxSamples the oldest go first, counted. Used on
// the view's own thread only.
#pragma once

#include "tools/web/WebSampler.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CWebHistory {
public:
    // About two hours of six types at ten intervals a second with a spread of values.
    enum : size_t { kMaxSamples = 1000000 };

    explicit CWebHistory(size_t nMaxSamples = kMaxSamples) : m_nMaxSamples(nMaxSamples) {}

    void Append(const std::vector<CWebSample>& samples);
    // The samples whose tick lies within dwSpanMs of the newest one's (tick differences wrap as ticks do).
    std::vector<CWebSample> Recent(uint32_t dwSpanMs) const;
    // Every sample kept, as CSV: a header line, then type, tick, value and bits per line.
    std::string Csv() const;

    size_t Size() const { return m_samples.size(); }
    uint64_t Forgotten() const { return m_qwForgotten; }

private:
    const size_t m_nMaxSamples;
    std::deque<CWebSample> m_samples;
    uint64_t m_qwForgotten = 0;
};

// The value with these bits as text that reads back as the same double: nan, inf and -inf by name.
std::string WebValueText(uint64_t qwBits);
