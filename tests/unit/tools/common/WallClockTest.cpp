/*
 * Checks the UTC text made from system_clock time points, with or without a fraction, and from raw
 * unsigned microsecond counts since 1970.
 */
#include "tools/common/WallClock.h"

#include <gtest/gtest.h>

TEST(WallClock, WritesUtcInIso8601AcrossLeapDaysAndCenturies) {
    using namespace std::chrono;
    // The last case needs rounding down: -1 microsecond belongs to the second before 1970 with a
    // fraction of 999999, where plain division would give second 0 and a negative fraction.
    const struct {
        long long llMicros; // since 1970-01-01T00:00:00Z
        const char* pszExpected;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000000Z"},
        {951782400LL * 1000000 + 1, "2000-02-29T00:00:00.000001Z"},       // a leap day of a 400-year century
        {4107542399LL * 1000000 + 999999, "2100-02-28T23:59:59.999999Z"}, // 2100 has no 29 February
        {1798227927LL * 1000000 + 123456, "2026-12-25T19:45:27.123456Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& c : cases) {
        // The explicit cast is needed where the system clock's tick is coarser than a microsecond,
        // as that conversion is not implicit.
        const system_clock::time_point time(duration_cast<system_clock::duration>(microseconds(c.llMicros)));
        EXPECT_EQ(c.pszExpected, IsoUtcTime(time)) << c.llMicros;
    }
    const system_clock::time_point time(duration_cast<system_clock::duration>(seconds(1798227927)));
    EXPECT_EQ("2026-12-25T19:45:27Z", IsoUtcTime(time, false));
}

TEST(WallClock, WritesAnyCountOfMicrosecondsAFileMayHold) {
    EXPECT_EQ("1970-01-01T00:00:00.000000Z", IsoUtcMicros(0));
    EXPECT_EQ("2026-12-25T19:45:27.123456Z", IsoUtcMicros(1798227927123456ull));
    // The largest count is about 18.4 million million seconds, which a signed 64-bit count of
    // nanoseconds could not hold.
    EXPECT_EQ("586524-01-19T08:01:49.551615Z", IsoUtcMicros(UINT64_MAX)); // no overflow, a year of six digits
}
