// The WAV and MP3 writers: header values per codec, refusals, real files read by ffprobe and
// sox, and positions past 4 GiB.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioFileChecks.h"
#include "TestUtil.h"
#include "WriterSink.h"

using namespace blfix;

namespace {

// The top byte is widened before its shift because a byte promotes to signed int, where 0x80 << 24
// would not fit. Nothing checks the range, so the caller must first know that at + 4 bytes exist.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint32_t Le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

// The first six fields feed the writer, the last four are what the header must then say. For 16000
// Hz, two channels and 16 bits, one sample group takes 4 bytes, so the byte rate is 16000 x 4 =
// 64000.
struct WavCase {
    uint32_t encode;
    uint32_t rate;
    uint32_t channels;
    uint32_t bits;
    uint32_t frameBytes;
    uint32_t frames;
    uint32_t tag, blockAlign, bitsOut, bytesPerSec;
};

TEST(WavWriter, FinalHeaderDescribesTheFramesPerCodec) {
    for (const WavCase& c : {WavCase{14, 8000, 1, 8, 320, 1, 6, 1, 8, 8000},
                             WavCase{22, 8000, 1, 8, 160, 3, 7, 1, 8, 8000},
                             WavCase{10, 8000, 1, 8, 160, 2, 7, 1, 8, 8000},
                             WavCase{16, 16000, 2, 16, 640, 4, 1, 4, 16, 64000},
                             WavCase{7, 8000, 1, 8, 100, 1, 1, 2, 8, 8000}}) {
        SCOPED_TRACE(c.encode);
        Sink sink(BL_STREAM_TYPE_WAV);
        ASSERT_EQ(BL_ERR_NOERR, sink.Header(0));
        ASSERT_EQ(44u, sink.Image().size());
        EXPECT_EQ(0xFFFFFFF8u, Le32(sink.Image(), 4)) << "before any frame";
        const Bytes payload(c.frameBytes, 0x55);
        for (uint32_t i = 0; i < c.frames; ++i) {
            BLFrameInfo f = Audio(payload, c.encode, 40 * i, c.rate, c.channels, c.bits);
            ASSERT_EQ(BL_ERR_NOERR, sink.Input(f));
        }
        ASSERT_EQ(BL_ERR_NOERR, sink.Tail());
        const Bytes& w = sink.Image();
        const uint32_t data = c.frameBytes * c.frames;
        ASSERT_EQ(44u + data, w.size());
        EXPECT_EQ(0, std::memcmp(w.data(), "RIFF", 4));
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
        // One 320-byte frame gives 356 in a file of 364 bytes.
        EXPECT_EQ(36 + data, Le32(w, 4));
        EXPECT_EQ(0, std::memcmp(w.data() + 8, "WAVEfmt ", 8));
        EXPECT_EQ(c.tag, Le16(w, 20));
        EXPECT_EQ(c.channels, Le16(w, 22));
        EXPECT_EQ(c.rate, Le32(w, 24));
        EXPECT_EQ(c.bytesPerSec, Le32(w, 28));
        EXPECT_EQ(c.blockAlign, Le16(w, 32));
        EXPECT_EQ(c.bitsOut, Le16(w, 34));
        EXPECT_EQ(data, Le32(w, 40));
        // The last byte is still payload, so Tail rewrote the header in place and appended
        // nothing.
        EXPECT_EQ(0x55, w.back());
    }
}

TEST(WavWriter, RefusesFramesBeforeTheHeaderAndCodecsItCannotHold) {
    Sink sink(BL_STREAM_TYPE_WAV);
    const Bytes payload(160, 1);
    BLFrameInfo f = Audio(payload, BL_ENCODE_AUDIO_G711A, 0, 8000);
    // Input and Tail both depend on Header having run. The refusal does no lasting harm, since the
    // same sink accepts Header two lines further down.
    EXPECT_EQ(BL_ERR_PARAM_ERR, sink.Input(f));
    EXPECT_EQ(BL_ERR_PARAM_ERR, sink.Tail());
    ASSERT_EQ(BL_ERR_NOERR, sink.Header(0));
    BLFrameInfo g729 = Audio(payload, BL_ENCODE_AUDIO_G729, 0, 8000);
    EXPECT_EQ(BL_ERR_ENCODE_UNSUPPORT, sink.Input(g729));
    BLFrameInfo video = Video(payload, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    EXPECT_EQ(BL_ERR_ENCODE_UNSUPPORT, sink.Input(video));
    EXPECT_EQ(44u, sink.Image().size());
}

// Positions are 64-bit; the frame that would pass the 32-bit RIFF sizes is refused and the
// header never wraps.
TEST(WavWriter, DataPastTheRiffLimitIsRefusedNotWrapped) {
    Sink sink(BL_STREAM_TYPE_WAV, 64);
    ASSERT_EQ(BL_ERR_NOERR, sink.Header(0));
    const Bytes big(256u << 20, 0);  // 256 MiB, handed out by pointer only
    int accepted = 0;
    int32_t r = BL_ERR_NOERR;
    // The lambda builds a fresh frame record for each attempt and leaves the answer in r. The cap
    // of 20 ends the loop if the writer never refuses; r is then still BL_ERR_NOERR and the check
    // below fails.
    while (accepted < 20 && (r = [&] {
               BLFrameInfo f = Audio(big, BL_ENCODE_AUDIO_PCM16, 0, 48000, 2, 16);
               return sink.Input(f);
           }()) == BL_ERR_NOERR)
        ++accepted;
    EXPECT_EQ(BL_ERR_PARAM_ERR, r);
    EXPECT_EQ(15, accepted);  // 15 x 256 MiB + 44 fits, the 16th would pass 4 GiB
    ASSERT_EQ(BL_ERR_NOERR, sink.Tail());
    const Bytes head = sink.At(0, 44);
    ASSERT_EQ(44u, head.size());
    EXPECT_EQ(uint32_t(15ull * (256u << 20)), Le32(head, 40));
    ASSERT_FALSE(sink.big.empty());
    // The fifteenth frame starts after the header and fourteen others, at 44 + 3758096384 =
    // 3758096428. That is beyond a signed 32-bit position, so a narrower offset would show here.
    EXPECT_EQ(44u + 14ull * (256u << 20), sink.big.back().first);
}

// A real A-law stream through the writer: ffprobe, sox and ffmpeg read it as the source.
TEST(WavWriter, RealAlawFileReadsInFfprobeAndSox) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("sox");
    const std::string src = testutil::TempPath(".al"), wav = testutil::TempPath(".wav");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=400:duration=2:sample_rate=8000 -c:a pcm_alaw -f alaw " + src));
    const Bytes alaw = testutil::ReadFile(src);
    Sink sink(BL_STREAM_TYPE_WAV, SIZE_MAX, wav);
    ASSERT_EQ(BL_ERR_NOERR, sink.Header(0));
    // At 8000 one-byte samples a second, 320 bytes last 40 ms, and pos / 8 turns the byte position
    // into milliseconds. std::min keeps a shorter last piece inside the buffer.
    for (size_t pos = 0; pos < alaw.size(); pos += 320) {
        const Bytes piece(alaw.begin() + pos, alaw.begin() + std::min(alaw.size(), pos + 320));
        BLFrameInfo f = Audio(piece, BL_ENCODE_AUDIO_G711A, uint32_t(pos / 8), 8000, 1, 8);
        ASSERT_EQ(BL_ERR_NOERR, sink.Input(f));
    }
    ASSERT_EQ(BL_ERR_NOERR, sink.Tail());
    EXPECT_EQ("codec_name=pcm_alaw\nsample_rate=8000\nchannels=1\nduration=2.000000\n",
              testutil::ProbeEntries(wav, "stream=codec_name,sample_rate,channels,duration"));
    std::string out;
    ASSERT_EQ(0, testutil::Run("sox --i -r " + wav + " && sox --i -c " + wav + " && sox --i -s " + wav, &out));
    // Two seconds at 8000 Hz make 16000 samples, which sox can only report if the data size was
    // filled in correctly.
    EXPECT_EQ("8000\n1\n16000\n", out);
    EXPECT_EQ("", audiocheck::FfmpegWarnings(wav, "-xerror -err_detect explode"));
}

TEST(Mp3Writer, EmptyFileIsTheTwoTagsAndOtherCodecsAreRefused) {
    Sink sink(BL_STREAM_TYPE_MP3);
    ASSERT_EQ(BL_ERR_NOERR, sink.Header(0));
    const Bytes aac(100, 0xFF);
    BLFrameInfo f = Audio(aac, BL_ENCODE_AUDIO_AAC, 0, 44100);
    EXPECT_EQ(BL_ERR_ENCODE_UNSUPPORT, sink.Input(f));
    ASSERT_EQ(BL_ERR_NOERR, sink.Tail());
    const Bytes& w = sink.Image();
    // An ID3v2 header of 10 bytes and an ID3v1 tag of 128 bytes make 138. The first has size zero,
    // so audio would start at byte 10; the second is blank between "TAG" and its closing 0xFF.
    ASSERT_EQ(138u, w.size());
    EXPECT_EQ(Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}), Bytes(w.begin(), w.begin() + 10));
    EXPECT_EQ(0, std::memcmp(w.data() + 10, "TAG", 3));
    EXPECT_EQ(0xFF, w.back());
    for (size_t i = 13; i + 1 < w.size(); ++i) EXPECT_EQ(0, w[i]);
}

