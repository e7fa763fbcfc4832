// Our own ASF writer as a second peer of the ASF file reader: H.264 and AAC frames
// written by it, read back by the reader and by ffprobe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AsfFixtures.h"
#include "FileAnalzyer/ASF/ASFFile.h"
#include "FileReaderFixtures.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;
using readerfix::Bytes;

namespace {

const uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

int64_t Preroll(const Bytes& b)
{
    // The ASF File Properties object is 104 bytes long and holds its preroll, in milliseconds, as
    // a 64-bit value at offset 80. The bound keeps both the 16-byte compare and that read inside
    // the buffer.
    for (size_t i = 0; i + 104 <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, kFilePropertiesGuid, 16) == 0) return static_cast<int64_t>(asffix::Le64(&b[i + 80]));
    }
    return -1;
}

}  // namespace

namespace {

// Units of a raw stream where ffprobe puts its packets.
std::vector<std::pair<Bytes, bool>> ProbeUnits(const std::string& path)
{
    const Bytes whole = testutil::ReadFile(path);
    std::vector<std::pair<Bytes, bool>> units;
    for (const readerfix::Packet& p : readerfix::ProbeWithCrc(path)) {
        // One packet without a position, or reaching past the end of the file, empties the whole
        // result, so the caller's size checks fail instead of the test running on part of the
        // stream.
        if (p.pos < 0 || static_cast<size_t>(p.pos + p.size) > whole.size()) return {};
        units.emplace_back(Bytes(whole.begin() + p.pos, whole.begin() + p.pos + p.size), p.key);
    }
    return units;
}

// Our own ASF writer as the second peer: H.264 and AAC frames written by it, read back
// here and by ffprobe.
TEST(AsfReadBack, OwnWriterOutputReadsAsFfprobeReadsIt)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::string h264 = testutil::TempPath(".h264"), aac = testutil::TempPath(".aac");
    // Without B-frames decode order is display order, so the frame index times 40 ms can serve as
    // the timestamp below.
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -pix_fmt yuv420p -c:v libx264 -bf 0 "
                                 "-g 50 -f h264 '" + h264 + "'"));
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=f=440:sample_rate=48000 -t 4 -ac 2 -c:a aac -f adts '" + aac + "'"));
    const auto video = ProbeUnits(h264);
    const auto audio = ProbeUnits(aac);
    // Four seconds give about 100 pictures at 25 fps and about 188 AAC frames of 1024 samples at
    // 48 kHz; the bounds leave some slack.
    ASSERT_GT(video.size(), 90u);
    ASSERT_GT(audio.size(), 150u);

    asffix::Sink sink(BL_STREAM_TYPE_ASF);
    ASSERT_NE(sink.handle, nullptr);
    size_t a = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const uint32_t t = static_cast<uint32_t>(40 * i);
        BLFrameInfo v = asffix::Video(video[i].first, video[i].second ? 0 : 1, t);
        ASSERT_EQ(sink.Input(v), 0);
        // Audio is interleaved by start time: after each picture go the AAC frames that begin
        // before the next one. At t = 0 these are frames 0 and 1 (0 and 21 ms), while frame 2 at
        // 42 ms waits. Audio starting after the last picture's 40 ms is never written.
        while (a < audio.size() && a * 1024 * 1000 / 48000 < t + 40) {
            BLFrameInfo f = asffix::Audio(audio[a].first, BL_ENCODE_AUDIO_AAC,
                                          static_cast<uint32_t>(a * 1024 * 1000 / 48000), 48000, 2);
            ASSERT_EQ(sink.Input(f), 0);
            ++a;
        }
    }
    ASSERT_EQ(sink.Tail(), 0);
    const std::string path = testutil::TempPath(".asf");
    ASSERT_TRUE(testutil::WriteFile(path, sink.image.data(), sink.image.size()));
    const int64_t preroll = Preroll(sink.image);
    ASSERT_GE(preroll, 0);

    readerfix::Collector pass;
    CASFFile reader;
    IFileManipPtr file = readerfix::OpenRead(path);
    ASSERT_EQ(0, reader.ParseFile(file, &pass));
    const std::vector<readerfix::Packet> probe = readerfix::ProbeWithCrc(path);
    const std::vector<readerfix::Packet> pv = readerfix::OfKind(probe, "video");
    const std::vector<readerfix::Entry> ours = pass.Of(QN_FRAME_TYPE_VIDEO);
    // Must hold before the loop, which indexes both lists with one counter.
    ASSERT_EQ(ours.size(), pv.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[i].frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, pv[i].key);
        // The reader's timestamps still include the preroll, whereas ffprobe has subtracted it.
        EXPECT_EQ(ours[i].frame.timeStamp, pv[i].dts + preroll);
        EXPECT_EQ(readerfix::Crc(ours[i].bytes), pv[i].crc);
        EXPECT_EQ(int(ours[i].frame.frameRate), 25);
    }
    // Compared with what ffprobe finds in the ASF file, not with the source count, since the loop
    // above may leave trailing audio out.
    EXPECT_EQ(pass.Of(QN_FRAME_TYPE_AUDIO).size(), readerfix::OfKind(probe, "audio").size());
}

}  // namespace
