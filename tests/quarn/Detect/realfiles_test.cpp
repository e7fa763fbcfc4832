// Detection and reading of files as encoders make them, fed through QN_* whole and in
// pieces: GStreamer's ADTS, ffmpeg's raw MPEG-4, and the answer independent of the
// piecing. Frames are checked against ffprobe -show_packets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "QuarnFeedFixtures.h"
#include "TestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Gst(const std::string& pipeline, const std::string& suffix) {
    const std::string path = testutil::TempPath(suffix);
    if (testutil::Run("gst-launch-1.0 -q " + pipeline + " ! filesink location='" + path + "' >/dev/null 2>&1") != 0)
        return "";
    return path;
}

// Frames equal the packets ffprobe lists: count, key flag and bytes (back to back).
void ExpectProbedPackets(const std::vector<qnfix::Frame>& got, const std::string& path, const Bytes& file,
                         bool video) {
    const auto probe = testutil::ProbePackets(path);
    ASSERT_EQ(got.size(), probe.size());
    size_t at = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(static_cast<long long>(got[i].payload.size()), probe[i].size);
        ASSERT_LE(at + got[i].payload.size(), file.size());
        EXPECT_TRUE(std::equal(got[i].payload.begin(), got[i].payload.end(), file.begin() + static_cast<long>(at)));
        if (video) EXPECT_EQ(got[i].f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, probe[i].key);
        at += got[i].payload.size();
    }
}

}  // namespace

// GStreamer's encoders set the private and original bits of the ADTS header; those say
// nothing about the format.
TEST(DetectRealFiles, GstreamerAdtsIsDetectedAndRead) {
    SKIP_WITHOUT("gst-launch-1.0");
    const char* const encoders[] = {"voaacenc", "avenc_aac"};
    for (const char* enc : encoders) {
        SCOPED_TRACE(enc);
        const std::string path =
            Gst(std::string("audiotestsrc num-buffers=200 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! ") +
                    enc + " ! aacparse ! audio/mpeg,stream-format=adts",
                ".aac");
        if (path.empty()) {
            ADD_FAILURE() << "GStreamer could not make ADTS with " << enc;
            continue;
        }
        const Bytes file = testutil::ReadFile(path);
        for (size_t piece : {file.size(), size_t(1000), size_t(64)}) {
            SCOPED_TRACE("piece " + std::to_string(piece));
            const qnfix::Run run = qnfix::Feed(0, file, testutil::PiecesFixed(file.size(), piece));
            EXPECT_EQ(run.streamType, QN_STREAM_TYPE_AAC_ADTS);
            ExpectProbedPackets(run.frames, path, file, false);
        }
    }
}

// Three VOPs in the first 32 KB: too few to tell whole, enough once more come. The
// answer must not depend on how the bytes were cut.
TEST(DetectRealFiles, FfmpegMpeg4IsDetectedInAnyPieces) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = testutil::TempPath(".m4v");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25,noise=alls=30:allf=t -frames:v 12 "
                                 "-c:v mpeg4 -q:v 2 -g 6 -bf 1 -f m4v " + path));
    const Bytes file = testutil::ReadFile(path);
    for (size_t piece : {file.size(), size_t(7), size_t(64), size_t(1000)}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        const qnfix::Run run = qnfix::Feed(0, file, testutil::PiecesFixed(file.size(), piece));
        EXPECT_EQ(run.streamType, QN_STREAM_TYPE_RAW_MPEG4);
        ExpectProbedPackets(run.frames, path, file, true);
    }
}

// Time stamps come from the count of samples, not from a rounded duration per frame.
TEST(DetectRealFiles, AdtsTimesFollowTheSampleCountOverTenMinutes) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i anullsrc=r=44100:cl=mono -t 600 -c:a aac -b:a 16k " + path));
    const Bytes file = testutil::ReadFile(path);
    const qnfix::Run run = qnfix::Feed(QN_STREAM_TYPE_AAC_ADTS, file, testutil::PiecesRandom(file.size(), 3, 30000));
    const auto probe = testutil::ProbePackets(path);
    ASSERT_EQ(run.frames.size(), probe.size());
    const double end = probe.back().ptsTime + 1024.0 / 44100.0;
    // Each frame's time stamp is the time at which it ends.
    EXPECT_LE(std::fabs(run.frames.back().f.timeStamp / 1000.0 - end), 0.001);
}

