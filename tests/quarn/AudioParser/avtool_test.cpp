/*
 * Checks ps_parse_audio_frame, which looks for one audio frame at or after the start of a buffer
 * and returns how many bytes the caller may step over. When a frame is found, the returned count
 * ends exactly at the end of that frame; in the failure cases here it equals the input size and
 * error_flag is negative. Results go into a PSAudioInfo that Fresh fills with junk first, and
 * codec parameters or decoded head fields pass through its priv_info pointer. Walk repeats the
 * call over a whole file, so its frame lengths can be compared with those of ffprobe.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AudioParser/AVTool.h"
#include "DetectFixtures.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes h big-endian into the first four bytes, so 0xFFFDA400 becomes FF FD A4 00, and leaves the
// rest zero. The zero filler cannot form a second sync word. total must be at least 4.
Bytes Head(uint32_t h, size_t total)
{
    Bytes b(total, 0);
    b[0] = h >> 24;
    b[1] = h >> 16;
    b[2] = h >> 8;
    b[3] = h;
    return b;
}

// priv_info is set after the fill, because the parser reads it as input; the 0x5A pattern would
// otherwise be taken for a pointer.
PSAudioInfo Fresh(void* priv = nullptr)
{
    PSAudioInfo info;
    std::memset(&info, 0x5A, sizeof(info));  // the parser must reset every result field
    info.priv_info = priv;
    return info;
}

// Walks a whole buffer frame by frame and collects the frame lengths.
std::vector<long long> Walk(Bytes& data, int32_t type, void* priv)
{
    std::vector<long long> sizes;
    size_t pos = 0;
    while (pos < data.size()) {
        PSAudioInfo info = Fresh(priv);
        const int32_t used = ps_parse_audio_frame(data.data() + pos, static_cast<int32_t>(data.size() - pos), type, &info);
        // A truncated last frame ends the walk without an entry, so the list holds complete frames
        // only.
        if (info.error_flag != 0 || info.frame_data == nullptr)
            break;
        // The used count includes junk skipped before the frame as well as the frame itself, which
        // is why the end of the frame is compared and not its start.
        EXPECT_EQ(info.frame_data + info.frame_len, data.data() + pos + used);
        sizes.push_back(info.frame_len);
        pos += used;
    }
    return sizes;
}

}  // namespace

TEST(AudioFrameHead, MpegHeadAttributesAndBoundaries)
{
    // MPEG-1 Layer II, 192 kbit/s, 48 kHz, stereo: a 576-byte frame.
    Bytes ten = Head(0xFFFDA400, 10);
    PSAudioInfo info = Fresh();
    // The head is complete but the frame is not: 144 * 192000 / 48000 = 576 bytes are needed and
    // 10 are there. The attributes are still reported, together with error_flag -1.
    EXPECT_EQ(ps_parse_audio_frame(ten.data(), 10, PS_AUDIO_MPEG, &info), 10);
    EXPECT_EQ(info.error_flag, -1);
    EXPECT_EQ(info.sample_rate, 48000);
    EXPECT_EQ(info.bit_rate, 192000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bit_depth, 16);
    // The duration is in milliseconds: 1152 samples at 48000 Hz last 24.
    EXPECT_DOUBLE_EQ(info.duration, 24.0);

    // Exactly 4 bytes: nothing is examined.
    info = Fresh();
    EXPECT_EQ(ps_parse_audio_frame(ten.data(), 4, PS_AUDIO_MPEG, &info), 4);
    EXPECT_EQ(info.error_flag, -1);
    // Zero instead of the 0x5A pattern shows that the results are reset even when the input is too
    // short to be looked at.
    EXPECT_EQ(info.sample_rate, 0);
    EXPECT_EQ(info.bit_rate, 0);

    // A frame that ends exactly at the end of the input is found.
    Bytes whole = Head(0xFFFDA4C0, 576);  // mono
    PSMPEGAudioHeader head;
    info = Fresh(&head);
    EXPECT_EQ(ps_parse_audio_frame(whole.data(), 576, PS_AUDIO_MPEG, &info), 576);
    EXPECT_EQ(info.error_flag, 0);
    EXPECT_EQ(info.frame_data, whole.data());
    EXPECT_EQ(info.frame_len, 576);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(head.syncword, 0x7FF);
    EXPECT_EQ(head.ID, 3);
    EXPECT_EQ(head.layer, 2);
    EXPECT_EQ(head.protection_bit, 1);
    EXPECT_EQ(head.bitrate_index, 10);
    EXPECT_EQ(head.sample_rate_index, 1);
    EXPECT_EQ(head.mode, 3);
}

// Covers how version and layer bits select the sample rate and the samples per frame, and then how
// the scan goes on after a head it cannot use.
TEST(AudioFrameHead, MpegVersionsLayersAndSkips)
{
    struct Case { uint32_t head; int rate; double duration; int lenAt; } cases[] = {
        {0xFFE38400, 12000, 48.0, 0},  // Layer III, ID 0 (MPEG-2.5), rate index 1
        {0xFFEB8400, 12000, 48.0, 0},  // ID 1 (reserved) gives the same rate as ID 0
        {0xFFF38400, 24000, 24.0, 0},  // MPEG-2 Layer III: 576 samples
        {0xFFFF9000, 44100, 384000.0 / 44100, 0},  // MPEG-1 Layer I
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        // 2000 bytes are more than any of these frames needs, so error_flag must be 0 and the
        // return value is of no interest here.
        Bytes b = Head(c.head, 2000);
        PSAudioInfo info = Fresh();
        ps_parse_audio_frame(b.data(), 2000, PS_AUDIO_MPEG, &info);
        EXPECT_EQ(info.sample_rate, c.rate);
        EXPECT_DOUBLE_EQ(info.duration, c.duration);
        EXPECT_EQ(info.error_flag, 0);
    }
    // MPEG-1 Layer I 128 kbit/s 44.1 kHz with padding: (12000*128/44100 + 1) * 4 = 140.
    Bytes layer1 = Head(0xFFFF4200, 200);
    PSAudioInfo info = Fresh();
    // The division truncates before the padding slot is added: 1536000 / 44100 gives 34, plus 1 is
    // 35 slots of 4 bytes. Multiplying by 4 before the division would give another length.
    EXPECT_EQ(ps_parse_audio_frame(layer1.data(), 200, PS_AUDIO_MPEG, &info), 140);

    // Free format (bit-rate index 0) is passed over by 4 bytes; a head right after it is found.
    Bytes free = Head(0xFFFD0400, 4 + 600);
    const Bytes next = Head(0xFFFDA400, 4);
    std::copy(next.begin(), next.end(), free.begin() + 4);
    info = Fresh();
    // 580 is the 4 skipped bytes plus the 576-byte frame; the last 24 bytes of the buffer stay for
    // the next call.
    EXPECT_EQ(ps_parse_audio_frame(free.data(), static_cast<int32_t>(free.size()), PS_AUDIO_MPEG, &info), 580);
    EXPECT_EQ(info.frame_data, free.data() + 4);

    // Layer 0, bit-rate index 15 and rate index 3 are not decoded at all.
    for (uint32_t bad : {0xFFF9A400u, 0xFFFDF400u, 0xFFFDAC00u}) {
        Bytes b = Head(bad, 700);
        info = Fresh();
        // Each of these heads differs from the valid 0xFFFDA400 in a single field. The zero filler
        // offers no other candidate, so the whole input is consumed.
        EXPECT_EQ(ps_parse_audio_frame(b.data(), 700, PS_AUDIO_MPEG, &info), 700) << bad;
        EXPECT_EQ(info.error_flag, -1);
        EXPECT_EQ(info.sample_rate, 0);
    }
    // The scan moves one byte at a time: a head after three junk bytes is found.
    Bytes shifted(3 + 576, 0x11);
    const Bytes good = Head(0xFFFDA400, 4);
    std::copy(good.begin(), good.end(), shifted.begin() + 3);
    info = Fresh();
    EXPECT_EQ(ps_parse_audio_frame(shifted.data(), static_cast<int32_t>(shifted.size()), PS_AUDIO_MPEG, &info), 579);
    EXPECT_EQ(info.frame_data, shifted.data() + 3);
}

// Compares a walk over encoded files with the packet sizes from ProbeSizes. The MP3 files are made
// without a Xing frame, since that is a valid MPEG frame which the demuxer does not list as a
// packet, and without an ID3 tag in front.
TEST(AudioFrameHead, FramesMatchFfprobeForMp2AndMp3)
{
    SKIP_WITHOUT("ffmpeg");
    struct Case { const char* args; const char* suffix; } cases[] = {
        {"-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -c:a mp2 -b:a 128k", ".mp2"},
        {"-f lavfi -i sine=frequency=440:duration=1:sample_rate=24000 -ac 1 -c:a mp2 -b:a 64k", ".mp2"},
        {"-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -c:a libmp3lame -q:a 4 -write_xing 0 "
         "-id3v2_version 0", ".mp3"},
        {"-f lavfi -i sine=frequency=300:duration=1:sample_rate=22050 -c:a libmp3lame -b:a 32k -write_xing 0 "
         "-id3v2_version 0", ".mp3"},
        {"-f lavfi -i sine=frequency=300:duration=1:sample_rate=11025 -ac 1 -c:a libmp3lame -b:a 16k -write_xing 0 "
         "-id3v2_version 0", ".mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string path = detectfx::MakeMedia(c.args, c.suffix);
        ASSERT_FALSE(path.empty());
        Bytes data = testutil::ReadFile(path);
        EXPECT_EQ(Walk(data, PS_AUDIO_MPEG, nullptr), detectfx::ProbeSizes(path));
    }
}

// The hand-made buffers are checked before SKIP_WITHOUT, so they run on machines that have no
// ffmpeg too.
TEST(AudioFrameHead, AdtsMode)
{
    // Seven bytes examine no position.
    Bytes seven = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC};
    PSADTSHeader head;
    PSAudioInfo info = Fresh(&head);
    // The length field here reads 7, so head and length both fit the input exactly; it is the
    // minimum input size that prevents a match.
    EXPECT_EQ(ps_parse_audio_frame(seven.data(), 7, PS_AUDIO_AAC, &info), 7);
    EXPECT_EQ(info.error_flag, -1);

    // A candidate whose frame length is 6 or less is passed over by one byte; the
    // last ten bytes are read through the scratch copy.
    Bytes two = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xDF, 0xFC,                   // length 6
                 0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 1, 2};             // length 8 at 7
    info = Fresh(&head);
    // 15 is the 7 bytes passed over plus the 8-byte frame. The length is put together from three
    // bytes: 01 gives 8 and the top bits of 1F add 0.
    EXPECT_EQ(ps_parse_audio_frame(two.data(), static_cast<int32_t>(two.size()), PS_AUDIO_AAC, &info), 15);
    // The result must point into the caller's buffer even though the head was read from a copy.
    EXPECT_EQ(info.frame_data, two.data() + 7);
    EXPECT_EQ(info.frame_len, 8);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_EQ(info.channels, 2);
    // Bytes times 8 bits times frames per second, in integers: 2822400 / 1024 gives 2756.
    EXPECT_EQ(info.bit_rate, 44100 * 8 * 8 / 1024);
    EXPECT_DOUBLE_EQ(info.duration, 1024000.0 / 44100);
    EXPECT_EQ(head.profile, 1);
    EXPECT_EQ(head.aac_frame_length, 8);
    EXPECT_EQ(head.adts_buffer_fullness, 0x7FF);

    SKIP_WITHOUT("ffmpeg");
    const std::string path = detectfx::MakeMedia(
        "-f lavfi -i sine=frequency=440:duration=1:sample_rate=32000 -c:a aac -b:a 48k", ".aac");
    ASSERT_FALSE(path.empty());
    Bytes data = testutil::ReadFile(path);
    EXPECT_EQ(Walk(data, PS_AUDIO_AAC, &head), detectfx::ProbeSizes(path));
}

// Runs codecs whose frame size follows from parameters or from the first byte. For G.722.1 at
// 24000 bit/s, 20 ms make 60 bytes; for G.729 at 6400 bit/s, 10 ms make 8 bytes. In these cases -1
// stands for too little input, -2 for parameters that are not accepted and -3 for a first byte
// that is not.
TEST(AudioFrameHead, FixedFrameCodecs)
{
    Bytes data(100, 0);
    struct Case {
        int32_t type; int32_t size; uint8_t first; int32_t rate; int32_t bw;
        int32_t answer; int32_t err; int32_t len; int32_t sampleRate; int32_t bitRate; double duration;
    } cases[] = {
        {PS_AUDIO_G722_1, 100, 0, 24000, 7000, 60, 0, 60, 16000, 24000, 20},
        {PS_AUDIO_G722_1, 100, 0, 48000, 14000, 100, -1, 0, 0, 0, 0},  // 120 bytes needed
        {PS_AUDIO_G722_1, 100, 0, 48000, 7000, 100, -2, 0, 0, 0, 0},
        {PS_AUDIO_G729, 100, 0, 8000, 0, 10, 0, 10, 8000, 8000, 10},
        {PS_AUDIO_G729, 100, 0, 6400, 0, 8, 0, 8, 8000, 6400, 10},
        {PS_AUDIO_G729, 100, 0, 7000, 0, 100, -2, 0, 0, 0, 0},
        {PS_AUDIO_G723_1, 100, 0x00, 0, 0, 24, 0, 24, 8000, 6300, 30},
        {PS_AUDIO_G723_1, 100, 0x01, 0, 0, 20, 0, 20, 8000, 5300, 30},
        {PS_AUDIO_G723_1, 100, 0x02, 0, 0, 4, 0, 4, 8000, 6300, 30},
        {PS_AUDIO_G723_1, 100, 0x03, 0, 0, 100, -3, 0, 0, 0, 0},
        {PS_AUDIO_G723_1, 10, 0x00, 0, 0, 10, -1, 0, 0, 0, 0},
        {PS_AUDIO_PCM_ALAW, 100, 0, 0, 0, 100, 0, 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 100 + c.first);
        data[0] = c.first;
        PSG7221Info g7221 = {c.bw, c.rate};
        PSG729Info g729 = {c.rate};
        // 9 is none of the expected flag values, so a flag the parser leaves alone makes the test
        // fail.
        PSG7231Info g7231 = {9, 9};
        void* priv = c.type == PS_AUDIO_G722_1 ? static_cast<void*>(&g7221)
                     : c.type == PS_AUDIO_G729 ? static_cast<void*>(&g729)
                     : c.type == PS_AUDIO_G723_1 ? static_cast<void*>(&g7231) : nullptr;
        PSAudioInfo info = Fresh(priv);
        EXPECT_EQ(ps_parse_audio_frame(data.data(), c.size, c.type, &info), c.answer);
        EXPECT_EQ(info.error_flag, c.err);
        if (c.err == 0) {
            EXPECT_EQ(info.frame_data, data.data());
            EXPECT_EQ(info.frame_len, c.len);
            EXPECT_EQ(info.sample_rate, c.sampleRate);
            EXPECT_EQ(info.bit_rate, c.bitRate);
            EXPECT_DOUBLE_EQ(info.duration, c.duration);
        }
        // The flags are expected in the failing rows as well, so they are written before the size
        // and frame type are judged. vadflag holds the masked bit itself, 2 and not 1.
        if (c.type == PS_AUDIO_G723_1) {
            EXPECT_EQ(g7231.vadflag, c.first & 2);
            EXPECT_EQ(g7231.rateflag, c.first & 1);
        }
    }

    PSG726Info g726 = {32000, 20, 0};
    PSAudioInfo info = Fresh(&g726);
    EXPECT_EQ(ps_parse_audio_frame(data.data(), 80, PS_AUDIO_G726, &info), 80);
    EXPECT_EQ(info.error_flag, 0);
    // The parser fills this in from the bit rate: 32000 bit/s at 8000 samples per second leaves 4
    // bits a sample. 160 samples then take 80 bytes, which is why 79 bytes fail below.
    EXPECT_EQ(g726.bits_per_coded_sample, 4);
    EXPECT_EQ(info.frame_len, 80);
    info = Fresh(&g726);
    EXPECT_EQ(ps_parse_audio_frame(data.data(), 79, PS_AUDIO_G726, &info), 79);
    EXPECT_EQ(info.error_flag, -1);
    g726.bit_rate = 8000;
    info = Fresh(&g726);
    EXPECT_EQ(ps_parse_audio_frame(data.data(), 80, PS_AUDIO_G726, &info), 80);
    EXPECT_EQ(info.error_flag, -2);
}

// One info is reused without a refill because only the return value is compared. The calls break
// one condition each: AAC without priv_info, zero length, a type outside the range, null data and
// null info. The answer is the input size, as for input that holds no frame.
TEST(AudioFrameHead, BrokenPreconditionsFindNoFrame)
{
    Bytes data(20, 0);
    PSAudioInfo info = Fresh();
    EXPECT_EQ(ps_parse_audio_frame(data.data(), 20, PS_AUDIO_AAC, &info), 20);
    EXPECT_EQ(ps_parse_audio_frame(data.data(), 0, PS_AUDIO_MPEG, &info), 0);
    EXPECT_EQ(ps_parse_audio_frame(data.data(), 20, PS_AUDIO_MAX, &info), 20);
    EXPECT_EQ(ps_parse_audio_frame(nullptr, 20, PS_AUDIO_MPEG, &info), 20);
    EXPECT_EQ(ps_parse_audio_frame(data.data(), 20, PS_AUDIO_MPEG, nullptr), 20);
}
