// A ten-minute B-frame source at 29.97 fps with AAC at 44.1 kHz: the FLV keeps the
// source's times, and audio stays within one frame of the video to the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "FlvConvUtil.h"

using flvt::Bytes;

namespace {

TEST(FlvConvLong, TenMinutesKeepTheSourceTimesAndAlignment)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = flvt::Make(flvt::Video(600, "30000/1001", "64x64") + flvt::Tone(600, 44100, 2) +
                                           "-pix_fmt yuv420p -c:v libx264 -threads 2 -c:a aac -f mpegts",
                                       ".ts");
    ASSERT_FALSE(src.empty());
    const std::string out = testutil::TempPath(".flv");
    const mp4t::Result r = mp4t::ConvertFile(VX_FLV, testutil::ReadFile(src), out);
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.end, 0);

    const auto sv = flvt::Packets(src, "video");
    const auto sa = flvt::Packets(src, "audio");
    const auto ov = flvt::Packets(out, "video");
    ASSERT_FALSE(sv.empty());
    ASSERT_TRUE(sv[0].key);
    ASSERT_EQ(ov.size(), sv.size());
    const long long base = flvt::Ms(sv[0].dtsTime);
    long long worstV = 0;
    for (size_t i = 0; i < ov.size(); ++i) {
        worstV = std::max(worstV, std::llabs(flvt::Ms(ov[i].dtsTime) - (flvt::Ms(sv[i].dtsTime) - base)));
        worstV = std::max(worstV, std::llabs(flvt::Ms(ov[i].ptsTime) - (flvt::Ms(sv[i].ptsTime) - base)));
        ASSERT_EQ(ov[i].key, sv[i].key) << i;
    }
    EXPECT_LE(worstV, 1);

    // Audio tags: the running time of 1024 samples a frame to the millisecond, and every
    // one within a frame of where its source frame sits against the video.
    const flvfix::File f = flvfix::Walk(testutil::ReadFile(out));
    ASSERT_TRUE(f.ok) << f.error;
    std::vector<uint32_t> at;
    for (const auto& t : f.tags) {
        if (t.AudioFrame()) {
            at.push_back(t.time);
        }
    }
    ASSERT_FALSE(at.empty());
    ASSERT_LE(at.size(), sa.size());
    const size_t skip = sa.size() - at.size();  // frames before the first key frame
    long long worstA = 0, worstRun = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        worstRun = std::max(worstRun, std::llabs(static_cast<long long>(at[k]) -
                                                 static_cast<long long>(at[0] + k * 1024000 / 44100)));
        worstA = std::max(worstA, std::llabs(static_cast<long long>(at[k]) - (flvt::Ms(sa[skip + k].ptsTime) - base)));
    }
    EXPECT_LE(worstRun, 1);
    EXPECT_LE(worstA, 1000 * 1001 / 30000);
    EXPECT_GT(at.back(), 599000u);
    EXPECT_EQ(flvt::FrameMd5(out), flvt::FrameMd5(src));
}

}  // namespace
