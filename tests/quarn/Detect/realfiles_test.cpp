// Detection and reading of files as encoders make them, fed through QN_* whole and in
// pieces: GStreamer's ADTS, ffmpeg's raw MPEG-4, and the answer independent of the
// piecing. Frames are checked against ffprobe -show_packets.
#include <gtest/gtest.h>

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
