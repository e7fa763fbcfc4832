#ifndef KAVRO_OSTEL_LOCALCLOCK_H
#define KAVRO_OSTEL_LOCALCLOCK_H

// Local calendar conversions for a stream of frame times, shared by the converters and
// the writers that stamp local dates.
//
// mktime and localtime_r take a process-wide lock on every call (and, with TZ unset,
// look at the zone file each time), which serialises many conversions running at once.
// Frame times move forward slowly, so one clock per conversion keeps the local hour it
// last converted and answers the seconds inside it by arithmetic. An hour is kept only
// when the zone maps it linearly: its first and last second show one offset and, for
// calendar fields, so do the hours on either side. Around a change of offset (summer time, a zone's new rules,
// a leap second) every call goes to the C library, so the answers are always the ones
// mktime and localtime_r give.

#include <time.h>

namespace Kavro {

class CLocalClock {
public:
    // What mktime answers for the calendar fields of parts (tm_isdst -1 lets the zone
    // decide, 0 reads them as standard time); parts itself is left as it was.
    time_t ToSeconds(const struct tm& parts)
    {
        if (!InPlainRange(parts) || (parts.tm_isdst != -1 && parts.tm_isdst != 0)) {
            return CallMktime(parts);
        }
        const int within = parts.tm_min * 60 + parts.tm_sec;
        if (!SameHour(parts)) {
            Learn(parts);
        }
        if (!m_secValid) {
            return CallMktime(parts);
        }
        return m_secBase + within;
    }

    // What localtime_r gives for t; false when it gives nothing.
    bool ToCalendar(time_t t, struct tm& out)
    {
        if (!m_calValid || t < m_calStart || t - m_calStart >= 3600) {
            // Outside a kept hour the library's own answer is given.
            return LearnCalendar(t, out);
        }
        const long within = static_cast<long>(t - m_calStart);
        out = m_calBase;
        out.tm_min = static_cast<int>(within / 60);
        out.tm_sec = static_cast<int>(within % 60);
        return true;
    }

private:
    // mktime normalises the fields before it looks at the zone, so any day and hour
    // count works; the minute and second must lie inside the hour to be added to it.
    static bool InPlainRange(const struct tm& p)
    {
        return p.tm_min >= 0 && p.tm_min <= 59 && p.tm_sec >= 0 && p.tm_sec <= 59;
    }

    static time_t CallMktime(const struct tm& parts)
    {
        struct tm copy = parts;
        return mktime(&copy);
    }

    // Days from 1970-01-01 to the first of a month, any month count.
    static long long DaysToMonth(long long year, long long month0)
    {
        year += month0 >= 0 ? month0 / 12 : -((11 - month0) / 12);
        month0 -= (month0 >= 0 ? month0 / 12 : -((11 - month0) / 12)) * 12;
        const long long m = month0 + 1;
        const long long y = m <= 2 ? year - 1 : year;
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const long long yoe = y - era * 400;
        const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
        const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    }

    // The calendar fields read as if they were UTC, normalised as mktime does.
    static long long CivilSeconds(const struct tm& p)
    {
        const long long days = DaysToMonth(1900LL + p.tm_year, p.tm_mon) + p.tm_mday - 1;
        return days * 86400 + static_cast<long long>(p.tm_hour) * 3600 + p.tm_min * 60LL + p.tm_sec;
    }

    static bool OffsetAt(time_t t, struct tm& out) { return localtime_r(&t, &out) != nullptr; }

    bool SameHour(const struct tm& p) const
    {
        return m_secKnown && p.tm_year == m_secKey.tm_year && p.tm_mon == m_secKey.tm_mon &&
               p.tm_mday == m_secKey.tm_mday && p.tm_hour == m_secKey.tm_hour && p.tm_isdst == m_secKey.tm_isdst;
    }

    // Finds the instant of the hour's first second with localtime_r alone (mktime keeps
    // a guess between calls that a probe of ours would disturb). The hour is kept when
    // the instant exists, the zone shows one offset from an hour before it to an hour
    // after its end (so the hour is neither skipped nor repeated), and, read as
    // standard time, it is standard time.
    void Learn(const struct tm& parts)
    {
        m_secKey = parts;
        m_secKnown = true;
        m_secValid = false;
        if (parts.tm_year < -100000 || parts.tm_year > 100000) {
            return;
        }
        struct tm hour = parts;
        hour.tm_min = 0;
        hour.tm_sec = 0;
        const long long civil = CivilSeconds(hour);
        struct tm seen;
        time_t first = static_cast<time_t>(civil);
        for (int guess = 0; guess < 2; ++guess) {
            if (!OffsetAt(first, seen)) {
                return;
            }
            first = static_cast<time_t>(civil - seen.tm_gmtoff);
        }
        if (!OffsetAt(first, seen) || CivilSeconds(seen) != civil) {
            return;
        }
        const time_t probes[3] = {first - 3600, first + 3599, first + 7199};
        for (time_t probe : probes) {
            struct tm other;
            if (!OffsetAt(probe, other) || other.tm_gmtoff != seen.tm_gmtoff || other.tm_isdst != seen.tm_isdst) {
                return;
            }
        }
        if (parts.tm_isdst == 0 && seen.tm_isdst != 0) {
            return;
        }
        m_secBase = first;
        m_secValid = true;
    }

    static bool SameFields(const struct tm& a, const struct tm& b)
    {
        return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
               a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff;
    }

    // localtime_r of t into now (false when it gives nothing); the local hour holding t
    // is kept when its first and last second show the same offset.
    bool LearnCalendar(time_t t, struct tm& now)
    {
        m_calValid = false;
        if (localtime_r(&t, &now) == nullptr) {
            return false;
        }
        if (now.tm_sec > 59) {
            return true;
        }
        const time_t start = t - (now.tm_min * 60 + now.tm_sec);
        const time_t last = start + 3599;
        struct tm first;
        struct tm end;
        if (localtime_r(&start, &first) == nullptr || localtime_r(&last, &end) == nullptr) {
            return true;
        }
        if (!SameFields(first, now) || !SameFields(end, now) || first.tm_min != 0 || first.tm_sec != 0 ||
            end.tm_min != 59 || end.tm_sec != 59) {
            return true;
        }
        m_calBase = first;
        m_calStart = start;
        m_calValid = true;
        return true;
    }

    // Calendar to seconds: the hour last asked for and, when it is linear, its first second.
    struct tm m_secKey {};
    bool m_secKnown = false;
    bool m_secValid = false;
    time_t m_secBase = 0;
    // Seconds to calendar: the local hour last met, from its first second.
    struct tm m_calBase {};
    time_t m_calStart = 0;
    bool m_calValid = false;
};

}  // namespace Kavro

#endif
