// vxconvert --framed: an RTP capture stored as packets behind 4-byte big-endian lengths is
// converted packet by packet, set up by the parser_rtp_* keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtpFixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

const std::string kTool = VXCONVERT_PATH;

// The single quotes make the shell pass the path as one word, so s itself must hold no single
// quote.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(VxConvertFramed, ConvertsAnRtpCapture)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ref = testutil::TempPath(".ts");
    // The tee muxer hands the same encoded packets to two RTP outputs and to an MPEG-TS file. ref
    // therefore holds the very frames of the capture, and its video packet count can serve as the
    // expected one below.
    const rtpfix::Capture cap = rtpfix::Record(
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -f lavfi -i sine=sample_rate=8000:duration=4 "
        "-map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p -c:a pcm_alaw -ar 8000 -ac 1 "
        "-f tee '[select=v:f=rtp]{V}|[select=a:f=rtp]{A}|[f=mpegts]" + ref + "'");
    ASSERT_TRUE(cap.ran);
    // A packet lost while recording would lower the output's frame count without the converter
    // being at fault, so the test stops here.
    ASSERT_EQ(cap.lost, 0);
    std::vector<uint8_t> framed = rtpfix::Framed(cap.packets);
    const std::string in = testutil::TempPath(".rtp"), out = testutil::TempPath(".ts");
    ASSERT_TRUE(testutil::WriteFile(in, framed.data(), framed.size()));
    const std::string keys = " --set parser_rtp_payload_type=" + std::to_string(cap.PayloadType(0)) +
                             " --set parser_rtp_encode_type=8 --set parser_rtp_audio_payload_type=" +
                             std::to_string(cap.PayloadType(1)) +
                             " --set parser_rtp_audio_encode_type=14 --set parser_rtp_audio_sample_rate=8000"
                             " --set parser_rtp_audio_channels=1";
    EXPECT_EQ(testutil::Run(Quoted(kTool) + " --quiet --framed --from rtp --to ts" + keys + " " + Quoted(in) + " " +
                            Quoted(out) + " 2>&1"),
              0);
    std::string warnings;
    // Copying to the null muxer reads every packet without decoding; a complaint about structure
    // or timestamps lands in warnings.
    testutil::Run("ffmpeg -nostdin -v warning -i " + Quoted(out) + " -map 0 -c copy -f null - 2>&1", &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(testutil::ProbePackets(out, "-select_streams v").size(),
              testutil::ProbePackets(ref, "-select_streams v").size());
    EXPECT_FALSE(testutil::ProbePackets(out, "-select_streams a").empty());

    // A capture cut inside a packet, and one whose lengths are not lengths, are refused.
    framed.resize(framed.size() - 3);
    // Three bytes are fewer than an RTP header, so the last length still stands and promises more
    // than the file holds.
    ASSERT_TRUE(testutil::WriteFile(in, framed.data(), framed.size()));
    EXPECT_EQ(testutil::Run(Quoted(kTool) + " --quiet --framed --from rtp --to ts" + keys + " " + Quoted(in) + " " +
                            Quoted(out) + " 2>/dev/null"),
              VXERR_FileRead);
    // Read as a big-endian length, four bytes of 0x7F give 2139062143, far beyond the 60 bytes
    // that follow.
    const std::vector<uint8_t> junk(64, 0x7F);
    ASSERT_TRUE(testutil::WriteFile(in, junk.data(), junk.size()));
    EXPECT_EQ(testutil::Run(Quoted(kTool) + " --quiet --framed --from rtp --to ts" + keys + " " + Quoted(in) + " " +
                            Quoted(out) + " 2>/dev/null"),
              VXERR_FileRead);
}

}  // namespace
