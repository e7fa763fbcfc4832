// Long and large AVI files as readers see them: an OpenDML file past 4 GiB in a sparse
// file, and two hours of one frame per second.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "AviTestUtil.h"

using namespace avifix;

namespace {

// Gives the test hundreds of megabytes of readable zeros without using that much memory. The
// object owns the mapping and unmaps it when destroyed, so it must outlive the frames that point
// into it and should not be copied.
struct ZeroArea {
    explicit ZeroArea(size_t n) : size(n) {
        // mmap reports failure as MAP_FAILED and not as null, so the test compares with that value
        // before using p, and the destructor does the same.
        p = static_cast<uint8_t*>(mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    }
    ~ZeroArea() {
        if (p != MAP_FAILED) munmap(p, size);
    }
    uint8_t* p;
    size_t size;
};

// The options in `what` go into the command unquoted so that they may be several words, while the
// path is quoted. With this csv form a single value comes back as bare text and a newline.
std::string Probe(const std::string& path, const std::string& what) {
    std::string out;
    testutil::Run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "'", &out);
    return out;
}

}  // namespace

TEST(AviLarge, OpenDmlFilePastFourGibReadsEveryFrame) {
    SKIP_WITHOUT("ffprobe");
    const std::string path = testutil::TempPath(".avi");
    // At 300 MiB a frame, the fifteenth video frame starts beyond 4200 MiB, which 32-bit positions
    // can't express.
    const uint32_t frameSize = 300u << 20;
    const int frames = 15;  // 4.5 GiB
    ZeroArea zero(frameSize);
    ASSERT_NE(zero.p, MAP_FAILED);
    {
        // The enclosing block ends the sink's life before ffprobe opens the same path.
        avisink::Sink s(BL_STREAM_TYPE_AVI, 1 << 16, path);
        ASSERT_EQ(s.Header(0), 0);
        Bytes pcm(640, 0xD5);
        for (int i = 0; i < frames; ++i) {
            Bytes none;
            BLFrameInfo f = avisink::Video(none, BL_FRAME_SUB_TYPE_JPEG_FRAME, BL_ENCODE_VIDEO_JPEG, 0, 1, 640, 480);
            // The record is built from an empty buffer and then pointed at the zero area, which
            // serves for all fifteen frames.
            f.frame_pointer = zero.p;
            f.frame_size = frameSize;
            ASSERT_EQ(s.Input(f), 0) << i;
            BLFrameInfo a = avisink::Audio(pcm, BL_ENCODE_AUDIO_G711A, 0, 8000);
            ASSERT_EQ(s.Input(a), 0) << i;
        }
        ASSERT_EQ(s.Tail(), 0);
        ASSERT_GT(s.end, 4ull << 30);
    }
    // One AVIX per GiB after the first segment, each named by the super index.
    std::string text;
    // The scan below relies on this order of fields: stream, size, position, flags.
    testutil::Run("ffprobe -v error -show_entries packet=stream_index,size,pos,flags -of csv=p=0 '" + path + "'", &text);
    std::istringstream in(text);
    std::string line;
    int count = 0, audio = 0;
    long long lastPos = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        int stream = -1;
        long long size = 0, pos = 0;
        char flags[8] = {0};
        // A position reported as N/A would stop the scan after two fields and fail here. The width
        // 7 leaves room for the terminator in flags.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lld,%lld,%7s", &stream, &size, &pos, flags), 4) << line;
        if (stream == 1) {
            EXPECT_EQ(size, 640);
            ++audio;
            continue;
        }
        EXPECT_EQ(size, frameSize);
        EXPECT_EQ(flags[0], 'K') << count;
        // Positions must rise strictly. An offset cut to 32 bits would fall back to a small value
        // once the file passes 4 GiB.
        EXPECT_GT(pos, lastPos);
        lastPos = pos;
        ++count;
    }
    EXPECT_EQ(count, frames);
    EXPECT_GT(lastPos, 4ll << 30);
    EXPECT_EQ(audio, frames);

    // The header list: indx entries for every segment, totalcount = frames.
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes hdrl(4104);
    // The header list follows the 12 bytes of RIFF, size and form type, and 4104 is its whole
    // length.
    ASSERT_EQ(std::fseek(f, 12, SEEK_SET), 0);
    ASSERT_EQ(std::fread(hdrl.data(), 1, hdrl.size(), f), hdrl.size());
    std::fclose(f);
    const size_t indx = Find(hdrl, "indx");
    ASSERT_NE(indx, std::string::npos);
    // The first indx belongs to the video stream, and its entry count is at byte 12 of the chunk.
    // Four frames make 1200 MiB, so a segment closes after the fourth.
    EXPECT_EQ(Le32(&hdrl[indx + 12]), 4u);  // four 300 MB frames pass 1 GiB: 4 + 4 + 4 + 3
    EXPECT_EQ(Le32(&hdrl[Find(hdrl, "dmlh") + 8]), static_cast<uint32_t>(frames));
    // This check is extra: without the tool the test still stands on the ones above.
    if (testutil::HaveTool("mediainfo")) {
        std::string info;
        testutil::Run("mediainfo '" + path + "'", &info);
        EXPECT_NE(info.find("OpenDML"), std::string::npos) << info;
    }
}

TEST(AviLarge, TwoHoursAtOneFramePerSecondLastTwoHours) {
    SKIP_WITHOUT("ffmpeg");
    const std::string jpg = testutil::TempPath(".jpg");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -c:v mjpeg -f mjpeg " + jpg));
    const Bytes picture = testutil::ReadFile(jpg);
    ASSERT_FALSE(picture.empty());
    const std::string path = testutil::TempPath(".avi");
    {
        avisink::Sink s(BL_STREAM_TYPE_AVI, 1 << 16, path);
        s.Header(0);
        for (int i = 0; i < 7200; ++i) {
            // The same picture is sent with time 0 and a rate of 1, so the duration comes from the
            // frame rate and the number of frames.
            BLFrameInfo f = avisink::Video(picture, BL_FRAME_SUB_TYPE_JPEG_FRAME, BL_ENCODE_VIDEO_JPEG, 0, 1, 64, 48);
            ASSERT_EQ(s.Input(f), 0);
        }
        s.Tail();
    }
    const double duration = std::atof(Probe(path, "-show_entries format=duration").c_str());
    EXPECT_NEAR(duration, 7200.0, 1.0);
    // ffprobe counts the packets it really reads here, which catches a header that claims the
    // right length over missing chunks.
    EXPECT_EQ(Probe(path, "-select_streams v -count_packets -show_entries stream=nb_read_packets"), "7200\n");
}
