// The KAV converter's frame times: the calendar time a frame carries, or the caller's base
// time advanced by the frames' stamps or by the frame counter, read back from the dates
// of the written frames under two time zones.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "KVSTD/KAVVolmex.h"
#include "KavConvUtil.h"

using Kavro::Volmex::CKAVVolmex;
using namespace kavconv;

namespace {

// Runs a table of frame sequences through two identically configured converters, once per time
// zone. One converter is asked for the seconds of each frame, and the other writes a KAV stream
// that a callback gathers in memory. The stream is then demuxed and its dates are compared with
// the expected ones, so the computed time and the written time are checked separately. Frames must
// go in table order, because stamp and counter times depend on the frames before them.
const uint32_t kBase = 1700000000;  // 2023-11-14, winter in Berlin

struct In {
    QN_TIME date;
    int stamp;  // milliseconds, 0 for none
};

// want: -1 the frame's own calendar time, else the seconds the converter must find.
struct Row {
    const char* name;
    bool externTime;
    uint32_t base;
    std::vector<In> frames;
    std::vector<int64_t> want;
    bool checkWritten;  // the writer's own clock stands in for 0, so 0 rows are not read back
};

QN_TIME Date(int y, int mo, int d, int h, int mi, int s)
{
    QN_TIME t = {};
    t.nYear = y, t.nMonth = mo, t.nDay = d, t.nHour = h, t.nMinute = mi, t.nSecond = s;
    return t;
}

std::vector<In> Unstamped(int n, QN_TIME date)
{
    return std::vector<In>(static_cast<size_t>(n), In{date, 0});
}

std::vector<Row> Rows()
{
    const QN_TIME none = {};
    const QN_TIME y1999 = Date(1999, 6, 15, 10, 0, 0);
    // At 25 fps the second turns on the 25th frame, index 24, as a count that includes the current
    // frame gives: 25 / 25 = 1.
    std::vector<int64_t> counter(24, 0);
    counter.push_back(1);
    std::vector<int64_t> counterB(24, kBase);
    counterB.push_back(kBase + 1);
    // Stamps count from the first one and are cut to whole seconds: 9500 - 7000 = 2500 ms gives
    // base + 2. A stamp below the first stays at base and does not become the new origin, so 9000
    // after 6000 still gives 2, not 3.
    return {
        {"Year2000Start", false, 0, {{Date(2000, 1, 1, 0, 0, 0), 0}}, {-1}, true},
        {"SummerDate", false, 0, {{Date(2026, 7, 1, 12, 30, 5), 0}}, {-1}, true},
        {"SummerDateWithExternTime", true, kBase, {{Date(2026, 7, 1, 12, 30, 5), 40}}, {-1}, true},
        {"Year1999GivesBase", true, kBase, {{y1999, 0}}, {kBase}, true},
        {"StampsAfterTheFirst", true, kBase, {{none, 7000}, {none, 8000}, {none, 9500}}, {kBase, kBase + 1, kBase + 2}, true},
        {"StampBelowTheFirst", true, kBase, {{none, 7000}, {none, 6000}, {none, 9000}}, {kBase, kBase, kBase + 2}, true},
        {"CounterFromBaseZero", true, 0, Unstamped(25, none), counter, false},
        {"CounterFromBase", true, kBase, Unstamped(25, none), counterB, true},
        {"ZeroDates", false, 0, {{none, 40}, {none, 80}}, {0, 0}, false},
    };
}

// The frame only points into payload, so the vector must outlive it and must not be resized
// meanwhile.
QN_FRAME_INFO VideoFrame(const In& in, std::vector<uint8_t>& payload)
{
    QN_FRAME_INFO f = {};
    f.frameType = QN_FRAME_TYPE_VIDEO;
    f.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    f.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    f.frameRate = 25, f.width = 160, f.height = 120;
    f.frameTime = in.date;
    f.timeStamp = in.stamp;
    f.streamPointer = payload.data();
    f.streamLen = static_cast<int>(payload.size());
    return f;
}

// Ignores both int64_t arguments and appends in call order, so it suits only output that is
// delivered sequentially.
void Collect(unsigned char* data, int len, int64_t, int64_t, void* user)
{
    Bytes& out = *static_cast<Bytes*>(user);
    out.insert(out.end(), data, data + len);
}

void ExpectCalendar(const QN_TIME& got, const QN_TIME& want)
{
    EXPECT_EQ(got.nYear, want.nYear);
    EXPECT_EQ(got.nMonth, want.nMonth);
    EXPECT_EQ(got.nDay, want.nDay);
    EXPECT_EQ(got.nHour, want.nHour);
    EXPECT_EQ(got.nMinute, want.nMinute);
    EXPECT_EQ(got.nSecond, want.nSecond);
}

// Uses the zone set by SetUp: kBase is 22:13:20 in UTC but 23:13:20 in Berlin.
QN_TIME LocalOf(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts = {};
    localtime_r(&t, &parts);
    return Date(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

class KavTimes : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        // Copied before setenv, which may invalidate the pointer from getenv.
        m_oldTz = old != nullptr ? old : "";
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, so TearDown can restore either.
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_P(KavTimes, FrameTimesFollowTheRules)
{
    std::vector<uint8_t> payload = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.frames.size(), row.want.size());
        auto configure = [&](CKAVVolmex& c) {
            if (row.externTime) {
                c.SetParam("use_extern_time", 1);
                c.SetParam("extern_time_base_time", static_cast<long>(row.base));
            }
        };
        // Identical frames can give different seconds, so a query may advance the state; a
        // separate instance keeps the writer's count unaffected.
        CKAVVolmex rules(VX_KAV_FILE);
        configure(rules);
        // Declared before writer and so destroyed after it, which keeps the callback's target
        // alive.
        Bytes out;
        CKAVVolmex writer(VX_KAV_FILE);
        configure(writer);
        writer.SetFileCallBack(&Collect, &out);
        for (size_t i = 0; i < row.frames.size(); ++i) {
            QN_FRAME_INFO f = VideoFrame(row.frames[i], payload);
            const uint32_t seconds = rules.FrameSeconds(f);
            if (row.want[i] >= 0)
                EXPECT_EQ(seconds, static_cast<uint32_t>(row.want[i])) << "frame " << i;
            int len = 0;
            EXPECT_EQ(writer.Volmex(nullptr, len, &f), 0);
        }
        EXPECT_EQ(writer.EndInput(), 0);
        if (!row.checkWritten)
            continue;
        ASSERT_FALSE(out.empty());
        const auto back = Demux(out, 65536, QN_STREAM_TYPE_KVSTD);
        ASSERT_EQ(back.size(), row.frames.size());
        for (size_t i = 0; i < back.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            // A date carried by the frame must come back unchanged in both zones, while computed
            // seconds are expected as local time.
            ExpectCalendar(back[i].time, row.want[i] < 0 ? row.frames[i].date : LocalOf(row.want[i]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, KavTimes, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // gtest allows no slash in a test name, and names must be unique, so
                             // a further zone needs its own branch.
                             return std::string(info.param) == "UTC" ? std::string("Utc") : std::string("Berlin");
                         });

}  // namespace
