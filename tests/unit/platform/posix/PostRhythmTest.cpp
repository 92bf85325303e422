// The beat of the posts to a queue: when a waiter may watch for the next post instead of sleeping.
#include "platform/posix/PostRhythm.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using velunor::posix::CPostRhythm;
using velunor::posix::CWatchWindow;

// The rhythm works on plain nanosecond counts; these two give the cases below their milliseconds
// and microseconds.
const int64_t kMs = 1000000;
const int64_t kUs = 1000;

struct Beat {
    const char* pszLegend;
    std::vector<int64_t> postsNs;
    bool bValid;
    int64_t llDueNs; // the next post expected, when valid
    int64_t llJitterNs;
};

} // namespace

TEST(PostRhythm, WatchesOnlyForASteadyBeatOfAUsefulLength) {
    const int64_t t = 1000 * kMs;
    // Four equal intervals are needed, so five beats: the case with four posts has three and is
    // refused. For the steady 2.5 ms the last post is at t + 10 ms and the next is due at t + 12.5
    // ms. With jitter the intervals are 3, 3.05, 3 and 3 ms: the beat counts as 3 ms, the next
    // post is due at t + 15.05 ms, and the 50 us of spread lengthen the window.
    const Beat beats[] = {
        {"no post yet", {}, false, 0, 0},
        {"too few beats to tell", {t, t + 3 * kMs, t + 6 * kMs, t + 9 * kMs}, false, 0, 0},
        {"a steady 2.5 ms",
         {t, t + 2500 * kUs, t + 5000 * kUs, t + 7500 * kUs, t + 10 * kMs},
         true,
         t + 12500 * kUs,
         0},
        {"two sensors' posts 1 us apart make one beat",
         {t, t + kUs, t + 3 * kMs, t + 3 * kMs + kUs, t + 6 * kMs, t + 6 * kMs + kUs, t + 9 * kMs,
          t + 9 * kMs + kUs, t + 12 * kMs, t + 12 * kMs + kUs},
         true,
         t + 15 * kMs,
         0},
        {"jitter within the tolerance widens the watch",
         {t, t + 3 * kMs, t + 6050 * kUs, t + 9050 * kUs, t + 12050 * kUs},
         true,
         t + 15050 * kUs,
         50 * kUs},
        {"an irregular beat", {t, t + 3 * kMs, t + 7 * kMs, t + 10 * kMs, t + 13 * kMs}, false, 0, 0},
        {"a beat too short to watch for", {t, t + kMs, t + 2 * kMs, t + 3 * kMs, t + 4 * kMs}, false, 0, 0},
        {"a beat too long to matter",
         {t, t + 200 * kMs, t + 400 * kMs, t + 600 * kMs, t + 800 * kMs},
         false,
         0,
         0},
    };
    for (const Beat& beat : beats) {
        SCOPED_TRACE(beat.pszLegend);
        CPostRhythm rhythm;
        for (const int64_t llPost : beat.postsNs) {
            rhythm.OnPost(llPost);
        }
        const CWatchWindow window = rhythm.Next();
        ASSERT_EQ(beat.bValid, window.Valid());
        if (beat.bValid) {
            EXPECT_EQ(beat.llDueNs - CPostRhythm::kLeadNs, window.m_llFromNs) << "wakes before it is due";
            // Jitter moves the end of the window but not its start, which stays a fixed lead
            // before the due time.
            EXPECT_EQ(beat.llDueNs + beat.llJitterNs + CPostRhythm::kGraceNs, window.m_llUntilNs);
        }
    }
}

TEST(PostRhythm, ABeatThatBreaksStopsTheWatchUntilItIsSteadyAgain) {
    CPostRhythm rhythm;
    int64_t llNow = 5 * kMs;
    // Posts at 5, 8, 11, 14 and 17 ms and leaves llNow at 20. The pause below moves it to 40, so
    // the gap the rhythm sees is 23 ms.
    for (int i = 0; i < 5; ++i, llNow += 3 * kMs) {
        rhythm.OnPost(llNow);
    }
    ASSERT_TRUE(rhythm.Next().Valid());
    llNow += 20 * kMs; // a pause
    rhythm.OnPost(llNow);
    EXPECT_FALSE(rhythm.Next().Valid());
    // Posts at 43, 46, 49 and 52 ms. Together with the one at 40 they make four intervals of 3 ms,
    // and the long gap no longer counts.
    for (int i = 0; i < 4; ++i) {
        llNow += 3 * kMs;
        rhythm.OnPost(llNow);
    }
    EXPECT_TRUE(rhythm.Next().Valid()) << "four steady beats after the pause";
}
