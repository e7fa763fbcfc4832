// Long and large Matroska files: two minutes of ffmpeg-made TS through our demuxer (cluster
// times past 65.5 s, audio past 97 s), 110,000 one-second clusters each with a cue point,
// and 4.3 GiB of 250 MB frames through the sparse sink (positions past 4 GiB).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "MkvTestFixtures.h"

using namespace mkvfix;

namespace {

// Reads the sparse file the sink wrote (heads of large pieces, holes elsewhere).
Reader FileReader(int fd) {
    // Reads by explicit offset, so the walker can jump over large frames without moving a file
    // position. A short read gives no bytes, which makes the walker fail on an element head. The
    // descriptor is borrowed and must stay open for as long as the reader is used.
    return [fd](uint64_t pos, size_t n) {
        Bytes b(n);
        if (::pread(fd, b.data(), n, static_cast<off_t>(pos)) != static_cast<ssize_t>(n)) return Bytes();
        return b;
    };
}

// Values of the mkvinfo lines "<label>: <value>" in order.
std::vector<std::string> MkvinfoValues(const std::string& text, const std::string& label) {
    std::vector<std::string> v;
    std::istringstream ls(text);
    std::string line;
    while (std::getline(ls, line)) {
        const size_t at = line.find("+ " + label + ": ");
        if (at == std::string::npos) continue;
        // The 4 covers the "+ " before the label and the ": " after it.
        const std::string rest = line.substr(at + label.size() + 4);
        // Cuts off a trailing " at <position>". When there is none, find gives npos and the whole
        // rest is kept.
        v.push_back(rest.substr(0, rest.find(" at ")));
    }
    return v;
}
std::vector<uint64_t> MkvinfoPositions(const std::string& text, const std::string& label) {
    std::vector<uint64_t> v;
    std::istringstream ls(text);
    std::string line;
    while (std::getline(ls, line)) {
        const std::string key = "+ " + label + " at ";
        const size_t at = line.find(key);
        // stoull stops at the first character that is not a digit, so text after the position does
        // no harm.
        if (at != std::string::npos) v.push_back(std::stoull(line.substr(at + key.size())));
    }
    return v;
}

TEST(MkvLong, TwoMinutesOfTsWithAac) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("mkvinfo");
    const std::string src = testutil::TempPath(".ts");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=64x64:rate=25:duration=120 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000:duration=120 -pix_fmt yuv420p -c:v libx264 "
                                 "-g 50 -c:a aac -ac 2 -f mpegts " + src));
    std::vector<SrcFrame> frames = Demux(src, QN_STREAM_TYPE_TS);
    Sink s(kMkv);
    WriteAll(s, frames);
    const std::string out = SaveMkv(s.Image());
    EXPECT_TRUE(MkvinfoClean(Mkvinfo(out, "-a")));
    EXPECT_EQ(FfmpegCopyWarnings(out), "");

    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
    const auto clusters = p.seg()->All(0x1F43B675);
    // Key frames come every 50 pictures, or 2 s, yet a cluster is expected each second, so
    // clusters do not wait for a key frame.
    ASSERT_EQ(clusters.size(), 120u);
    // Block times relative to their cluster are signed 16-bit numbers, so a run of two minutes
    // only works if the cluster times themselves advance, here up to 119000 ms.
    for (size_t i = 0; i < clusters.size(); ++i) EXPECT_EQ(clusters[i]->Find(0xE7)->Uint(), i * 1000);

    const auto pk = testutil::ProbePackets(out);
    // Starting at -1 lets a first packet at time 0 pass the check for rising times.
    long long lastV = -1, lastA = -1, firstA = -1, k = 0;
    size_t video = 0;
    for (const auto& q : pk) {
        if (q.codecType == "video") {
            EXPECT_EQ(q.pts, static_cast<long long>(video) * 40);
            EXPECT_GT(q.pts, lastV);
            lastV = q.pts;
            ++video;
        } else {
            if (firstA < 0) firstA = q.pts;
            // An AAC frame lasts 1024 / 48000 s, or 21.33 ms. The expected time is computed from
            // the frame number, so the 1 ms of tolerance covers rounding but no drift: frame 3 is
            // at 64, not 3 * 21 = 63.
            EXPECT_LE(std::llabs(q.pts - (firstA + k * 1024000 / 48000)), 1) << "audio " << k;
            EXPECT_GT(q.pts, lastA);
            lastA = q.pts;
            ++k;
        }
    }
    EXPECT_EQ(video, 3000u);
    EXPECT_GT(lastA, 119000);
}

