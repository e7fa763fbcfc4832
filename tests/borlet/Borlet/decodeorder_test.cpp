// Decode times in wrong orders: the order rule of the PS, TS and MP4 writers, and their
// outputs under it (decode times strictly rising, presentation never before decode).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PackageImpl/MpegSystem.h"
#include "../MP4/Mp4TestFixtures.h"
#include "PsWriterFixtures.h"
#include "TestUtil.h"

using Kavro::Borlet::CDecodeOrder;
using pswriter::Writer;

namespace {

struct Times {
    uint32_t decode, presentation;
};

// The rule has two steps: a decode time not above the previous one becomes the previous plus 1,
// then a presentation time below the decode time is lifted to it. Raised counts changed values,
// not frames: after 500, the pair 400/300 becomes 501/501 and counts 2.
TEST(DecodeOrder, RaisesWhatDoesNotAdvance) {
    struct Case {
        const char* label;
        std::vector<Times> in, out;
        uint32_t raised;
    };
    const Case cases[] = {
        {"reordered and in order", {{0, 80}, {40, 200}, {80, 120}, {120, 160}}, {{0, 80}, {40, 200}, {80, 120}, {120, 160}}, 0},
        {"decode time going back", {{1000, 1080}, {1040, 1120}, {900, 1160}}, {{1000, 1080}, {1040, 1120}, {1041, 1160}}, 1},
        {"decode time repeated", {{40, 40}, {40, 80}}, {{40, 40}, {41, 80}}, 1},
        {"presentation before decode", {{100, 100}, {140, 120}}, {{100, 100}, {140, 140}}, 1},
        {"both at once", {{500, 600}, {400, 300}}, {{500, 600}, {501, 501}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh object for each case, since it remembers the last decode time between calls.
        CDecodeOrder order;
        for (size_t i = 0; i < c.in.size(); ++i) {
            Times t = c.in[i];
            order.Apply(t.decode, t.presentation);
            EXPECT_EQ(t.decode, c.out[i].decode) << "frame " << i;
            EXPECT_EQ(t.presentation, c.out[i].presentation) << "frame " << i;
        }
        EXPECT_EQ(order.Raised(), c.raised);
    }
}

// The presentation time travels as the frame's stamp, the decode time in its own field together
// with its valid flag. Frames 0, 25 and so on are marked I, and numbering starts at 1. The unit
// must outlive the record.
BLFrameInfo Record(const pswriter::Bytes& unit, size_t i, const Times& t) {
    BLFrameInfo f = pswriter::Video(unit, i % 25 == 0 ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P,
                                    BL_ENCODE_VIDEO_HI_H264, t.presentation, static_cast<uint32_t>(i + 1));
    f.decode_time = t.decode;
    f.decode_time_valid = 1;
    return f;
}

// The output of 50 frames whose times come from `times`: PS and TS in order, MP4 with
// every piece at its position.
pswriter::Bytes Write(uint32_t type, const std::vector<pswriter::Bytes>& units, const std::vector<Times>& times) {
    if (type == BL_STREAM_TYPE_MP4) {
        mp4fix::Sink s(type);
        // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value.
        EXPECT_EQ(s.Header(0), 0);
        for (size_t i = 0; i < times.size(); ++i) {
            BLFrameInfo f = Record(units[i], i, times[i]);
            EXPECT_EQ(s.Input(f), 0) << "frame " << i;
        }
        EXPECT_EQ(s.Tail(), 0);
        return s.Image();
    }
    Writer w(type);
    EXPECT_EQ(BL_CreateHeader(w.handle, nullptr), 0);
    for (size_t i = 0; i < times.size(); ++i) {
        BLFrameInfo f = Record(units[i], i, times[i]);
        EXPECT_EQ(w.Input(f), 0) << "frame " << i;
    }
    EXPECT_EQ(BL_CreateTailer(w.handle, nullptr), 0);
    return w.All();
}

// A presentation time may equal the decode time, but two decode times may not be equal. The loop
// runs over the packets found, so a wrong count is reported without reading out of range.
void CheckWriter(uint32_t type, const char* ext, const std::vector<pswriter::Bytes>& units,
                 const std::vector<Times>& times) {
    const pswriter::Bytes out = Write(type, units, times);
    const std::string path = testutil::TempPath(ext);
    ASSERT_TRUE(testutil::WriteFile(path, out.data(), out.size()));
    const std::vector<testutil::ProbePacket> got = testutil::ProbePackets(path, "-select_streams v");
    EXPECT_EQ(got.size(), times.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_GE(got[i].pts, got[i].dts) << "frame " << i;
        if (i > 0) EXPECT_GT(got[i].dts, got[i - 1].dts) << "frame " << i;
    }
}

TEST(DecodeOrder, WritersApplyTheRuleToHostileOrders) {
    SKIP_WITHOUT("ffprobe");
    const std::vector<psfix::Unit> video = pswriter::LoadVideo("h264");
    ASSERT_GE(video.size(), 50u);
    std::vector<pswriter::Bytes> units;
    for (size_t i = 0; i < 50; ++i) units.push_back(video[i].data);
    struct Case {
        const char* label;
        std::vector<Times> times;
    };
    // The time lists are filled by index below, so the order of these labels must match.
    std::vector<Case> cases = {{"decode going back", {}}, {"presentation before decode", {}}, {"repeated decode", {}}};
    for (uint32_t i = 0; i < 50; ++i) {
        const uint32_t d = 1000 + 40 * i;
        // Frame 20 has d = 1800 but gets decode time 1400 after 1760, so the rule makes it 1761.
        // Its presentation time 1880 stays, and frame 21 at 1840 needs no change.
        cases[0].times.push_back({i == 20 ? d - 400 : d, d + 80});
        // Frame 3 has decode time 1120 and presentation time 1080, which the rule lifts to 1120.
        // The same happens at every seventh frame after it.
        cases[1].times.push_back({d, i % 7 == 3 ? d - 40 : d + 40});
        // The integer division gives two neighbouring frames the same decode time: frames 0 and 1
        // both get 1000, and the second is raised to 1001.
        cases[2].times.push_back({1000 + 40 * (i / 2), 1080 + 40 * i});
    }
    const struct {
        uint32_t type;
        const char* ext;
    } writers[] = {{BL_STREAM_TYPE_PS, ".mpg"}, {BL_STREAM_TYPE_TS, ".ts"}, {BL_STREAM_TYPE_MP4, ".mp4"}};
    for (const Case& c : cases) {
        for (const auto& wr : writers) {
            SCOPED_TRACE(std::string(c.label) + " " + wr.ext);
            // A fatal failure inside CheckWriter only leaves that function, so the remaining
            // writers and cases still run.
            CheckWriter(wr.type, wr.ext, units, c.times);
        }
    }
}

}  // namespace
