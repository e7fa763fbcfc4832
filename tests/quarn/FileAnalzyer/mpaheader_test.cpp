/*
 * Checks how CMP3File turns a 32-bit MPEG audio frame head into an MPADecodeHeader: first on fixed
 * heads with known values, then on heads it must refuse, and last on files encoded by ffmpeg. The
 * last test steps through a file by adding each decoded frame_size to the position, so a wrong
 * size puts the next read off a frame head and the walk no longer agrees with ffprobe.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DetectFixtures.h"
#include "FileAnalzyer/MP3/MP3File.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;

TEST(MpegAudioHeader, DecodesKnownHeads)
{
    struct Case {
        uint32_t head; int answer; int size; int bitRate; int rate; int rateIndex; int layer; int channels; int lsf;
        int protection;
    } cases[] = {
        {0xFFFB9064, 0, 417, 128000, 44100, 0, 3, 2, 0, 0},
        {0xFFFB9264, 0, 418, 128000, 44100, 0, 3, 2, 0, 0},
        {0xFFFDA4C0, 0, 576, 192000, 48000, 1, 2, 1, 0, 0},   // MPEG-1 Layer II, mono
        {0xFFFE4200, 0, 140, 128000, 44100, 0, 1, 2, 0, 1},   // Layer I with padding and CRC
        {0xFFF38400, 0, 192, 64000, 24000, 4, 3, 2, 1, 0},    // MPEG-2 Layer III: 144000 * 64 / (2 * 24000)
        {0xFFE38400, 0, 384, 64000, 12000, 7, 3, 2, 1, 0},    // MPEG-2.5
        {0xFFF54800, 0, 288, 32000, 16000, 5, 2, 2, 1, 0},    // MPEG-2 Layer II
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        MPADecodeHeader h = {};
        EXPECT_EQ(CMP3File::AvprivMpegAudioDecodeHeader(&h, c.head), c.answer);
        EXPECT_EQ(h.frame_size, c.size);
        EXPECT_EQ(h.bit_rate, c.bitRate);
        EXPECT_EQ(h.sample_rate, c.rate);
        EXPECT_EQ(h.sample_rate_index, c.rateIndex);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.nb_channels, c.channels);
        EXPECT_EQ(h.lsf, c.lsf);
        EXPECT_EQ(h.error_protection, c.protection);
    }
}

TEST(MpegAudioHeader, RefusesAndFreeFormat)
{
    MPADecodeHeader h = {};
    // A marker value: answer 1 must leave frame_size alone, though sample_rate is already filled
    // in by then.
    h.frame_size = 77;
    EXPECT_EQ(CMP3File::AvprivMpegAudioDecodeHeader(&h, 0xFFF30400), 1);  // bit-rate index 0
    EXPECT_EQ(h.frame_size, 77);
    EXPECT_EQ(h.sample_rate, 24000);
    // In order: all ones (bit-rate index 15), a sync word with a bit missing, the reserved
    // version, the reserved layer, bit-rate index 15 alone, and the reserved sample rate.
    for (uint32_t bad : {0xFFFFFFFFu, 0xFFC39064u, 0xFFEB9064u, 0xFFF99064u, 0xFFFBF064u, 0xFFFB9C64u}) {
        SCOPED_TRACE(bad);
        EXPECT_LT(CMP3File::AvprivMpegAudioDecodeHeader(&h, bad), 0);
        EXPECT_EQ(CMP3File::FfMpaCheckHeader(bad), -1);
    }
    EXPECT_EQ(CMP3File::FfMpaCheckHeader(0xFFFB9064), 0);
}

TEST(MpegAudioHeader, FrameSizesMatchFfprobe)
{
    SKIP_WITHOUT("ffmpeg");
    const char* cases[] = {
        "-f lavfi -i sine=frequency=440:duration=1:sample_rate=48000 -c:a mp2 -b:a 192k -f mp2",
        "-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -ac 1 -c:a mp2 -b:a 96k -f mp2",
        "-f lavfi -i sine=frequency=440:duration=1:sample_rate=16000 -c:a mp2 -b:a 48k -f mp2",
        "-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -c:a libmp3lame -q:a 2 -write_xing 0 -f mp3",
        "-f lavfi -i sine=frequency=440:duration=1:sample_rate=32000 -ac 1 -c:a libmp3lame -b:a 64k -write_xing 0 "
        "-id3v2_version 0 -f mp3",
        "-f lavfi -i sine=frequency=440:duration=1:sample_rate=8000 -ac 1 -c:a libmp3lame -b:a 8k -write_xing 0 -f mp3",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        const std::string path = detectfx::MakeMedia(args, ".mpa");
        ASSERT_FALSE(path.empty());
        const std::vector<uint8_t> data = testutil::ReadFile(path);
        std::vector<long long> sizes;
        size_t pos = detectfx::SkipId3v2(data);
        while (pos + 4 <= data.size()) {
            // The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24
            // as an int would reach the sign bit.
            const uint32_t head = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                                  (uint32_t(data[pos + 2]) << 8) | data[pos + 3];
            MPADecodeHeader h = {};
            if (CMP3File::AvprivMpegAudioDecodeHeader(&h, head) != 0)
                break;
            sizes.push_back(h.frame_size);
            pos += h.frame_size;
        }
        // The last frame has to end exactly at the end of the file; an early break or a size that
        // is too long shows up here.
        EXPECT_EQ(pos, data.size());
        EXPECT_EQ(sizes, detectfx::ProbeSizes(path));
    }
}
