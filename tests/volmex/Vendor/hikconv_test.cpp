// HIK streams named to VX_OpenProc and converted to PS and MP4: a private stream behind an
// "IMKH" head naming H.264, and a HIK PS stream (libx264 with B frames) behind an "IMKH"
// head. ffmpeg reads the output without a word, ffprobe finds every video frame put in
// with its key flag, and the A-law audio comes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../MP4Conv/Mp4ConvUtil.h"
#include "HikFixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

using hikfix::Bytes;

struct Case {
    const char* name;
    VX_TYPE target;
    int source;
};

class HikConv : public ::testing::TestWithParam<Case> {};

TEST_P(HikConv, OutputCarriesEveryVideoFrameAndTheAudio)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    SKIP_WITHOUT("python3");
    const Case& c = GetParam();
    Bytes input;
    std::vector<bool> keys;
    if (c.source == QN_STREAM_TYPE_HIK_PRIVATE) {
        hikfix::Options o;
        o.head = hikfix::kMediaHead;
        const hikfix::Fixture fx = hikfix::Build(o);
        input = fx.bytes;
        for (const hikfix::Put& p : fx.put) {
            if (p.type == QN_FRAME_TYPE_VIDEO) keys.push_back(p.subType == 0);
        }
    } else {
        const hikfix::PsFixture& fx = hikfix::MakePs("--split 700 --imkh");
        input = fx.bytes;
        for (const testutil::ProbePacket& p : fx.probedVideo) keys.push_back(p.key);
    }
    ASSERT_FALSE(input.empty());
    const VX_TYPE target = c.target;
    const mp4t::Result r = mp4t::ConvertProc(target, input, {}, testutil::PiecesRandom(input.size(), 3, 4000),
                                             nullptr, c.source);
    ASSERT_EQ(r.open, VXERR_NoError);
    ASSERT_EQ(r.end, VXERR_NoError);
    const mp4t::Bytes& out = target == VX_PS ? r.frameData : r.out;
    ASSERT_FALSE(out.empty());
    const std::string path = testutil::TempPath(target == VX_PS ? ".mpg" : ".mp4");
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
    EXPECT_EQ(probed, keys);
    EXPECT_GT(audioPackets, 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, HikConv,
                         ::testing::Values(Case{"PrivatePs", VX_PS, QN_STREAM_TYPE_HIK_PRIVATE},
                                           Case{"PrivateMp4", VX_MP4, QN_STREAM_TYPE_HIK_PRIVATE},
                                           Case{"HikPsPs", VX_PS, QN_STREAM_TYPE_HIK_PS},
                                           Case{"HikPsMp4", VX_MP4, QN_STREAM_TYPE_HIK_PS}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
