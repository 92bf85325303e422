/*
 * Turns post times into gaps between beats, keeps the last kBeats of them in a ring, and predicts
 * from their spread when to watch for the next.
 */
#include "PostRhythm.h"

#include <algorithm>

namespace velunor::posix {

void CPostRhythm::OnPost(int64_t llNowNs) {
    // Measured from the latest post, not the beat's first, so a chain of close posts stays one
    // beat.
    const bool bSameBeat = m_llLastNs != 0 && llNowNs - m_llLastNs < kSameBeatNs;
    m_llLastNs = llNowNs;
    if (bSameBeat) {
        return;
    }
    if (m_llBeatNs != 0) {
        m_allGapsNs[m_nNext] = llNowNs - m_llBeatNs;
        m_nNext = (m_nNext + 1) % kBeats;
        m_nGaps = std::min(m_nGaps + 1, static_cast<unsigned>(kBeats));
    }
    m_llBeatNs = llNowNs;
}

CWatchWindow CPostRhythm::Next() const {
    if (m_nGaps < kBeats) {
        return CWatchWindow();
    }
    const auto range = std::minmax_element(m_allGapsNs, m_allGapsNs + kBeats);
    const int64_t llShortest = *range.first;
    const int64_t llLongest = *range.second;
    if (llLongest - llShortest > kJitterNs || llShortest < kShortestBeatNs || llLongest > kLongestBeatNs) {
        return CWatchWindow();
    }
    // The shortest gap: a beat that comes early is watched for, one that comes late costs the grace.
    const int64_t llDueNs = m_llBeatNs + llShortest;
    CWatchWindow window;
    // Gaps of 2.50 to 2.54 ms give a window from 2.35 to 2.64 ms after the beat's first post.
    window.m_llFromNs = llDueNs - kLeadNs;
    window.m_llUntilNs = llDueNs + (llLongest - llShortest) + kGraceNs;
    return window;
}

} // namespace velunor::posix
