// Presentation and decode times of the TS and FLV readers against ffprobe on
// ffmpeg-made sources with reordered video, and the 33-bit time line across the wrap.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "StreamAnalzyer/FLVStream/FLVStream.h"
#include "StreamAnalzyer/MPEG-2/PESPacket.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "TestUtil.h"

using Kavro::Quarn::CFlvStream;
using Kavro::Quarn::CPesRate;
using Kavro::Quarn::CPesTimeLine;
using Kavro::Quarn::CPSStream;
using Kavro::Quarn::CTSStream;
using Kavro::Quarn::IStreamAnalzyer;

namespace {

// The PES clock has 33 bits at 90 kHz, so it starts over after about 26.5 hours.
const uint64_t kWrap = 1ull << 33;

TEST(PesTimeLine, PlacesValuesAcrossTheWrap) {
    struct Case {
        const char* label;
        std::vector<uint64_t> raw;
        std::vector<uint64_t> placed;
    };
    // A value may land on either side of the wrap: 5400 after kWrap - 1800 becomes kWrap + 5400,
    // and the kWrap - 900 after that goes back below it. When the run starts at 900, kWrap - 900
    // would fall below zero and keeps its raw form; the next 1800 stays 1800, so that value did
    // not move the line on.
    const Case cases[] = {
        {"plain run keeps its values", {1000, 4600, 2800, 8200}, {1000, 4600, 2800, 8200}},
        {"forward across the wrap", {kWrap - 3600, kWrap - 100, 3500}, {kWrap - 3600, kWrap - 100, kWrap + 3500}},
        {"reordered around the wrap",
         {kWrap - 1800, 5400, kWrap - 900, 1800, 9000},
         {kWrap - 1800, kWrap + 5400, kWrap - 900, kWrap + 1800, kWrap + 9000}},
        {"before the start keeps its raw form", {900, kWrap - 900, 1800}, {900, kWrap - 900, 1800}},
        {"bits above 33 are ignored", {kWrap + 100, 200}, {100, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Placement depends on the values before, so each case needs a fresh line, fed in order.
        CPesTimeLine line;
        for (size_t i = 0; i < c.raw.size(); ++i) EXPECT_EQ(line.Place(c.raw[i]), c.placed[i]) << "value " << i;
    }
}

// One encode to check. ext also steers CheckVideoTimes: .ts expects one frame fewer than probed,
// and .flv goes without the division by 90.
struct Source {
    const char* label;
    std::string args;  // ffmpeg output options
    std::string ext;
    std::function<IStreamAnalzyer*()> make;
    bool reordered;
};

std::string VideoArgs(const std::string& codec) {
    // Both lavfi sources run without end, so -t 2 bounds the file, to 50 video frames. codec comes
    // last because callers append the output path, and ffmpeg applies options to the output that
    // follows them.
    return "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
           "-pix_fmt yuv420p -g 25 -c:a aac -b:a 48k " + codec;
}

// Frames of the video stream in decode order, and ffprobe's packets of it.
void CheckVideoTimes(const Source& s) {
    SCOPED_TRACE(s.label);
    const std::string path = testutil::TempPath(s.ext);
    ASSERT_TRUE(testutil::Ffmpeg(VideoArgs(s.args) + " " + path));
    std::vector<testutil::ProbePacket> probed;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(path))
        if (p.codecType == "video") probed.push_back(p);
    const std::vector<crfix::Got> got = crfix::FeedAllWays(s.make, testutil::ReadFile(path), false);
    std::vector<const crfix::Got*> video;
    for (const crfix::Got& g : got)
        if (g.f.frameType == QN_FRAME_TYPE_VIDEO) video.push_back(&g);
    // The TS reader keeps the last frame buffered: it cannot know that it is complete.
    ASSERT_EQ(video.size() + (s.ext == ".ts" ? 1 : 0), probed.size());
    // PS and TS count in 90 kHz ticks, FLV in milliseconds.
    const long long div = s.ext == ".flv" ? 1 : 90;
    bool anyApart = false;
    for (size_t i = 0; i < video.size(); ++i) {
        const Kavro::Quarn::FrameInfo& f = video[i]->f;
        EXPECT_EQ(f.timeStamp, probed[i].pts / div) << "frame " << i;
        const bool apart = probed[i].pts != probed[i].dts;
        anyApart = anyApart || apart;
        // A reordered stream needs the flag on every frame, even one whose two times are equal; a
        // plain stream leaves it 0 throughout. The condition on the second check keeps a missing
        // flag from being reported twice.
        if (s.reordered) {
            EXPECT_EQ(f.decodeTimeFlag, 1) << "frame " << i;
            if (f.decodeTimeFlag == 1) EXPECT_EQ(f.decodeTimeStamp, probed[i].dts / div) << "frame " << i;
        } else {
            EXPECT_EQ(f.decodeTimeFlag, 0) << "frame " << i;
        }
    }
    // A reordered source needs at least one frame with pts and dts apart, a plain one none;
    // otherwise the encoder did not produce what the checks above assume.
    EXPECT_EQ(anyApart, s.reordered) << "the source is not what the case says";
}

TEST(ReaderTimes, PresentationAndDecodeTimesAsProbed) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const auto ts = [] { return static_cast<IStreamAnalzyer*>(new CTSStream()); };
    const auto flv = [] { return static_cast<IStreamAnalzyer*>(new CFlvStream()); };
    const Source sources[] = {
        {"TS H.264 -bf 3", "-c:v libx264 -bf 3 -f mpegts", ".ts", ts, true},
        {"TS H.264 -bf 3 -b_strategy 2 -refs 4", "-c:v libx264 -bf 3 -b_strategy 2 -refs 4 -f mpegts", ".ts", ts, true},
        {"TS H.265 with B frames", "-c:v libx265 -x265-params log-level=error:bframes=3 -f mpegts", ".ts", ts, true},
        {"TS H.264 without B frames", "-c:v libx264 -bf 0 -f mpegts", ".ts", ts, false},
        {"FLV H.264 -bf 3", "-c:v libx264 -bf 3 -f flv", ".flv", flv, true},
        {"FLV H.264 without B frames", "-c:v libx264 -bf 0 -f flv", ".flv", flv, false},
    };
    for (const Source& s : sources) CheckVideoTimes(s);
}

// Decode times of the video and presentation times of the audio, with each track's span.
struct Track {
    // -1 means no frame yet. It works because the stream times are not negative: the first one is
    // above last and cannot clear monotonic.
    int32_t first = -1, last = -1;
    bool monotonic = true;
};

// The frame type is the index into tracks, 1 for video and 2 for audio, and slot 0 stays unused.
// Callers pass fresh tracks, as nothing is reset here.
void Spans(const std::string& path, Track tracks[3]) {
    const std::vector<crfix::Got> got =
        crfix::FeedAllWays([] { return static_cast<IStreamAnalzyer*>(new CTSStream()); }, testutil::ReadFile(path),
                           false);
    for (const crfix::Got& g : got) {
        const int type = g.f.frameType;
        if (type != QN_FRAME_TYPE_VIDEO && type != QN_FRAME_TYPE_AUDIO) continue;
        // With B frames the presentation times of video jump back and forth in decode order, so
        // the decode times are the ones that have to rise.
        const int32_t t = type == QN_FRAME_TYPE_VIDEO ? g.f.decodeTimeStamp : g.f.timeStamp;
        Track& k = tracks[type];
        if (k.first < 0) k.first = t;
        if (t <= k.last) k.monotonic = false;
        k.last = t;
    }
}

// A source whose clock passes 2^33 runs on monotonic in both tracks, as long as without.
TEST(ReaderTimes, TransportStreamTimesRunOnAcrossTheWrap) {
    SKIP_WITHOUT("ffmpeg");
    const std::string plain = testutil::TempPath(".ts"), wrapped = testutil::TempPath(".ts");
    ASSERT_TRUE(testutil::Ffmpeg(VideoArgs("-c:v libx264 -bf 3") + " -f mpegts " + plain));
    // The clock wraps at 2^33 / 90000 = 95443.7 seconds, about 2.2 after this offset. The 2
    // seconds of source alone would stop just short of it; the start delay that the TS muxer adds
    // carries them across.
    ASSERT_TRUE(testutil::Ffmpeg(VideoArgs("-c:v libx264 -bf 3 -output_ts_offset 95441.5") + " -f mpegts " + wrapped));
    Track a[3], b[3];
    Spans(plain, a);
    Spans(wrapped, b);
    for (int type : {1, 2}) {
        SCOPED_TRACE(type == 1 ? "video" : "audio");
        EXPECT_TRUE(b[type].monotonic);
        EXPECT_GT(b[type].first, 95441500);
        // Proves that the source did pass the wrap, at 95443717 ms. Times left in 33 bits would
        // have dropped back to near 0.
        EXPECT_GT(int64_t{b[type].last}, int64_t{kWrap / 90});
        // Times are whole milliseconds cut from 90 kHz ticks, so the same span can differ by 1
        // when it starts at another tick.
        EXPECT_NEAR(b[type].last - b[type].first, a[type].last - a[type].first, 1);
    }
}

// The exact frame rate from the steps of the PES times, as the fraction the stream runs at.
TEST(PesRate, StepsGiveTheRateAsAFraction) {
    struct Case {
        const char* label;
        std::vector<uint64_t> steps;  // 90 kHz, in decode order
        uint16_t value, denominator;
    };
    // The rate is 90000 divided by the step: 3003 gives 30000/1001, 3700 gives 900/37. Steps of
    // 3753 and 3754 average 3753.75, which is 24000/1001. Four steady steps settle a rate, three
    // leave 0/0 for unknown, and a doubled step of 6006 does not disturb a rate already found.
    const Case cases[] = {
        {"25", {3600, 3600, 3600, 3600}, 25, 1},
        {"29.97", {3003, 3003, 3003, 3003, 3003}, 30000, 1001},
        {"23.976 in ticks of 3753 and 3754", {3753, 3754, 3754, 3754, 3753, 3754, 3754, 3754}, 24000, 1001},
        {"12.5", {7200, 7200, 7200, 7200}, 25, 2},
        {"29.97 with stamps rounded one by one", {3002, 3004, 3002, 3003, 3004}, 30000, 1001},
        {"too few steady steps", {3600, 3600, 3600}, 0, 0},
        {"a lost frame keeps the rate", {3003, 3003, 3003, 3003, 6006, 3003}, 30000, 1001},
        {"a rate change moves on", {3600, 3600, 3600, 3600, 3003, 3003, 3003, 3003}, 30000, 1001},
        {"an odd rate as the reduced fraction", {3700, 3700, 3700, 3700}, 900, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CPesRate rate;
        uint64_t t = kWrap - 5000;  // across the wrap
        // The first time has no predecessor, so four steps take five calls.
        rate.Feed(t);
        for (uint64_t step : c.steps) rate.Feed(t += step);
        EXPECT_EQ(rate.Value(), c.value);
        EXPECT_EQ(rate.Denominator(), c.denominator);
    }
}

// TS and PS readers fill the exact rate that AVI and KAV sources give; the whole-number
// rate stays in frameRate.
TEST(ReaderTimes, ExactFrameRateOfTsAndPsSources) {
    SKIP_WITHOUT("ffmpeg");
    const struct {
        // Pasted into the command as text. GStreamer caps want a fraction, so 12.5 is written 25/2
        // there.
        const char* rate;
        bool programStream;  // by GStreamer's mpegpsmux, else by ffmpeg in TS
        uint16_t value, denominator;
    } cases[] = {
        {"30000/1001", false, 30000, 1001}, {"12.5", false, 25, 2}, {"25", false, 25, 1},
        {"24000/1001", false, 24000, 1001}, {"30000/1001", true, 30000, 1001}, {"25/2", true, 25, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + (c.programStream ? " PS" : " TS"));
        // The extension .bin does not tell ffmpeg a container, so its command has to name one with
        // -f mpegts.
        const std::string path = testutil::TempPath(".bin");
        if (c.programStream) {
            // Without GStreamer the program stream cases drop out and the TS cases still count.
            if (!testutil::HaveTool("gst-launch-1.0")) continue;
            // videotestsrc has no end of its own, so num-buffers stops it at 60 frames.
            // timestamp-offset is in nanoseconds: the clock starts at 1 second.
            ASSERT_EQ(testutil::Run(std::string("gst-launch-1.0 -q videotestsrc num-buffers=60 "
                                                "timestamp-offset=1000000000 ! video/x-raw,width=160,height=120,"
                                                "framerate=") + c.rate +
                                    " ! x264enc bframes=3 key-int-max=25 ! h264parse ! mpegpsmux ! filesink "
                                    "location=" + path + " >/dev/null 2>&1"),
                      0);
        } else {
            ASSERT_TRUE(testutil::Ffmpeg(std::string("-f lavfi -i testsrc=size=160x120:rate=") + c.rate +
                                         " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -pix_fmt yuv420p "
                                         "-g 25 -c:v libx264 -bf 3 -c:a aac -f mpegts " + path));
        }
        const auto make = [&c] {
            return c.programStream ? static_cast<IStreamAnalzyer*>(new CPSStream())
                                   : static_cast<IStreamAnalzyer*>(new CTSStream());
        };
        const std::vector<crfix::Got> got = crfix::FeedAllWays(make, testutil::ReadFile(path), false);
        int video = 0, exact = 0;
        for (const crfix::Got& g : got) {
            if (g.f.frameType != QN_FRAME_TYPE_VIDEO) continue;
            ++video;
            const uint16_t v = g.f.rateValue, d = g.f.rateDenominator;
            // A frame may say 0/0 while the rate is unknown, but a fraction other than the
            // expected one fails.
            if (v == c.value && d == c.denominator) ++exact;
            else EXPECT_TRUE(v == 0 && d == 0) << "frame " << video << ": " << v << "/" << d;
        }
        // Keeps the next check from passing on a nearly empty result. The shortest source, 2
        // seconds at 12.5, has 25 frames, and the TS reader holds back the last.
        ASSERT_GT(video, 20);
        // At most kSteadySteps frames may come out before the rate has settled.
        EXPECT_GE(exact, video - CPesRate::kSteadySteps) << "frames with the exact rate";
    }
}

}  // namespace