TEST(Mp3Writer, FramesOfARealStreamDecodeCleanly) {
    SKIP_WITHOUT("ffmpeg");
    const std::string src = testutil::TempPath(".mp3"), out = testutil::TempPath(".mp3");
    // Without the Xing frame and the ID3v2 tag the source is bare MP3 frames from byte 0. The loop
    // below relies on this: it cuts frames by adding up packet sizes, and a leading tag would
    // shift every cut.
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=400:duration=1:sample_rate=22050 -c:a libmp3lame -b:a 48k "
                                 "-write_xing 0 -id3v2_version 0 -f mp3 " + src));
    const Bytes mp3 = testutil::ReadFile(src);
    Sink sink(BL_STREAM_TYPE_MP3, SIZE_MAX, out);
    ASSERT_EQ(BL_ERR_NOERR, sink.Header(0));
    const auto packets = testutil::ProbePackets(src);
    ASSERT_FALSE(packets.empty());
    size_t pos = 0;
    for (const auto& p : packets) {
        const Bytes frame(mp3.begin() + pos, mp3.begin() + pos + p.size);
        BLFrameInfo f = Audio(frame, BL_ENCODE_AUDIO_MP3, 0, 22050);
        ASSERT_EQ(BL_ERR_NOERR, sink.Input(f));
        pos += p.size;
    }
    ASSERT_EQ(BL_ERR_NOERR, sink.Tail());
    EXPECT_EQ("codec_name=mp3\nsample_rate=22050\n", testutil::ProbeEntries(out, "stream=codec_name,sample_rate"));
    // An equal count shows that no frame was lost and that neither tag was taken for audio.
    EXPECT_EQ(packets.size(), testutil::ProbePackets(out).size());
    EXPECT_EQ("", audiocheck::FfmpegWarnings(out, "-xerror -err_detect explode"));
}

}  // namespace
