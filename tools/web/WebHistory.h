// The values the web view has kept over the run: what a page that opens late is shown of the last minute,
// and what the page's CSV link downloads, piece by piece as the download goes, so that a download holds
// one piece at a time however long the run. Bounded: past kMaxSamples the oldest go first, counted. Used
// on the view's own thread only. The sums of each interval's finite values are kept for the late page
// alone, a little longer than it is shown.
#pragma once

#include "tools/web/WebSampler.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Where a CSV download stands: the samples it has yet to give, by their number in the run (the run's
// first sample is 0), the end fixed when it starts.
struct CWebCsvCursor {
    bool m_bStarted = false;
    uint64_t m_qwNext = 0;
    uint64_t m_qwEnd = 0;
};

class CWebHistory {
public:
    // About two hours of six types at ten intervals a second with a spread of values.
    enum : size_t { kMaxSamples = 1000000 };
    enum : size_t { kCsvPieceBytes = 16384 };

    // The sums: two minutes of 64 types at ten intervals a second at most.
    enum : uint32_t { kSumSpanMs = 120000 };
    enum : size_t { kMaxSums = 64 * 10 * 120 };

    explicit CWebHistory(size_t nMaxSamples = kMaxSamples) : m_nMaxSamples(nMaxSamples) {}

    void Append(const std::vector<CWebSample>& samples, const std::vector<CWebSum>& sums = {});
    // The samples whose tick lies within dwSpanMs of the newest one's (tick differences wrap as ticks do).
    std::vector<CWebSample> Recent(uint32_t dwSpanMs) const;
    // The sums whose first tick lies within dwSpanMs of the newest sample's (up to kSumSpanMs).
    std::vector<CWebSum> RecentSums(uint32_t dwSpanMs) const;
    // The next piece of the CSV of every sample kept when the download started: first the header line
    // (after a comment line with the count of samples not kept), then the rows, type, tick, value and
    // bits, about nBytes at a time. False, adding nothing, once all has been given. Samples that go while
    // the download is under way (the bound reached during a slow one) are said in a comment line where
    // their rows would have been.
    bool NextCsvPiece(CWebCsvCursor& cursor, std::string& strPiece, size_t nBytes = kCsvPieceBytes) const;
    // The whole CSV at once.
    std::string Csv() const;

    size_t Size() const { return m_samples.size(); }
    uint64_t Forgotten() const { return m_qwForgotten; }

private:
    void ForgetOldSums();

    const size_t m_nMaxSamples;
    std::deque<CWebSample> m_samples;
    std::deque<CWebSum> m_sums;
    uint64_t m_qwForgotten = 0; // also the number of the oldest sample kept
};

// The value with these bits as text that reads back as the same double: nan, inf and -inf by name.
std::string WebValueText(uint64_t qwBits);
