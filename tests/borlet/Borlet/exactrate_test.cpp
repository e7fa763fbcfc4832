// Video frames without stamps step by the exact rate the record carries (rate_value /
// rate_denominator) in the writers whose clocks run on fixed steps: 29.97 and 12.5 fps
// keep their length where the whole-number rates 30 and 13 would shorten it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PsWriterFixtures.h"
#include "TestUtil.h"

using pswriter::Writer;

namespace {

TEST(ExactRate, FramesWithoutStampsStepByTheExactRate) {
    SKIP_WITHOUT("ffprobe");
    const std::vector<psfix::Unit> video = pswriter::LoadVideo("h264");
    ASSERT_GE(video.size(), 50u);
    const struct {
        uint32_t type;
        const char* format;
    } writers[] = {{BL_STREAM_TYPE_RZPS, "mpeg"}, {BL_STREAM_TYPE_FIMBTS, "mpegts"}};
    const struct {
        uint16_t value, denominator;
        uint32_t whole;
    } rates[] = {{30000, 1001, 30}, {25, 2, 13}, {25, 1, 25}};
    for (const auto& w : writers) {
        for (const auto& r : rates) {
            SCOPED_TRACE(std::string(w.format) + " at " + std::to_string(r.value) + "/" + std::to_string(r.denominator));
            Writer out(w.type);
            ASSERT_EQ(BL_CreateHeader(out.handle, nullptr), 0);
            for (uint32_t i = 0; i < 50; ++i) {
                BLFrameInfo f = pswriter::Video(video[i].data, video[i].key ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P,
                                                BL_ENCODE_VIDEO_HI_H264, 0, i + 1, r.whole);
                f.rate_value = r.value;
                f.rate_denominator = r.denominator;
                ASSERT_EQ(out.Input(f), 0) << "frame " << i;
            }
            const pswriter::Bytes bytes = out.All();
            const std::string path = testutil::TempPath(".out");
            ASSERT_TRUE(testutil::WriteFile(path, bytes.data(), bytes.size()));
            const std::vector<testutil::ProbePacket> got =
                testutil::ProbePackets(path, std::string("-f ") + w.format + " -select_streams v");
            ASSERT_EQ(got.size(), 50u);
            // 49 steps of 90000 * denominator / value ticks, to the tick.
            const int64_t want = 49ll * 90000 * r.denominator / r.value;
            EXPECT_NEAR(got.back().pts - got.front().pts, want, 1);
        }
    }
}

}  // namespace
