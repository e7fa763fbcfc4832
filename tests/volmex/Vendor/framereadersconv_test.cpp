// QMAV, Star and SSAV streams named to VX_OpenProc and converted to PS and MP4: ffmpeg
// reads the output without a word, ffprobe finds every video frame put in with its key
// flag, and the audio the source carries comes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../MP4Conv/Mp4ConvUtil.h"
#include "HikFixtures.h"
#include "QmavFixtures.h"
#include "StarFixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

struct Source {
    const char* name;
    int type;
    std::function<void(mp4t::Bytes&, std::vector<bool>&)> build;  // bytes and the video key flags
    bool audio;  // the converted output carries audio
};

struct Case {
    Source source;
    VX_TYPE target;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.source.name << " to " << c.target; }

void Qmav(mp4t::Bytes& bytes, std::vector<bool>& keys)
{
    const qmavfix::Fixture fx = qmavfix::Build();
    bytes = fx.bytes;
    for (const qmavfix::Put& p : fx.put) {
        if (p.type == QN_FRAME_TYPE_VIDEO) keys.push_back(p.subType == 0);
    }
}

void Star(mp4t::Bytes& bytes, std::vector<bool>& keys)
{
    const starfix::Fixture fx = starfix::H264();
    bytes = fx.bytes;
    for (const starfix::Put& p : fx.put) {
        if (p.type == QN_FRAME_TYPE_VIDEO) keys.push_back(p.subType == 0);
    }
}

// A HIK private stream behind a media-info head naming H.264, in SSAV packets.
void Ssav(mp4t::Bytes& bytes, std::vector<bool>& keys)
{
    hikfix::Options o;
    o.head = hikfix::kMediaHead;
    const hikfix::Fixture fx = hikfix::Build(o);
    bytes = starfix::SsavPackets(fx.bytes);
    for (const hikfix::Put& p : fx.put) {
        if (p.type == QN_FRAME_TYPE_VIDEO) keys.push_back(p.subType == 0);
    }
}

class FrameFormatConv : public ::testing::TestWithParam<Case> {};

TEST_P(FrameFormatConv, OutputCarriesEveryVideoFrame)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const Case& c = GetParam();
    mp4t::Bytes bytes;
    std::vector<bool> keys;
    c.source.build(bytes, keys);
    ASSERT_FALSE(bytes.empty());
    const mp4t::Result r =
        mp4t::ConvertProc(c.target, bytes, {}, testutil::PiecesRandom(bytes.size(), 3, 4000), nullptr, c.source.type);
    ASSERT_EQ(r.open, VXERR_NoError);
    ASSERT_EQ(r.end, VXERR_NoError);
    const mp4t::Bytes& out = c.target == VX_PS ? r.frameData : r.out;
    ASSERT_FALSE(out.empty());
    const std::string path = testutil::TempPath(c.target == VX_PS ? ".mpg" : ".mp4");
    ASSERT_TRUE(testutil::WriteFile(path, out.data(), out.size()));

    std::string said;
    testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &said);
    const std::string guessed = "Guessed Channel Layout for Input Stream #0.1 : mono\n";
    if (said.rfind(guessed, 0) == 0) said.erase(0, guessed.size());
    EXPECT_EQ(said, "");

    std::vector<bool> probed;
    size_t audioPackets = 0;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(path)) {
        if (p.codecType == "video") probed.push_back(p.key);
        if (p.codecType == "audio") ++audioPackets;
    }
    if (c.target == VX_MP4) {
        EXPECT_EQ(probed, keys);  // decode order, as put in
    } else {
        EXPECT_EQ(probed.size(), keys.size());
        EXPECT_EQ(std::count(probed.begin(), probed.end(), true), std::count(keys.begin(), keys.end(), true));
    }
    EXPECT_EQ(audioPackets > 0, c.source.audio);
}

const Source kQmav{"Qmav", QN_STREAM_TYPE_QMAV, Qmav, true};
const Source kStar{"Star", QN_STREAM_TYPE_STAR, Star, false};  // Star audio items name no codec
const Source kSsav{"Ssav", QN_STREAM_TYPE_SSAV, Ssav, true};

INSTANTIATE_TEST_SUITE_P(Sources, FrameFormatConv,
                         ::testing::Values(Case{kQmav, VX_PS}, Case{kQmav, VX_MP4}, Case{kStar, VX_PS},
                                           Case{kStar, VX_MP4}, Case{kSsav, VX_PS}, Case{kSsav, VX_MP4}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.source.name) + (i.param.target == VX_PS ? "Ps" : "Mp4");
                         });

}  // namespace
