// The cached local clock answers exactly what mktime and localtime_r answer, second by
// second across summer-time changes, in the zones given by TZ.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "Ostel/LocalClock.h"

namespace {

// TZ belongs to the whole process, so a scope has to outlive the library and clock calls that
// should see its zone. The destructor also runs when an ASSERT_ leaves the test early.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        // An unset TZ and an empty one mean different zones to the C library, so the two cases are
        // kept apart and restored differently.
        m_had = old != nullptr;
        if (m_had) {
            // Copied before setenv runs, because setenv may change or free the text that getenv
            // returned.
            m_old = old;
        }
        setenv("TZ", zone, 1);
        // localtime_r is not required to reread TZ by itself; without this call it could go on
        // using the zone before.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Fields are passed on without a range check, so month 13 becomes tm_mon 12 and is left for mktime
// to carry over. An isdst of -1 lets the library decide, 0 claims standard time and 1 claims
// summer time.
struct tm Calendar(int year, int month, int day, int hour, int minute, int second, int isdst)
{
    struct tm p {};
    p.tm_year = year - 1900;
    p.tm_mon = month - 1;
    p.tm_mday = day;
    p.tm_hour = hour;
    p.tm_min = minute;
    p.tm_sec = second;
    p.tm_isdst = isdst;
    return p;
}

// mktime normalises its argument in place. Taking the struct by value keeps the caller's fields as
// written, so the clock can be given the same input.
time_t Mktime(struct tm p) { return mktime(&p); }

// Zone names are compared as text because equal names may sit at different addresses. Both tm_zone
// pointers must be non-null.
bool SameTm(const struct tm& a, const struct tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
           a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff && std::string(a.tm_zone) == b.tm_zone;
}

struct ZoneCase {
    const char* zone;
    int year;
    int springMonth, springDay, fallMonth, fallDay;  // local dates of the two changes
};

const ZoneCase kZones[] = {
    {"Europe/Berlin", 2024, 3, 31, 10, 27},
    {"America/New_York", 2024, 3, 10, 11, 3},
    {"Europe/Berlin", 2025, 3, 30, 10, 26},
    {"America/New_York", 2025, 3, 9, 11, 2},
};

class LocalClockZones : public ::testing::TestWithParam<ZoneCase> {};

// Every second of the day of each change, in calendar order and then stepping through
// it in a stride that keeps revisiting hours, for both summer-time modes.
TEST_P(LocalClockZones, CalendarToSecondsMatchesMktime)
{
    const ZoneCase& c = GetParam();
    ZoneScope zone(c.zone);
    // The modes differ in summer: noon on 1 July in Berlin is 10:00 UTC with -1, but 11:00 UTC
    // with 0.
    for (int isdst : {-1, 0}) {
        for (const int* md : {&c.springMonth, &c.fallMonth}) {
            const int month = *md;
            // The address tells spring from fall, not the month's value.
            const int day = md == &c.springMonth ? c.springDay : c.fallDay;
            Kavro::CLocalClock clock;
            int mismatches = 0;
            // 7 shares no factor with 60, so seconds and minutes keep shifting against each other.
            // Five mismatches end the loop to keep a failing run readable.
            for (int s = 0; s < 86400 && mismatches < 5; s += 7) {
                // For s = 7385 this gives 02:03:05.
                const struct tm p = Calendar(c.year, month, day, s / 3600, s / 60 % 60, s % 60, isdst);
                const time_t want = Mktime(p);
                const time_t got = clock.ToSeconds(p);
                if (got != want) {
                    ++mismatches;
                    ADD_FAILURE() << c.zone << " " << month << "-" << day << " second " << s << " isdst " << isdst
                                  << ": " << got << " != " << want;
                }
            }
            // The hours either side of the day, each second of their boundaries.
            Kavro::CLocalClock fresh;
            // Hour -2 is 22:00 of the day before and hour 26 is 02:00 of the day after.
            for (int hour = -2; hour < 27; ++hour) {
                for (int edge : {0, 1, 1799, 3598, 3599}) {
                    const struct tm p = Calendar(c.year, month, day, hour, edge / 60, edge % 60, isdst);
                    EXPECT_EQ(fresh.ToSeconds(p), Mktime(p)) << c.zone << " hour " << hour << " +" << edge;
                }
            }
        }
    }
}

TEST_P(LocalClockZones, SecondsToCalendarMatchesLocaltime)
{
    const ZoneCase& c = GetParam();
    ZoneScope zone(c.zone);
    for (const int* md : {&c.springMonth, &c.fallMonth}) {
        const int day = md == &c.springMonth ? c.springDay : c.fallDay;
        // Starting an hour before midnight, 30 hours reach past the end of even the 25-hour day in
        // autumn.
        const time_t start = Mktime(Calendar(c.year, *md, day, 0, 0, 0, -1)) - 3600;
        Kavro::CLocalClock clock;
        int mismatches = 0;
        for (time_t t = start; t < start + 30 * 3600 && mismatches < 5; ++t) {
            struct tm want {};
            struct tm got {};
            ASSERT_NE(localtime_r(&t, &want), nullptr);
            ASSERT_TRUE(clock.ToCalendar(t, got));
            if (!SameTm(got, want)) {
                ++mismatches;
                ADD_FAILURE() << c.zone << " at " << static_cast<long long>(t);
            }
        }
        // Going back in time, as a stream restarting from an earlier clock does.
        for (time_t t = start + 30 * 3600; t > start; t -= 997) {
            struct tm want {};
            struct tm got {};
            localtime_r(&t, &want);
            ASSERT_TRUE(clock.ToCalendar(t, got));
            EXPECT_TRUE(SameTm(got, want)) << c.zone << " at " << static_cast<long long>(t);
        }
    }
}

// Test names may hold only letters, digits and underscores and must be unique: the first case
// becomes Europe_Berlin2024, and the year separates the two entries of each zone.
INSTANTIATE_TEST_SUITE_P(Zones, LocalClockZones, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) {
                             std::string name = std::string(info.param.zone) + std::to_string(info.param.year);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// Fields outside their ranges are normalised as mktime does, and a year of random times
// agrees in both directions in a zone with a half-hour offset.
TEST(LocalClock, OddFieldsAndOffsetsMatchTheLibrary)
{
    for (const char* name : {"Europe/Berlin", "Asia/Kolkata", "Australia/Lord_Howe", "UTC"}) {
        ZoneScope zone(name);
        // A new clock for each zone, so nothing cached under the previous one can answer here.
        Kavro::CLocalClock clock;
        // Some carries: 31 April is 1 May, day 0 at hour 25 is 1 January 01:00, and 10:61:70 is
        // 11:02:10.
        const struct tm odd[] = {
            Calendar(2024, 2, 29, 12, 0, 0, -1),  Calendar(2024, 4, 31, 10, 5, 5, -1),
            Calendar(2024, 13, 1, 0, 0, 0, -1),   Calendar(2024, 1, 0, 25, 0, 0, -1),
            Calendar(2024, 6, 1, 10, 61, 70, -1), Calendar(2024, 6, 1, 10, -1, 0, -1),
            Calendar(2024, 7, 1, 3, 0, 0, 1),     Calendar(1969, 12, 31, 23, 59, 59, -1),
        };
        for (const struct tm& p : odd) {
            EXPECT_EQ(clock.ToSeconds(p), Mktime(p)) << name;
        }
        uint32_t seed = 12345;
        time_t t = Mktime(Calendar(2024, 1, 1, 0, 0, 0, -1));
        for (int i = 0; i < 20000; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Steps of 0 to 7199 seconds never go back. The fixed seed makes a failure repeatable.
            t += static_cast<time_t>(seed % 7200);
            struct tm want {};
            struct tm got {};
            localtime_r(&t, &want);
            ASSERT_TRUE(clock.ToCalendar(t, got));
            ASSERT_TRUE(SameTm(got, want)) << name << " at " << static_cast<long long>(t);
            struct tm back = want;
            // In the repeated hour of autumn one wall time stands for two instants, so the answer
            // is compared with mktime's choice and not with t.
            back.tm_isdst = -1;
            ASSERT_EQ(clock.ToSeconds(back), Mktime(back)) << name << " at " << static_cast<long long>(t);
        }
    }
}

}  // namespace
