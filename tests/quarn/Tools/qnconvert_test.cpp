#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "TestUtil.h"
#include "Tools/QNConvert.h"

using Kavro::Quarn::CQNConvert;

namespace {

// Sets TZ for the process for the life of the object and restores it afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (m_hadOld) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
private:
    bool m_hadOld = false;
    std::string m_old;
};

QN_TIME Make(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    QN_TIME t;
    t.nYear = y; t.nMonth = mo; t.nDay = d; t.nHour = h; t.nMinute = mi; t.nSecond = s; t.nMilliSecond = ms;
    return t;
}

std::string Text(const QN_TIME& t) {
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.nYear, t.nMonth, t.nDay, t.nHour,
                  t.nMinute, t.nSecond, t.nMilliSecond);
    return b;
}

std::string DateOf(const char* zone, long long t) {
    std::string out;
    testutil::Run(std::string("TZ=") + zone + " date -d @" + std::to_string(t) + " '+%Y-%m-%d %H:%M:%S.000'", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

long long EpochOf(const char* zone, const QN_TIME& t) {
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute,
                  t.nSecond);
    std::string out;
    testutil::Run(std::string("TZ=") + zone + " date -d '" + b + "' +%s", &out);
    return std::atoll(out.c_str());
}

}  // namespace

TEST(QNConvert, LocalTimesAgreeWithDate) {
    SKIP_WITHOUT("date");
    const long long instants[] = {
        0, 100, 1689424496 /* July */, 1700000000 /* November */, 1679792399, 1679792400 /* spring change */,
        1698541200 /* autumn change */, 2215000000LL /* 2040, past 31 bits */};
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        ZoneScope scope(zone);
        for (long long t : instants) {
            std::string want = DateOf(zone, t);
            EXPECT_EQ(Text(CQNConvert::UTCToQNTime(static_cast<time_t>(t))), want) << zone << " @" << t;
            if (t + 2082844800LL <= 0xFFFFFFFFLL) {
                uint32_t mp4 = static_cast<uint32_t>(t + 2082844800LL);
                EXPECT_EQ(Text(CQNConvert::Mp4TimeToQNTime(mp4)), want) << zone << " mp4 " << mp4;
            }
        }
        // Small MP4 times are taken as seconds since 1970.
        EXPECT_EQ(Text(CQNConvert::Mp4TimeToQNTime(100)), DateOf(zone, 100));
        EXPECT_EQ(Text(CQNConvert::Mp4TimeToQNTime(2082844800u)), DateOf(zone, 0));
        EXPECT_EQ(Text(CQNConvert::Mp4TimeToQNTime(2082844799u)), DateOf(zone, 2082844799LL));

        // Local calendar time back to seconds, summer dates included.
        const QN_TIME locals[] = {Make(2023, 7, 15, 12, 34, 56, 789), Make(2023, 1, 10, 8, 0, 0),
                                  Make(2018, 8, 30, 7, 40, 30), Make(2023, 3, 26, 4, 0, 0),
                                  Make(2040, 6, 1, 0, 0, 0)};
        for (const QN_TIME& l : locals) {
            long long want = EpochOf(zone, l);
            EXPECT_EQ(CQNConvert::QNTimeToTimeStamp(l), static_cast<uint32_t>(want)) << zone << " " << Text(l);
            QN_TIME back = CQNConvert::UTCToQNTime(static_cast<time_t>(want));
            back.nMilliSecond = l.nMilliSecond;
            EXPECT_EQ(Text(back), Text(l)) << zone;
        }
        // Out-of-range fields are normalised as the platform does.
        EXPECT_EQ(CQNConvert::QNTimeToTimeStamp(Make(2023, 7, 31, 24, 0, 0)),
                  static_cast<uint32_t>(EpochOf(zone, Make(2023, 8, 1, 0, 0, 0))));
    }
}

