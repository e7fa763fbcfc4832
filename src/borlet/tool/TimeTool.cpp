/*
 * Reads the system clock and turns times into the 32-bit forms stored by the writers.
 */
#include "tool/TimeTool.h"

namespace Kavro { namespace Borlet {

uint32_t get_current_mp4_time() {
    // The constant is the 24107 days from 1904 to 1970 in seconds.
    return static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr)) + 2082844800ull);
}

uint32_t get_current_utc_time() { return static_cast<uint32_t>(time(nullptr)); }

uint32_t get_current_kav_time(time_t t) {
    CLocalClock clock;
    return get_current_kav_time(t, clock);
}

uint32_t get_current_kav_time(time_t t, CLocalClock& clock) {
    if (t == 0) t = time(nullptr);
    struct tm lt;
    if (!clock.ToCalendar(t, lt)) return 0;
    // Six bits hold the year offset, so 2024 is stored as 24 and the range ends at 2063.
    const uint32_t year = static_cast<uint32_t>(lt.tm_year + 1900 - 2000);
    return (static_cast<uint32_t>(lt.tm_sec) & 0x3F) | ((static_cast<uint32_t>(lt.tm_min) & 0x3F) << 6) |
           ((static_cast<uint32_t>(lt.tm_hour) & 0x1F) << 12) | ((static_cast<uint32_t>(lt.tm_mday) & 0x1F) << 17) |
           ((static_cast<uint32_t>(lt.tm_mon + 1) & 0x0F) << 22) | ((year & 0x3F) << 26);
}

} }  // namespace Kavro::Borlet
