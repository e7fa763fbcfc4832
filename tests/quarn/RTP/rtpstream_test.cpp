// The RTP reader against ffmpeg: ffmpeg sends the same encoded packets to two local RTP
// receivers and into a reference file; the frames the reader assembles from the captured
// packets, pushed one per call, must equal the reference's packets in count, kind, bytes
// and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RtpFixtures.h"
#include "TestUtil.h"

namespace {

using rtpfix::Capture;
using rtpfix::Packet;

const int kVideo = QN_FRAME_TYPE_VIDEO;
const int kAudio = QN_FRAME_TYPE_AUDIO;

std::string Tee(const std::string& ref) { return "-f tee '[select=v:f=rtp]{V}|[select=a:f=rtp]{A}|[f=mpegts]" + ref + "'"; }

// A/V capture: test pattern video and a tone, the video encoded as given, AAC audio.
Capture AvCapture(const std::string& video, int seconds, const std::string& ref, const std::string& size = "160x120")
{
    const std::string d = std::to_string(seconds);
    return rtpfix::Record("-f lavfi -i testsrc=size=" + size + ":rate=30:duration=" + d +
                          " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d + " -map 0:v -map 1:a " +
                          video + " -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 " + Tee(ref));
}

std::vector<uint8_t> Joined(const std::vector<qnfix::Frame>& frames)
{
    std::vector<uint8_t> all;
    for (const qnfix::Frame& f : frames) all.insert(all.end(), f.payload.begin(), f.payload.end());
    return all;
}

// NAL units without access unit delimiters (the TS muxer adds them).
std::vector<std::vector<uint8_t>> NalsWithoutAud(const std::vector<uint8_t>& stream, bool h265)
{
    std::vector<std::vector<uint8_t>> out;
    for (auto& n : rtpfix::NalUnits(stream)) {
        if (n.empty()) continue;
        const int type = h265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
        if (type == (h265 ? 35 : 9)) continue;
        out.push_back(n);
    }
    return out;
}

long long FloorMs(long long ticks90k) { return ticks90k >= 0 ? ticks90k / 90 : -((-ticks90k + 89) / 90); }

// Picture types of the reference by presentation time: 0 I, 1 P, 2 B.
std::map<long long, int> PictureTypes(const std::string& ref)
{
    std::map<long long, int> types;
    std::istringstream in(testutil::ProbeEntries(ref, "frame=pts,pict_type", "-select_streams v"));
    std::string line;
    long long pts = 0;
    while (std::getline(in, line)) {
        if (line.rfind("pts=", 0) == 0) pts = std::atoll(line.c_str() + 4);
        if (line.rfind("pict_type=", 0) == 0) {
            const char t = line[10];
            types[pts] = t == 'I' ? 0 : t == 'B' ? 2 : 1;
        }
    }
    return types;
}

bool DecodesAlone(const std::vector<uint8_t>& frame, const std::string& format)
{
    const std::string path = testutil::TempPath("." + format);
    testutil::WriteFile(path, frame.data(), frame.size());
    return testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -f " + format + " -i '" + path +
                         "' -f null - 2>/dev/null") == 0;
}

struct VideoCase {
    const char* name;
    const char* encode;
    int codec;          // QN_ENCODE_VIDEO_*
    const char* format;  // ffmpeg's raw format of the codec (muxer)
    const char* demuxer;
    int seconds;
    bool decodeTimes;  // reordered pictures: the frames carry decode times
};

class RtpVideo : public testing::TestWithParam<VideoCase> {};

