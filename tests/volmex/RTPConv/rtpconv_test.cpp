// RTP as a conversion source: captured packets pushed one per VX_InputData into TS, MP4 and
// other conversions set up by the "parser_rtp_*" keys, checked with ffmpeg against the
// reference (B-frame video included: the reader derives its decode times);
// the routing of the demuxer's keys; the RTP target refused by every open.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "RtpFixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"
#include "VolmexManager/VolmexManager.h"

namespace {

struct Output {
    std::vector<uint8_t> bytes;
};

void AtPosition(unsigned char* data, int length, int64_t offset, int64_t, void* user)
{
    std::vector<uint8_t>& out = static_cast<Output*>(user)->bytes;
    if (length <= 0 || offset < 0) return;
    const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
    if (out.size() < end) out.resize(end);
    std::memcpy(out.data() + offset, data, static_cast<size_t>(length));
}

void Frames(VX_FRAME_INFO*, unsigned char*, int, void*) {}

struct Source {
    rtpfix::Capture cap;
    std::string ref;
    int codec = QN_ENCODE_VIDEO_STD_H264;
};

// Test pattern video encoded as given and AAC, as ffmpeg sends them.
Source Make(const std::string& video, int codec)
{
    Source x;
    x.ref = testutil::TempPath(".ts");
    x.codec = codec;
    x.cap = rtpfix::Record("-f lavfi -i testsrc=size=160x120:rate=30:duration=10 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000:duration=10 -map 0:v -map 1:a " + video +
                           " -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 -f tee '[select=v:f=rtp]{V}|[select=a:f=rtp]{A}|"
                           "[f=mpegts]" + x.ref + "'");
    return x;
}

enum Video { kH264, kH264NoB, kH265 };

// libx264 and libx265 with their default B frames, and libx264 without.
const Source& Av(Video v)
{
    if (v == kH264) {
        static const Source h264 = Make("-c:v libx264", QN_ENCODE_VIDEO_STD_H264);
        return h264;
    }
    if (v == kH264NoB) {
        static const Source h264NoB = Make("-c:v libx264 -bf 0", QN_ENCODE_VIDEO_STD_H264);
        return h264NoB;
    }
    static const Source h265 = Make("-c:v libx265 -x265-params log-level=error", QN_ENCODE_VIDEO_KV_H265);
    return h265;
}

// The packets as they arrived, except that audio arriving before the first video frame is
// complete comes right after it. How the two receivers' packets interleave is up to the
// scheduler, and the MP4, MOV and FLV writers start at the first video key frame: the audio
// before it is not written, so a run whose audio came a little early would lose frames.
std::vector<rtpfix::Packet> VideoLedOrder(const std::vector<rtpfix::Packet>& packets)
{
    std::vector<rtpfix::Packet> out, early;
    bool videoStarted = false;
    for (const rtpfix::Packet& p : packets) {
        if (!videoStarted && p.port == 1) {
            early.push_back(p);
            continue;
        }
        out.push_back(p);
        if (!videoStarted && p.port == 0 && p.Marker()) {
            videoStarted = true;
            out.insert(out.end(), early.begin(), early.end());
        }
    }
    if (!videoStarted) out.insert(out.end(), early.begin(), early.end());
    return out;
}

int SetKey(VXHANDLE h, const char* key, int value) { return VX_SetParam(h, const_cast<char*>(key), value); }

// Opens source 20 to the target, sets the demuxer's keys one by one and pushes every packet.
int Convert(int target, const Source& src, Output& out)
{
    VXHANDLE h = nullptr;
    // Without a frame-data callback the output goes to the positioned one.
    int r = VX_OpenProc(VX_SRC_STREAM_TYPE_RTP, static_cast<VX_TYPE>(target), AtPosition, nullptr, &out, &h);
    if (r != 0) return r;
    const int keys[][2] = {{0, src.cap.PayloadType(0)}, {1, src.codec},
                           {2, src.cap.PayloadType(1)}, {3, QN_ENCODE_AUDIO_AAC},
                           {4, 48000},                    {5, 2}};
    const char* names[] = {"parser_rtp_payload_type", "parser_rtp_encode_type", "parser_rtp_audio_payload_type",
                           "parser_rtp_audio_encode_type", "parser_rtp_audio_sample_rate",
                           "parser_rtp_audio_channels"};
    for (const auto& k : keys) {
        r = SetKey(h, names[k[0]], k[1]);
        if (r != 0) return 100 + r;
    }
    for (const rtpfix::Packet& p : VideoLedOrder(src.cap.packets)) {
        std::vector<uint8_t> copy = p.bytes;
        r = VX_InputData(h, copy.data(), static_cast<int>(copy.size()));
        if (r != 0) return 200 + r;
    }
    r = VX_EndInput(h);
    VX_Close(h);
    return r;
}

size_t Count(const std::string& file, const char* stream)
{
    return testutil::ProbePackets(file, std::string("-select_streams ") + stream).size();
}

struct Case {
    const char* name;
    int target;
    Video video;
};

std::vector<testutil::ProbePacket> VideoPackets(const std::string& file)
{
    return testutil::ProbePackets(file, "-select_streams v");
}

// The MD5 of each decoded picture, in presentation order.
std::vector<std::string> PictureHashes(const std::string& file)
{
    std::string text;
    testutil::Run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v -f framemd5 - 2>/dev/null", &text);
    std::vector<std::string> hashes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) hashes.push_back(line.substr(comma + 1));
    }
    return hashes;
}

