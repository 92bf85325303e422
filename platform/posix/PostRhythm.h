// The beat of the posts to one thread's queue. A module posts one data-ready message per record, so at a
// steady frame rate the posts come at a steady beat (every 2.5 ms at 10,000 frames a second). A thread that
// waits for them in GetMessageA can then wake a little before the next one is due and watch its queue for
// it: where an idle core sleeps deeply (a virtual machine's halted processor), a thread woken by the post
// itself starts tens of microseconds later, more than everything else between a datagram and its record.
// Only the bookkeeping lives here; the times come from the caller.
#pragma once

#include <cstdint>

namespace velunor::posix {

// When a waiter should look at its queue without sleeping: from m_llFromNs to m_llUntilNs.
struct CWatchWindow {
    int64_t m_llFromNs = 0;
    int64_t m_llUntilNs = 0;

    // False when the posts keep no beat worth watching for: the waiter sleeps until a post wakes it.
    bool Valid() const { return m_llUntilNs > m_llFromNs; }
};

class CPostRhythm {
public:
    // Posts this close after one another are one beat (one record of each of several sensors).
    static constexpr int64_t kSameBeatNs = 50000;
    // The watch begins this much before the beat is due (the timer's lateness and the core's wake-up) and
    // ends this much after it.
    static constexpr int64_t kLeadNs = 150000;
    static constexpr int64_t kGraceNs = 100000;
    // Beats are watched for only between these lengths: a shorter one would keep the waiter watching for
    // too large a share of its time, a longer one is not a rate at which a wake-up matters.
    static constexpr int64_t kShortestBeatNs = 2000000;
    static constexpr int64_t kLongestBeatNs = 100000000;
    // The beats the estimate keeps; they must agree within kJitterNs to count as steady.
    enum : unsigned { kBeats = 4 };
    static constexpr int64_t kJitterNs = 100000;

    // Under the queue's lock, at each post.
    void OnPost(int64_t llNowNs);
    // When the next beat is due to be watched for; invalid unless the last kBeats beats were steady.
    CWatchWindow Next() const;

private:
    int64_t m_llBeatNs = 0; // the first post of the latest beat
    int64_t m_llLastNs = 0; // the latest post
    int64_t m_allGapsNs[kBeats] = {};
    unsigned m_nGaps = 0; // gaps seen, up to kBeats
    unsigned m_nNext = 0; // the slot the next gap goes to
};

} // namespace velunor::posix
