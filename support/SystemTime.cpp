/*
 * Supplies the millisecond tick and turns ticks into calendar times. A tick comes from the host's
 * source if set, else from the override, else from the real clock. Conversion adds the tick to a
 * fixed epoch, splits the sum into days and milliseconds of the day, and derives the date from the
 * days.
 */
#include "support/Brennik.h"
#include "support/BrennikHost.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace {

std::atomic<int> g_tickOverride{0};
std::atomic<DWORD> g_overrideTick{0};
std::atomic<BrennikTickSource> g_pfnTickSource{nullptr};
std::atomic<void*> g_pTickSourceContext{nullptr};
std::atomic<int> g_iConversionThrows{0};

DWORD ClockTick() {
    return ::GetTickCount();
}

// Milliseconds since 1970 UTC at which the tick counter last showed 0, fixed once per process so that a
// tick always converts to the same time.
int64_t TickEpochMs() {
    static const int64_t epoch = [] {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // Reads the real clock even under an override or source, so neither can shift the epoch.
        return now - static_cast<int64_t>(ClockTick());
    }();
    return epoch;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int& year, unsigned& month, unsigned& day) {
    // Counts from 0000-03-01 instead, so that a leap day comes last in its year. For 1970-01-01, z
    // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1, and year
    // 1969 + 1.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

} // namespace

CSystemTime::CSystemTime() = default;
CSystemTime::CSystemTime(const CSystemTime&) = default;
CSystemTime& CSystemTime::operator=(const CSystemTime&) = default;
CSystemTime::~CSystemTime() = default;

DWORD CSystemTime::GetTickCount() {
    // Loaded once, so a source cleared by another thread after the test cannot become a null call.
    if (const BrennikTickSource pfnSource = g_pfnTickSource.load()) {
        return pfnSource(g_pTickSourceContext.load());
    }
    if (g_tickOverride.load()) {
        return g_overrideTick.load();
    }
    return ClockTick();
}

bool CSystemTime::TimeStampToKovraTime(const DWORD& dwTick, tagTIMEKOVRA* pTime) {
    if (pTime == nullptr) {
        return false;
    }
    if (g_iConversionThrows.load() != 0) {
        throw std::runtime_error("TimeStampToKovraTime failed");
    }
    const int64_t ms = TickEpochMs() + static_cast<int64_t>(dwTick);
    // Rounds down, not toward zero, to keep msOfDay from going negative before 1970: ms -1 gives
    // day -1 and msOfDay 86399999.
    const int64_t days = (ms >= 0 ? ms : ms - 86399999) / 86400000;
    const int64_t msOfDay = ms - days * 86400000;
    int year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    pTime->wYear = static_cast<WORD>(year);
    pTime->byMonth = static_cast<BYTE>(month);
    pTime->byDay = static_cast<BYTE>(day);
    pTime->byHour = static_cast<BYTE>(msOfDay / 3600000);
    pTime->byMinute = static_cast<BYTE>(msOfDay / 60000 % 60);
    pTime->bySecond = static_cast<BYTE>(msOfDay / 1000 % 60);
    pTime->byReserved = 0;
    pTime->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    pTime->wReserved = 0;
    return true;
}

extern "C" void BrennikSetTickOverride(int bEnable, DWORD dwTick) {
    // The tick goes in before the flag, so a reader that sees the override switched on finds its
    // tick.
    g_overrideTick = dwTick;
    g_tickOverride = bEnable ? 1 : 0;
}

extern "C" void BrennikSetTickSource(BrennikTickSource pfnSource, void* pContext) {
    // The function is cleared first and set last, so a reader that sees the new one also finds its
    // context.
    g_pfnTickSource = nullptr;
    g_pTickSourceContext = pContext;
    g_pfnTickSource = pfnSource;
}

extern "C" int BrennikSetTimeConversionThrows(int bThrow) {
    return g_iConversionThrows.exchange(bThrow != 0 ? 1 : 0);
}
