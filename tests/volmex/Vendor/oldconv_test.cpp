// The maker's old formats (stream type 194: New with H.264 and A-law, KVPT with MPEG-4)
// and HanBang V3.0 (158: H.264, H.265) named to VX_OpenProc and converted to PS and MP4:
// ffmpeg reads the output without a word, ffprobe finds every video frame put in with its
// key flag, and the audio comes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../MP4Conv/Mp4ConvUtil.h"
#include "OldStreamFixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

// Converts generated streams of the old formats to PS and MP4 and compares what ffprobe finds with
// what the fixture put in. Cases() lists format, codec, source type and target; each case builds
// its stream, converts it through mp4t::ConvertProc and saves the output to a temporary file for
// the two tools. The fixture's record of frames is the reference, so video is checked frame by
// frame and audio only for being there.
struct ConvCase {
    const char* name;
    oldfix::Format format;
    vendorfix::Codec codec;
    int source;
    VX_TYPE target;
};
// Lets gtest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ConvCase& c) { return os << c.name; }

class OldConv : public ::testing::TestWithParam<ConvCase> {};

TEST_P(OldConv, OutputCarriesEveryVideoFrameAndTheAudio)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const ConvCase& c = GetParam();
    oldfix::Options o;
    o.codec = c.codec;
    // Of the codecs used here only H.264 gets B frames, so its cases also cover frames whose
    // decode and display order differ.
    o.bframes = c.codec == vendorfix::kH264;
    o.osd = false;
    const oldfix::Fixture fx = oldfix::Build(c.format, o);
    ASSERT_FALSE(fx.bytes.empty());
    // Random pieces cut the input without regard to frame bounds, so the reader has to join frames
    // across calls.
    const mp4t::Result r = mp4t::ConvertProc(c.target, fx.bytes, {}, testutil::PiecesRandom(fx.bytes.size(), 3, 4000),
                                             nullptr, c.source);
    ASSERT_EQ(r.open, VXERR_NoError);
    ASSERT_EQ(r.end, VXERR_NoError);
    const mp4t::Bytes& out = c.target == VX_PS ? r.frameData : r.out;
    ASSERT_FALSE(out.empty());
    const std::string path = testutil::TempPath(c.target == VX_PS ? ".mpg" : ".mp4");
    ASSERT_TRUE(testutil::WriteFile(path, out.data(), out.size()));

    std::string said;
    // Stream copy reads the container without decoding; 2>&1 is needed because ffmpeg writes its
    // messages to stderr.
    testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &said);
    const std::string guessed = "Guessed Channel Layout for Input Stream #0.1 : mono\n";
    // rfind from position 0 is a prefix test. Just one leading note is removed; the same text
    // further on, or any other message, still fails the check.
    if (said.rfind(guessed, 0) == 0) said.erase(0, guessed.size());
    EXPECT_EQ(said, "");

    std::vector<bool> keys;
    for (const oldfix::Put& p : fx.put) {
        if (p.type == QN_FRAME_TYPE_VIDEO) keys.push_back(p.subType == 0);
    }
    std::vector<bool> probed;
    size_t audioPackets = 0;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(path)) {
        if (p.codecType == "video") probed.push_back(p.key);
        if (p.codecType == "audio") ++audioPackets;
    }
    // Comparing the vectors checks count, order and key flags together, so a lost, doubled or
    // swapped frame shows up wherever the flags or lengths differ.
    EXPECT_EQ(probed, keys);
    EXPECT_GT(audioPackets, 0u);
}

std::vector<ConvCase> Cases()
{
    // Four cases per target make eight. gtest needs the names to be unique, hence the target in
    // each.
    std::vector<ConvCase> out;
    for (VX_TYPE t : {VX_PS, VX_MP4}) {
        const bool ps = t == VX_PS;
        out.push_back({ps ? "NewH264ToPs" : "NewH264ToMp4", oldfix::kNew4, vendorfix::kH264, QN_STREAM_TYPE_OLD, t});
        out.push_back({ps ? "KvptMpeg4ToPs" : "KvptMpeg4ToMp4", oldfix::kKvpt, vendorfix::kMpeg4, QN_STREAM_TYPE_OLD, t});
        out.push_back({ps ? "HbV30H264ToPs" : "HbV30H264ToMp4", oldfix::kHbV30, vendorfix::kH264,
                       QN_STREAM_TYPE_HBStreamV30, t});
        out.push_back({ps ? "HbV30H265ToPs" : "HbV30H265ToMp4", oldfix::kHbV30, vendorfix::kH265,
                       QN_STREAM_TYPE_HBStreamV30, t});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, OldConv, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.name); });

}  // namespace
