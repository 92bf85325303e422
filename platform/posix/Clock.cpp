#include "platform/posix/WinApi.h"

#include <cstdint>
#include <time.h>

DWORD GetTickCount() {
    // Since boot, counting suspended time too, as Windows' counter does; wraps after 49.7 days.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const uint64_t ullMs =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ullMs);
}