namespace {

// <build>/tests/<exe> -> <build>/tools/<name>
std::string BuiltTool(const std::string& name) {
    char self[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    for (int up = 0; up < 2; ++up) path = path.substr(0, path.find_last_of('/'));
    return path + "/tools/" + name;
}

}  // namespace

// ffmpeg's program streams carry no stream map and fill 2048-byte packs, so that access
// units begin anywhere in a pack: the codecs come from the streams themselves, and the
// video frames are ffmpeg's packets.
TEST(DetectRealFiles, FfmpegProgramStreamsWithoutAStreamMap) {
    SKIP_WITHOUT("ffmpeg");
    const struct {
        const char* name;
        const char* args;
        const char* es;  // ffmpeg's raw format of the video
        int videoCodec;
    } cases[] = {
        {"vob MPEG-2", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob", "mpeg2video", QN_ENCODE_VIDEO_MPEG2},
        {"dvd H.264", "-c:v libx264 -preset veryfast -g 12 -c:a mp2 -f dvd", "h264", QN_ENCODE_VIDEO_KV_H264},
        {"vob H.264", "-c:v libx264 -preset veryfast -g 25 -bf 3 -c:a mp2 -f vob", "h264", QN_ENCODE_VIDEO_KV_H264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testutil::TempPath(".mpg");
        ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                     "sine=frequency=300:sample_rate=48000 -t 4 " + std::string(c.args) + " " + path));
        const std::string es = testutil::TempPath(".es");
        ASSERT_TRUE(testutil::Ffmpeg("-i " + path + " -map 0:v -c copy -f " + c.es + " " + es));
        const Bytes file = testutil::ReadFile(path), video = testutil::ReadFile(es);
        std::vector<testutil::ProbePacket> probe;
        // Without filling in: the times ffprobe lists are those the PES headers carry.
        for (const auto& p : testutil::ProbePackets(path, "-fflags +nofillin"))
            if (p.codecType == "video") probe.push_back(p);
        ASSERT_EQ(probe.size(), 100u);
        for (unsigned seed : {0u, 4u}) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            const auto pieces = seed == 0 ? testutil::PiecesWhole(file.size()) : testutil::PiecesRandom(file.size(), seed);
            const qnfix::Run run = qnfix::Feed(0, file, pieces);
            EXPECT_EQ(run.streamType, QN_STREAM_TYPE_PS);
            const auto frames = run.Of(QN_FRAME_TYPE_VIDEO);
            ASSERT_EQ(frames.size(), probe.size());
            Bytes joined;
            for (size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE("frame " + std::to_string(i));
                EXPECT_EQ(frames[i].f.frameEncodeType, c.videoCodec);
                EXPECT_EQ(static_cast<long long>(frames[i].payload.size()), probe[i].size);
                EXPECT_EQ(frames[i].f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, probe[i].key);
                // A frame takes the times of the PES its first byte lies in when it is the first
                // to begin there; one that begins after it in the same payload carries none.
                const bool timed = probe[i].pts != LLONG_MIN;
                EXPECT_EQ(frames[i].f.timeStamp, timed ? static_cast<int>(probe[i].pts / 90) : 0);
                EXPECT_EQ(frames[i].f.decodeTimeFlag, timed ? 1 : 0);
                if (timed) {
                    const long long dts = probe[i].dts != LLONG_MIN ? probe[i].dts : probe[i].pts;
                    EXPECT_EQ(frames[i].f.decodeTimeStamp, static_cast<int>(dts / 90));
                }
                joined.insert(joined.end(), frames[i].payload.begin(), frames[i].payload.end());
            }
            EXPECT_TRUE(joined == video);
            const auto audio = run.Of(QN_FRAME_TYPE_AUDIO);
            ASSERT_FALSE(audio.empty());
            for (const auto& a : audio) {
                EXPECT_EQ(a.f.frameEncodeType, QN_ENCODE_AUDIO_MP2);
                EXPECT_EQ(a.f.samplesPerSec, 48000);
            }
        }
        const std::string tool = BuiltTool("vxconvert");
        if (access(tool.c_str(), X_OK) == 0) {
            const std::string mp4 = testutil::TempPath(".mp4");
            ASSERT_EQ(testutil::Run("'" + tool + "' --to mp4 '" + path + "' '" + mp4 + "' 2>/dev/null"), 0);
            size_t videoPackets = 0;
            for (const auto& p : testutil::ProbePackets(mp4)) videoPackets += p.codecType == "video";
            EXPECT_EQ(videoPackets, probe.size());
        }
    }
}