class RtpConvert : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!testutil::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(Av(GetParam().video).cap.ran);
        ASSERT_EQ(Av(GetParam().video).cap.lost, 0);
    }
};

TEST_P(RtpConvert, PlaysCleanWithTheReferenceTimesAndPictures)
{
    const Source& src = Av(GetParam().video);
    Output out;
    ASSERT_EQ(Convert(GetParam().target, src, out), 0);
    const std::string file = testutil::TempPath(GetParam().target == VX_TS ? ".ts" : GetParam().target == VX_MP4 ? ".mp4" : ".bin");
    ASSERT_TRUE(testutil::WriteFile(file, out.bytes.data(), out.bytes.size()));
    std::string warnings;
    testutil::Run("ffmpeg -nostdin -v warning -i '" + file + "' -map 0 -c copy -f null - 2>&1", &warnings);
    EXPECT_EQ(warnings, "");
    // ffmpeg's RTP muxer keeps back the last audio frame it aggregates.
    const size_t audio = Count(file, "a"), refAudio = Count(src.ref, "a");
    EXPECT_TRUE(audio == refAudio || audio + 1 == refAudio) << audio << " of " << refAudio;
    EXPECT_EQ(testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + file +
                            "' -f null - 2>/dev/null"),
              0);

    // Video frame by frame in decode order: the reference's presentation times from the
    // first frame on, and decode times that advance and never pass them.
    const auto ours = VideoPackets(file), ref = VideoPackets(src.ref);
    ASSERT_EQ(ours.size(), ref.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(ours[i].ptsTime - ours[0].ptsTime, ref[i].ptsTime - ref[0].ptsTime, 0.0011);
        EXPECT_LE(ours[i].dtsTime, ours[i].ptsTime + 1e-9);
        if (i > 0) EXPECT_GT(ours[i].dtsTime, ours[i - 1].dtsTime);
    }
    const auto pictures = PictureHashes(file);
    EXPECT_EQ(pictures.size(), ref.size());
    EXPECT_TRUE(pictures == PictureHashes(src.ref));
}

INSTANTIATE_TEST_SUITE_P(Targets, RtpConvert,
                         testing::Values(Case{"TSWithBFrames", VX_TS, kH264}, Case{"TS", VX_TS, kH264NoB},
                                         Case{"MP4WithBFrames", VX_MP4, kH264}, Case{"MP4", VX_MP4, kH264NoB},
                                         Case{"H265TS", VX_TS, kH265}, Case{"H265MP4", VX_MP4, kH265},
                                         Case{"PSWithBFrames", VX_PS, kH264}, Case{"FLVWithBFrames", VX_FLV, kH264},
                                         Case{"MOVWithBFrames", VX_MOV, kH264}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RtpOptions, DemuxerKeysEndAtItsBlock)
{
    Output out;
    VXHANDLE h = nullptr;
    // An RTP source to a PS target: the key sets the demuxer's frame rate and goes no further.
    ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_RTP, VX_PS, AtPosition, Frames, &out, &h), 0);
    EXPECT_EQ(SetKey(h, "parser_rtp_frame_rate", 25), 0);
    EXPECT_EQ(SetKey(h, "parser_rtp_discard_flag", 1), 0);
    EXPECT_EQ(SetKey(h, "audio_offset", 2), 15);  // an unknown key still reaches the converter
    long value = 0;
    auto& table = Kavro::Volmex::CVolmexManager::instance();
    const long handle = static_cast<long>(reinterpret_cast<intptr_t>(h));
    ASSERT_EQ(table.GetParam(handle, "parser_rtp_frame_rate", value), 0);
    EXPECT_EQ(value, 25);
    ASSERT_EQ(table.GetParam(handle, "parser_rtp_discard_flag", value), 0);
    EXPECT_EQ(value, 1);
    VX_Close(h);
    // On a PS source the keys change nothing and answer 0.
    ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_PS, VX_PS, AtPosition, Frames, &out, &h), 0);
    EXPECT_EQ(SetKey(h, "parser_rtp_frame_rate", 25), 0);
    VX_Close(h);
}

TEST(RtpOptions, EveryOpenRefusesTheRtpTarget)
{
    const std::string path = testutil::TempPath(".rtp");
    Output out;
    VXHANDLE h = nullptr;
    EXPECT_EQ(VX_Open(VX_RTP, [](unsigned char*, int, void*) {}, nullptr, &h), VXERR_NoSupport);
    EXPECT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_RTP, AtPosition, Frames, &out, &h), VXERR_NoSupport);
    EXPECT_EQ(VX_OpenFile(VX_RTP, path.c_str(), static_cast<int>(path.size()), &h), VXERR_NoSupport);
}

}  // namespace
