// ASF writer past 4 GiB: 64-bit sizes and counts in the rewritten header, and ffprobe
// reading every frame. The payloads are zero, so the sink keeps only the packet heads and
// the file is replayed to ffprobe through a pipe.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "AsfFixtures.h"
#include "TestUtil.h"

using namespace asffix;

namespace {

TEST(AsfWriterLarge, FourAndAHalfGiB)
{
    SKIP_WITHOUT("ffprobe");
    Sink s(BL_STREAM_TYPE_ASF, Sink::kHeadList);
    const Bytes frame(4u << 20, 0);  // 2048 packets each
    const uint32_t frames = 1160;    // 4.6 GB
    for (uint32_t i = 0; i < frames; ++i) {
        BLFrameInfo f = Video(frame, i % 25 == 0 ? 0 : 1, 1000 + 40 * i, 25, BL_ENCODE_VIDEO_JPEG);
        ASSERT_EQ(s.Input(f), 0);
    }
    ASSERT_EQ(s.Tail(), 0);
    const uint64_t packets = uint64_t{frames} * 2048;
    ASSERT_EQ(s.headList.size(), packets);
    const Header h = ReadHeader(s.header.data(), s.header.size());
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.packets, packets);
    EXPECT_EQ(h.dataPackets, packets);
    EXPECT_EQ(h.dataSize, 50 + packets * 2076);
    EXPECT_GT(h.dataSize, 4ull << 30);
    EXPECT_EQ(h.fileSize, 818 + packets * 2076 + s.last.size());
    EXPECT_EQ(h.play, uint64_t{frames} * 400000);
    const Index x = ReadIndex(s.last.data(), s.last.size());
    ASSERT_TRUE(x.ok);
    ASSERT_EQ(x.entries.size(), 47u);  // seconds 0 to 46
    EXPECT_EQ(x.entries[46].first, 1150u * 2048);  // the key frame at 46 s
    EXPECT_EQ(x.entries[46].second, 2048u);

    const std::string list = testutil::TempPath(".txt");
    FILE* probe = popen(("ffprobe -v error -f asf -show_entries packet=pts_time,dts_time,flags -of csv=p=0 -i pipe:0 > " +
                         list).c_str(), "w");
    ASSERT_NE(probe, nullptr);
    bool ok = fwrite(s.header.data(), 1, s.header.size(), probe) == s.header.size();
    static const uint8_t zeros[2048] = {};
    for (const auto& head : s.headList) {
        if (!ok) break;
        ok = fwrite(head.data(), 1, 28, probe) == 28 && fwrite(zeros, 1, 2048, probe) == 2048;
    }
    ok = ok && fwrite(s.last.data(), 1, s.last.size(), probe) == s.last.size();
    EXPECT_EQ(pclose(probe), 0);
    ASSERT_TRUE(ok);
    const Bytes text = testutil::ReadFile(list);
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line;
    uint32_t n = 0;
    while (std::getline(in, line)) {
        // "N/A,dts,flags": the payload time is read as the decode time.
        const size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
        ASSERT_NE(c2, std::string::npos) << line;
        EXPECT_NEAR(std::stod(line.substr(c1 + 1, c2 - c1 - 1)), n * 0.04, 0.0005) << n;
        EXPECT_EQ(line[c2 + 1], 'K') << n;  // ffmpeg marks every MJPEG frame a key frame
        ++n;
    }
    EXPECT_EQ(n, frames);
}

}  // namespace

namespace {

TEST(AsfWriterLarge, KeyFrameOfMoreThan65535PacketsIsIndexedWith65535)
{
    Sink s(BL_STREAM_TYPE_ASF, Sink::kCount);
    const Bytes frame(65536u * 2048 + 1, 0);
    BLFrameInfo f = Video(frame, 0, 0, 25, BL_ENCODE_VIDEO_JPEG);
    ASSERT_EQ(s.Input(f), 0);
    ASSERT_EQ(s.Tail(), 0);
    EXPECT_EQ(s.pieces[0].second, 818u + 65537u * 2076);
    const Header h = ReadHeader(s.header.data(), s.header.size());
    EXPECT_EQ(h.packets, 65537u);
    const Index x = ReadIndex(s.last.data(), s.last.size());
    ASSERT_EQ(x.entries.size(), 1u);
    EXPECT_EQ(x.entries[0], std::make_pair(0u, uint16_t{65535}));
}

}  // namespace
