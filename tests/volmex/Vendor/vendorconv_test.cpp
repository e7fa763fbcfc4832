// Conversions of the other firms' streams: each source type named to VX_OpenProc, to PS
// and MP4, for the codecs each target carries. ffmpeg reads the output without a word,
// ffprobe finds every video frame put in with its key flag, MP4 times step 40 ms, and the
// TDWY and Kaer audio comes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../MP4Conv/Mp4ConvUtil.h"
#include "TestUtil.h"
#include "VendorFixtures.h"
#include "Volmex/Volmex.h"

namespace {

using vendorfix::Codec;
using vendorfix::Format;

struct ConvCase {
    Format format;
    Codec codec;
    VX_TYPE target;
};

std::string CaseName(const ::testing::TestParamInfo<ConvCase>& info)
{
    static const char* const kCodec[] = {"H264", "H265", "Mpeg4", "Mjpeg", "H264B", "H264Slices"};
    return std::string(vendorfix::Info(info.param.format).name) + kCodec[info.param.codec] +
           (info.param.target == VX_PS ? "ToPs" : "ToMp4");
}

class VendorConv : public ::testing::TestWithParam<ConvCase> {};

TEST_P(VendorConv, OutputCarriesEveryVideoFrame)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const ConvCase& c = GetParam();
    vendorfix::Options o;
    o.codec = c.codec;
    const vendorfix::Fixture fx = vendorfix::Build(c.format, o);
    ASSERT_FALSE(fx.bytes.empty());
    const int source = vendorfix::Info(c.format).type;
    const mp4t::Result r = mp4t::ConvertProc(c.target, fx.bytes, {}, testutil::PiecesRandom(fx.bytes.size(), 3, 4000),
                                             nullptr, source);
    ASSERT_EQ(r.open, VXERR_NoError);
    ASSERT_EQ(r.end, VXERR_NoError);
    // PS goes out frame by frame through the frame-data callback, MP4 in positioned pieces.
    const mp4t::Bytes& out = c.target == VX_PS ? r.frameData : r.out;
    ASSERT_FALSE(out.empty());
    const std::string path = testutil::TempPath(c.target == VX_PS ? ".mpg" : ".mp4");
    ASSERT_TRUE(testutil::WriteFile(path, out.data(), out.size()));

    std::string said;
    testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &said);
    // ffmpeg's tool notes the layout it assumes for every mono G.711 stream.
    const std::string guessed = "Guessed Channel Layout for Input Stream #0.1 : mono\n";
    if (said.rfind(guessed, 0) == 0) said.erase(0, guessed.size());
    EXPECT_EQ(said, "");
    // The video decodes without an error.
    std::string decoded;
    testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + path + "' -map 0:v -f null - 2>&1",
                  &decoded);
    EXPECT_EQ(decoded, "");

    std::vector<bool> keys;  // of the video frames put in
    bool audio = false;
    for (const vendorfix::Put& p : fx.put) {
        if (p.type == QN_FRAME_TYPE_VIDEO) keys.push_back(p.subType == 0);
        audio = audio || p.type == QN_FRAME_TYPE_AUDIO;
    }
    std::vector<bool> probed;
    std::vector<double> times;
    size_t audioPackets = 0;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(path)) {
        if (p.codecType == "video") {
            probed.push_back(p.key);
            times.push_back(p.ptsTime);
        } else if (p.codecType == "audio") {
            ++audioPackets;
        }
    }
    EXPECT_EQ(probed, keys);
    if (c.target == VX_MP4) {
        std::sort(times.begin(), times.end());
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_NEAR(times[i] - times[i - 1], 0.040, 0.0015) << "video packet " << i;
        }
    }
    if ((c.format == vendorfix::kTdwy || c.format == vendorfix::kKaer) && audio) EXPECT_GT(audioPackets, 0u);
}

std::vector<ConvCase> Cases()
{
    std::vector<ConvCase> out;
    for (int f = vendorfix::kSanli; f <= vendorfix::kStarEx; ++f) {
        for (VX_TYPE t : {VX_PS, VX_MP4}) out.push_back({static_cast<Format>(f), vendorfix::kH264, t});
    }
    for (VX_TYPE t : {VX_PS, VX_MP4}) {
        out.push_back({vendorfix::kLanXing, vendorfix::kH265, t});
        out.push_back({vendorfix::kTdwy, vendorfix::kH265, t});
        out.push_back({vendorfix::kSanli, vendorfix::kMpeg4, t});
        out.push_back({vendorfix::kLiyuan, vendorfix::kMpeg4, t});
    }
    out.push_back({vendorfix::kLanXing, vendorfix::kMjpeg, VX_MP4});
    // Streams with B frames, and the MPEG-4 heads of Dali and the HengYi file head.
    for (VX_TYPE t : {VX_PS, VX_MP4}) {
        for (Format f : {vendorfix::kCrearo, vendorfix::kDali, vendorfix::kDongYang, vendorfix::kHengYi}) {
            out.push_back({f, vendorfix::kH264B, t});
        }
        out.push_back({vendorfix::kDali, vendorfix::kMpeg4, t});
        out.push_back({vendorfix::kHengYi, vendorfix::kMpeg4, t});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, VendorConv, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