// A key frame of a 16x16 picture: SPS, PPS and IDR slice.
Bytes TinyKeyFrame() {
    const std::string path = testutil::TempPath(".h264");
    if (!testutil::Ffmpeg("-f lavfi -i color=c=gray:size=16x16:rate=1:duration=1 -c:v libx264 -f h264 " + path)) return {};
    Bytes out;
    for (const Bytes& nal : blfix::NalUnits(testutil::ReadFile(path))) {
        if ((nal[0] & 0x1F) == 6) continue;  // the encoder's SEI
        // Each kept NAL unit gets a 4-byte start code again, since the splitter hands them out one
        // by one.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

TEST(MkvLong, OneFpsRunWithAClusterAndACueEverySecond) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("mkvinfo");
    const Bytes key = TinyKeyFrame();
    ASSERT_FALSE(key.empty());
    // The last frame is at 109999 s, or 30:33:19, so the hours in the expected text go past a full
    // day.
    const size_t frames = 110000;
    Sink s(kMkv);
    ASSERT_EQ(s.Header(0), 0);
    for (size_t n = 0; n < frames; ++n) {
        // Each call passes the same arguments, so the rising cue times checked below must come
        // from the writer's own count of frames at 1 frame per second.
        BLFrameInfo f = blfix::Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0, 1, 16, 16);
        ASSERT_EQ(s.Input(f), 0) << n;
    }
    ASSERT_EQ(s.Tail(), 0);
    const std::string out = SaveMkv(s.Image());

    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
    const auto clusters = p.seg()->All(0x1F43B675);
    ASSERT_EQ(clusters.size(), frames);
    std::string text;
    // Filtering in the shell keeps just the cue lines and complaints out of a very long listing.
    testutil::Run("mkvinfo -a '" + out + "' 2>&1 | grep -E 'Cue (time|cluster position)|Warning|Error|rror'", &text);
    EXPECT_TRUE(MkvinfoClean(text));
    const auto times = MkvinfoValues(text, "Cue time");
    const auto positions = MkvinfoValues(text, "Cue cluster position");
    ASSERT_EQ(times.size(), frames);
    ASSERT_EQ(positions.size(), frames);
    for (size_t n = 0; n < frames; ++n) {
        // Cue positions count from the start of the Segment's content, while the walker's count
        // from the start of the file. The content starts at byte 59 here, so a change in the
        // length of what precedes it changes this number, also in the test below.
        EXPECT_EQ(std::stoull(positions[n]), clusters[n]->pos - 59) << n;
        char want[32];
        std::snprintf(want, sizeof want, "%02zu:%02zu:%02zu.000000000", n / 3600, n / 60 % 60, n % 60);
        ASSERT_EQ(times[n], want) << n;
    }
}

TEST(MkvLong, FilesPastFourGiBTakeEightBytePositions) {
    SKIP_WITHOUT("ffprobe");
    SKIP_WITHOUT("mkvinfo");
    // MPEG-4 frames: a visual object sequence head (the track's private data) and a VOP.
    const size_t frameSize = 250000000, frames = 19;  // 4.75 GB, past 4 GiB
    // One buffer serves all frames, so the run needs 250 MB of frame memory and not 4.75 GB.
    Bytes frame(frameSize, 0x55);
    const uint8_t head[] = {0, 0, 1, 0xB0, 0xF5, 0, 0, 1, 0xB6, 0x10};  // an I-VOP
    std::copy(head, head + sizeof head, frame.begin());
    const std::string path = testutil::TempPath(".mkv");
    {
        // The inner block destroys the sink before the file is opened again for reading.
        Sink s(kMkv, 1 << 20, path, 64);
        ASSERT_EQ(s.Header(0), 0);
        for (size_t n = 0; n < frames; ++n) {
            BLFrameInfo f = blfix::Video(frame, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_MPEG4, 0, 1);
            ASSERT_EQ(s.Input(f), 0) << n;
        }
        ASSERT_EQ(s.Tail(), 0);
        EXPECT_TRUE(s.originOk);
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t fileSize = ::lseek(fd, 0, SEEK_END);
    bool ok = false;
    // The elements hold their own copies of the small contents, so the tree stays usable after the
    // descriptor is closed.
    const std::vector<Element> top = WalkFile(FileReader(fd), static_cast<uint64_t>(fileSize), &ok);
    ::close(fd);
    ASSERT_TRUE(ok);
    ASSERT_EQ(top.size(), 2u);
    const Element& seg = top[1];
    const auto clusters = seg.All(0x1F43B675);
    ASSERT_EQ(clusters.size(), frames);
    EXPECT_GT(clusters.back()->pos, 0x100000000ull);
    // Seek and cue positions in 8 bytes.
    for (const Element* e : seg.Find(0x114D9B74)->All(0x4DBB)) EXPECT_EQ(e->Find(0x53AC)->size, 8u);
    const auto points = seg.Find(0x1C53BB6B)->All(0xBB);
    ASSERT_EQ(points.size(), frames);
    for (size_t n = 0; n < frames; ++n) {
        const Element* tp = points[n]->Find(0xB7);
        // The width is the same for all points, even the first ones, whose positions would fit in
        // fewer bytes.
        EXPECT_EQ(tp->Find(0xF1)->size, 8u);
        EXPECT_EQ(tp->Find(0xF1)->Uint(), clusters[n]->pos - 59) << n;
        EXPECT_EQ(points[n]->Find(0xB3)->Uint(), n * 1000);
    }

    std::string text;
    testutil::Run("mkvinfo -a -P '" + path + "' 2>&1 | grep -E 'Cluster at|Cue cluster position|Warning|Error|rror'", &text);
    EXPECT_TRUE(MkvinfoClean(text)) << text;
    const auto listed = MkvinfoPositions(text, "Cluster");
    ASSERT_EQ(listed.size(), frames);
    // mkvinfo lists positions from the start of the file, so nothing is subtracted here, unlike
    // for the cues.
    for (size_t n = 0; n < frames; ++n) EXPECT_EQ(listed[n], clusters[n]->pos) << n;

    const auto pk = testutil::ProbePackets(path);
    ASSERT_EQ(pk.size(), frames);
    for (size_t n = 0; n < frames; ++n) {
        EXPECT_EQ(pk[n].pts, static_cast<long long>(n) * 1000);
        // The first 5 bytes, the sequence head 00 00 01 B0 F5, leave the first frame for the
        // track's private data. That packet is 249999995 bytes long and the others keep their full
        // size.
        EXPECT_EQ(pk[n].size, static_cast<long long>(n == 0 ? frameSize - 5 : frameSize)) << n;
        EXPECT_TRUE(pk[n].key);
    }
}

}  // namespace