TEST(QNConvert, AddSecondsByCalendar) {
    struct Case { QN_TIME base; uint32_t add; QN_TIME want; };
    const Case cases[] = {
        {Make(2016, 2, 29, 12, 0, 0), 86400, Make(2016, 3, 1, 12, 0, 0)},
        {Make(2015, 12, 31, 12, 0, 0, 250), 86400, Make(2016, 1, 1, 12, 0, 0, 250)},
        {Make(2017, 2, 28, 23, 0, 0), 3600, Make(2017, 3, 1, 0, 0, 0)},
        {Make(2016, 2, 28, 23, 59, 59), 1, Make(2016, 2, 29, 0, 0, 0)},
        {Make(2023, 4, 30, 0, 0, 0), 86400, Make(2023, 5, 1, 0, 0, 0)},
        // Offsets of more than a month.
        {Make(2023, 1, 31, 10, 0, 0), 29 * 86400, Make(2023, 3, 1, 10, 0, 0)},
        {Make(2023, 1, 15, 0, 0, 0), 100 * 86400, Make(2023, 4, 25, 0, 0, 0)},
        {Make(2019, 6, 1, 0, 0, 0), 366 * 86400 + 61, Make(2020, 6, 1, 0, 1, 1)},
        {Make(1904, 1, 1, 0, 0, 0), 2082844800u, Make(1970, 1, 1, 0, 0, 0)},
        {Make(1904, 1, 1, 0, 0, 0), 0xFFFFFFFFu, Make(2040, 2, 6, 6, 28, 15)},
        {Make(1999, 12, 31, 23, 59, 59), 0, Make(1999, 12, 31, 23, 59, 59)},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(CQNConvert::Mp4QNTimeToQNTime(c.add, c.base)), Text(c.want)) << Text(c.base) << " + " << c.add;

    // Against the platform's UTC arithmetic over many offsets.
    const QN_TIME bases[] = {Make(2000, 2, 28, 22, 10, 5), Make(2100, 2, 28, 1, 2, 3), Make(2023, 10, 31, 23, 59, 0)};
    for (const QN_TIME& b : bases) {
        struct tm tb;
        std::memset(&tb, 0, sizeof tb);
        tb.tm_year = b.nYear - 1900; tb.tm_mon = b.nMonth - 1; tb.tm_mday = b.nDay;
        tb.tm_hour = b.nHour; tb.tm_min = b.nMinute; tb.tm_sec = b.nSecond;
        time_t base = timegm(&tb);
        for (uint32_t add = 0; add < 800u * 86400; add += 86399u * 7 + 13) {
            time_t sum = base + add;
            struct tm r;
            gmtime_r(&sum, &r);
            QN_TIME want = Make(r.tm_year + 1900, r.tm_mon + 1, r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec);
            ASSERT_EQ(Text(CQNConvert::Mp4QNTimeToQNTime(add, b)), Text(want)) << Text(b) << " + " << add;
        }
    }
}

TEST(QNConvert, PackedDate) {
    uint32_t packed = (18u << 26) | (8u << 22) | (30u << 17) | (7u << 12) | (40u << 6) | 30u;
    QN_DATE_TIME d;
    std::memcpy(&d, &packed, 4);
    EXPECT_EQ(Text(CQNConvert::DateTimeToQNTime(d)), "2018-08-30 07:40:30.000");
    uint32_t all = 0xFFFFFFFFu;  // fields taken as they are
    std::memcpy(&d, &all, 4);
    EXPECT_EQ(Text(CQNConvert::DateTimeToQNTime(d)), "2063-15-31 31:63:63.000");
}

TEST(QNConvert, ByteOrderTextAndTags) {
    EXPECT_EQ(CQNConvert::IntSwapBytes(0x12345678u), 0x78563412u);
    EXPECT_EQ(CQNConvert::ShortSwapBytes(0x1234), 0x3412);
    EXPECT_EQ(CQNConvert::SwapWord(0xABCD), 0xCDAB);
    EXPECT_EQ(CQNConvert::Int64SwapBytes(0x0102030405060708LL), 0x0807060504030201LL);

    char text[] = "abz{`AZ09-xyz";
    CQNConvert::ToUpper(text, 10);
    EXPECT_STREQ(text, "ABZ{`AZ09-xyz");
    CQNConvert::ToUpper(nullptr, 10);

    struct Tag { int tag, type; };
    const Tag tags[] = {{1, 16}, {2, 13}, {6, 14}, {7, 10}, {0x11, 13}, {0x14, 25}, {0x40, 11}, {0x44, 8},
                        {0x50, 31}, {0x55, 33}, {0x65, 34}, {0xFF, 26}, {0x4201, 15}, {0, 0}, {3, 0}, {0x161, 0}};
    for (const Tag& t : tags) EXPECT_EQ(CQNConvert::WaveFormatToEncodeType(t.tag), t.type) << t.tag;
    EXPECT_EQ(CQNConvert::WaveFormatToEncodeType("G711", 4), 14);
    EXPECT_EQ(CQNConvert::WaveFormatToEncodeType("g711a", 5), 14);
    EXPECT_EQ(CQNConvert::WaveFormatToEncodeType("G711", 3), 0);
    EXPECT_EQ(CQNConvert::WaveFormatToEncodeType("G726", 4), 0);
    EXPECT_EQ(CQNConvert::WaveFormatToEncodeType(nullptr, 4), 0);

    EXPECT_EQ(CQNConvert::GetExt("/rec/cam.1/file.kav"), ".kav");
    EXPECT_EQ(CQNConvert::GetExt("archive.tar.gz"), ".gz");
    EXPECT_EQ(CQNConvert::GetExt("noext"), "");
    EXPECT_EQ(CQNConvert::GetExt("trailing."), ".");
}