TEST_P(RtpVideo, FramesEqualTheReference)
{
    SKIP_WITHOUT("ffmpeg");
    const VideoCase& c = GetParam();
    const std::string ref = testutil::TempPath(".ts");
    const Capture cap = AvCapture(c.encode, c.seconds, ref);
    ASSERT_TRUE(cap.ran);
    ASSERT_EQ(cap.lost, 0);
    const auto block = rtpfix::Block(cap.PayloadType(0), c.codec, cap.PayloadType(1), QN_ENCODE_AUDIO_AAC, 48000, 2);
    const rtpfix::Fed fed = rtpfix::Feed(block, cap.packets);
    EXPECT_EQ(fed.run.streamType, QN_STREAM_TYPE_RTP);
    for (int a : fed.answers) ASSERT_EQ(a, 0);
    const auto frames = fed.run.Of(kVideo);
    const auto refPackets = testutil::ProbePackets(ref, "-select_streams v");
    ASSERT_EQ(frames.size(), refPackets.size());

    // Kinds and times, frame by frame in decode order.
    const auto types = PictureTypes(ref);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const QN_FRAME_INFO& f = frames[i].f;
        EXPECT_EQ(f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, refPackets[i].key);
        ASSERT_EQ(types.count(refPackets[i].pts), 1u);
        EXPECT_EQ(f.frameSubType, types.at(refPackets[i].pts));
        EXPECT_EQ(f.timeStamp, FloorMs(refPackets[i].pts - refPackets[0].pts));
        ASSERT_EQ(f.decodeTimeFlag, c.decodeTimes ? 1 : 0);
        if (c.decodeTimes) {
            EXPECT_LE(f.decodeTimeStamp, f.timeStamp);
            if (i > 0) EXPECT_GT(f.decodeTimeStamp, frames[i - 1].f.decodeTimeStamp);
        }
        EXPECT_EQ(f.width, 160);
        EXPECT_EQ(f.height, 120);
        EXPECT_EQ(f.frameSeq, static_cast<int>(i + 1));
    }
    EXPECT_EQ(frames.front().f.frameRate, 25);  // before the first estimate
    EXPECT_EQ(frames.back().f.frameRate, 30);

    // Bytes: NAL by NAL (MPEG-2: the whole stream) against the reference's elementary stream.
    const std::string es = testutil::TempPath(std::string(".") + c.format);
    ASSERT_TRUE(testutil::Ffmpeg("-i '" + ref + "' -map 0:v -c copy -f " + c.format + " '" + es + "'"));
    const std::vector<uint8_t> refEs = testutil::ReadFile(es);
    const std::vector<uint8_t> ours = Joined(frames);
    if (c.codec == QN_ENCODE_VIDEO_MPEG2) {
        EXPECT_TRUE(ours == refEs);
    } else {
        const bool h265 = c.codec == QN_ENCODE_VIDEO_KV_H265;
        const auto a = NalsWithoutAud(ours, h265), b = NalsWithoutAud(refEs, h265);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(a[i] == b[i]) << "NAL " << i;
    }

    // Each key frame carries what it needs to decode on its own.
    int keys = 0;
    for (const auto& f : frames) {
        if (f.f.frameSubType != QN_FRAME_SUB_TYPE_VIDEO_I_FRAME || keys == 4) continue;
        ++keys;
        EXPECT_TRUE(DecodesAlone(f.payload, c.demuxer)) << "key frame " << f.f.frameSeq;
    }
    EXPECT_GT(keys, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RtpVideo,
    testing::Values(VideoCase{"H264Default2Minutes", "-c:v libx264", QN_ENCODE_VIDEO_STD_H264, "h264", "h264", 120, true},
                    VideoCase{"H264NoBFrames", "-c:v libx264 -bf 0 -g 30", QN_ENCODE_VIDEO_KV_H264, "h264", "h264", 8,
                              false},
                    VideoCase{"H265", "-c:v libx265 -x265-params keyint=30:log-level=error", QN_ENCODE_VIDEO_KV_H265,
                              "hevc", "hevc", 6, true},
                    VideoCase{"H265NoBFrames", "-c:v libx265 -x265-params keyint=30:bframes=0:log-level=error",
                              QN_ENCODE_VIDEO_KV_H265, "hevc", "hevc", 4, false},
                    VideoCase{"MPEG2", "-c:v mpeg2video -bf 2 -g 15 -b:v 400k", QN_ENCODE_VIDEO_MPEG2, "mpeg2video",
                              "mpegvideo", 8, false}),
    [](const testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

struct AudioCase {
    const char* name;
    const char* encode;  // codec and layout
    int codec;           // QN_ENCODE_AUDIO_*
    int rate, channels;
    const char* refFormat;
    const char* bsf;  // what makes the reference's packets the bare frames
    const char* rtp = "f=rtp";  // the RTP muxer and its options
};

class RtpAudio : public testing::TestWithParam<AudioCase> {};

// The bytes the reference holds for one of our frames.
std::vector<uint8_t> Bare(const AudioCase& c, const std::vector<uint8_t>& frame)
{
    if (c.codec == QN_ENCODE_AUDIO_AAC) return std::vector<uint8_t>(frame.begin() + 7, frame.end());
    std::vector<uint8_t> out = frame;
    if (c.codec == QN_ENCODE_AUDIO_PCM16) {  // ours little-endian, the reference's big-endian
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    }
    return out;
}

TEST_P(RtpAudio, FramesEqualTheReference)
{
    SKIP_WITHOUT("ffmpeg");
    const AudioCase& c = GetParam();
    const std::string ref = testutil::TempPath(std::string(".") + c.refFormat);
    const std::string r = std::to_string(c.rate);
    const Capture cap = rtpfix::Record("-f lavfi -i sine=frequency=700:sample_rate=" + r +
                                       ":samples_per_frame=320:duration=6 -map 0:a " + c.encode + " -ar " + r +
                                       " -ac " + std::to_string(c.channels) + " -f tee '[" + c.rtp + "]{A}|[f=" +
                                       c.refFormat + "]" + ref + "'");
    ASSERT_TRUE(cap.ran);
    ASSERT_EQ(cap.lost, 0);
    if (std::string(c.rtp).find("packetsize=300") != std::string::npos) {
        for (const Packet& p : cap.On(1)) ASSERT_LE(p.bytes.size(), 300u);  // frames of 700 bytes or more
    }
    const int pt = cap.PayloadType(1);
    // Payload type 0 (mu-law) is audio even with the video type left at 0.
    const auto block = rtpfix::Block(pt == 0 ? 0 : 96, QN_ENCODE_VIDEO_STD_H264, pt, c.codec, c.rate, c.channels);
    const rtpfix::Fed fed = rtpfix::Feed(block, cap.packets);
    for (int a : fed.answers) ASSERT_EQ(a, 0);
    const auto frames = fed.run.Of(kAudio);
    const rtpfix::RefStream refs = rtpfix::RefPackets(ref, "0:a", c.bsf);
    ASSERT_GT(refs.packets.size(), 10u);
    // ffmpeg's RTP muxer drops the frames it still aggregates when it closes (one at most here).
    ASSERT_LE(frames.size(), refs.packets.size());
    ASSERT_GE(frames.size() + 1, refs.packets.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const QN_FRAME_INFO& f = frames[i].f;
        const std::vector<uint8_t> bare = Bare(c, frames[i].payload);
        ASSERT_EQ(static_cast<long long>(bare.size()), refs.packets[i].size);
        EXPECT_EQ(rtpfix::Adler32(bare.data(), bare.size()), refs.packets[i].adler);
        EXPECT_EQ(f.timeStamp, refs.Ms(i));
        EXPECT_EQ(f.frameEncodeType, c.codec);
        EXPECT_EQ(f.samplesPerSec, c.rate);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.bitsPerSample, 16);
    }
    if (c.codec == QN_ENCODE_AUDIO_AAC) {
        // Our ADTS frames as a file: ffprobe reads the rate and channels, and they decode strictly.
        const std::string aac = testutil::TempPath(".aac");
        const std::vector<uint8_t> all = Joined(frames);
        testutil::WriteFile(aac, all.data(), all.size());
        EXPECT_EQ(testutil::ProbeEntries(aac, "stream=sample_rate,channels"),
                  "sample_rate=" + r + "\nchannels=" + std::to_string(c.channels) + "\n");
        EXPECT_EQ(testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + aac +
                                "' -f null - 2>/dev/null"),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RtpAudio,
    testing::Values(AudioCase{"AAC48kStereo", "-c:a aac -b:a 96k", QN_ENCODE_AUDIO_AAC, 48000, 2, "mpegts",
                              "aac_adtstoasc"},
                    AudioCase{"AAC24kMono", "-c:a aac -b:a 32k", QN_ENCODE_AUDIO_AAC, 24000, 1, "mpegts",
                              "aac_adtstoasc"},
                    // Access units larger than a packet, sent in fragments.
                    AudioCase{"AACFragmented", "-c:a aac -b:a 256k", QN_ENCODE_AUDIO_AAC, 48000, 2, "mpegts",
                              "aac_adtstoasc", "f=rtp:packetsize=300"},
                    AudioCase{"MP2", "-c:a mp2 -b:a 128k", QN_ENCODE_AUDIO_MP2, 48000, 2, "mpegts", ""},
                    AudioCase{"G711ALaw", "-c:a pcm_alaw", QN_ENCODE_AUDIO_G711A, 8000, 1, "nut", ""},
                    AudioCase{"G711MuLaw", "-c:a pcm_mulaw", QN_ENCODE_AUDIO_G711U, 8000, 1, "nut", ""},
                    AudioCase{"L16", "-c:a pcm_s16be", QN_ENCODE_AUDIO_PCM16, 16000, 1, "nut", ""}),
    [](const testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

}  // namespace
