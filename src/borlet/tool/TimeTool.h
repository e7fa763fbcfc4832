#ifndef KAVRO_BORLET_TIMETOOL_H
#define KAVRO_BORLET_TIMETOOL_H

// Clock readings in the forms the writers need.

#include <cstdint>
#include <ctime>

#include "Ostel/LocalClock.h"

namespace Kavro { namespace Borlet {

// Seconds since 1904-01-01 (MP4 and QuickTime), 32 bits.
uint32_t get_current_mp4_time();
// Seconds since 1970-01-01.
uint32_t get_current_utc_time();
// The KAV packed local date of t (of the current time when t is 0): second bits 0-5,
// minute 6-11, hour 12-16, day 17-21, month 22-25, year - 2000 26-31; 0 when no local
// time can be formed.
uint32_t get_current_kav_time(time_t t);
// The same through a writer's clock, which keeps the local hour between calls.
uint32_t get_current_kav_time(time_t t, CLocalClock& clock);

} }  // namespace Kavro::Borlet

#endif
