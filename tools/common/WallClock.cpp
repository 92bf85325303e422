/*
 * Turns a moment into ISO 8601 UTC text by integer arithmetic. Both public functions split a
 * microsecond count into whole days since 1970 and the rest within the day, and hand the two to
 * one formatter, which gets the date from the day count. The rest must lie in 0 to 86399999999,
 * because the formatter takes it unsigned.
 */
#include "tools/common/WallClock.h"

#include <cstdint>
#include <cstdio>

namespace {

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian), without the C library's
// gmtime, which is not safe across threads and differs by platform.
void CivilDate(int64_t llDays, int64_t& llYear, unsigned& uMonth, unsigned& uDay) {
    // Moves day 0 to 0000-03-01, so that a leap day is the last day of its counted year.
    // 1970-01-01 becomes 719468: era 4, year 369 of it, day 306, month index 10, hence January 1.
    llDays += 719468;
    // Division rounds toward zero, so a negative count is lowered first: -1 must fall in era -1,
    // not 0.
    const int64_t llEra = (llDays >= 0 ? llDays : llDays - 146096) / 146097;
    const unsigned uDayOfEra = static_cast<unsigned>(llDays - llEra * 146097);
    const unsigned uYearOfEra = (uDayOfEra - uDayOfEra / 1460 + uDayOfEra / 36524 - uDayOfEra / 146096) / 365;
    const unsigned uDayOfYear = uDayOfEra - (365 * uYearOfEra + uYearOfEra / 4 - uYearOfEra / 100);
    const unsigned uMonthIndex = (5 * uDayOfYear + 2) / 153;
    uDay = uDayOfYear - (153 * uMonthIndex + 2) / 5 + 1;
    uMonth = uMonthIndex < 10 ? uMonthIndex + 3 : uMonthIndex - 9;
    llYear = static_cast<int64_t>(uYearOfEra) + llEra * 400 + (uMonth <= 2 ? 1 : 0);
}

// The text of a day (days since 1970) and a time of day in microseconds.
std::string IsoText(int64_t llDays, uint64_t qwInDay, bool bMicroseconds) {
    int64_t llYear = 0;
    unsigned uMonth = 0, uDay = 0;
    CivilDate(llDays, llYear, uMonth, uDay);
    const unsigned uSeconds = static_cast<unsigned>(qwInDay / 1000000);
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(llYear),
                  uMonth, uDay, uSeconds / 3600, uSeconds / 60 % 60, uSeconds % 60);
    std::string strText = szText;
    if (bMicroseconds) {
        std::snprintf(szText, sizeof(szText), ".%06u", static_cast<unsigned>(qwInDay % 1000000));
        strText += szText;
    }
    return strText + "Z";
}

const uint64_t kMicrosPerDay = 86400ull * 1000000;

} // namespace

std::string IsoUtcTime(std::chrono::system_clock::time_point time, bool bMicroseconds) {
    const int64_t llMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    const int64_t llPerDay = static_cast<int64_t>(kMicrosPerDay);
    int64_t llDays = llMicros / llPerDay;
    int64_t llInDay = llMicros % llPerDay;
    // One microsecond before 1970 gives day 0, rest -1; this makes it day -1, 23:59:59.999999.
    if (llInDay < 0) {
        llInDay += llPerDay;
        --llDays;
    }
    return IsoText(llDays, static_cast<uint64_t>(llInDay), bMicroseconds);
}

std::string IsoUtcMicros(uint64_t qwMicros) {
    return IsoText(static_cast<int64_t>(qwMicros / kMicrosPerDay), qwMicros % kMicrosPerDay, true);
}
