/*
 * Checks a Layer III encoder and decoder, mostly against ffmpeg. SuiteEncode pushes a tone through
 * the suite and collects both the bytes and the reported frame lengths, which the encoder tests
 * then use to step through the stream. Decode drives the decoder directly, either plainly or frame
 * by frame, so that one stream can be cut in different ways and the PCM compared. Refusals are
 * tested on the encoder's own entry calls, where the return codes are visible.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "CodecFixtures.h"
#include "MP3/Mp3.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// Encodes PCM through the suite in pieces of `piece` bytes; the frame lengths in `frames`.
std::vector<uint8_t> SuiteEncode(const std::vector<int16_t>& pcm, int rate, int channels, int bitrate, size_t piece,
                                 std::vector<int>* frames = nullptr) {
  // The handle must be configured before the first main call, which also fills in the owned output
  // buffer, and is released only after the last output has been copied.
  Audio_Handle h = nullptr;
  EXPECT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg{};
  cfg.type = Audio_MP3_Enc;
  cfg.frequency = rate;
  cfg.channels = channels;
  cfg.depth = 16;
  cfg.offset = 2 * channels;
  cfg.bitrate = bitrate;
  cfg.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
  cfg.inbuf_len = static_cast<UWORD32>(piece);
  EXPECT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  std::vector<uint8_t> coded;
  const auto bytes = codecfix::ToBytes(pcm);
  void* outBuf = cfg.outbuf;
  for (size_t pos = 0; pos < bytes.size(); pos += piece) {
    AudioBuf in{};
    in.pData = const_cast<uint8_t*>(bytes.data() + pos);
    in.datalen = static_cast<int32_t>(std::min(piece, bytes.size() - pos));
    in.fs = rate;
    in.channels = channels;
    in.depth = 16;
    in.offset = 2 * channels;
    Audio_FrameInfo out{};
    out.pData = outBuf;
    int r = Audio_Codecs_Main(&h, &in, &out);
    EXPECT_TRUE(r == 0 || r == 2) << r;
    // The call may hand back another buffer than it was given, so the next one has to start from
    // the returned pointer.
    outBuf = out.pData;
    // `frames` may be null when the caller does not need the lengths; the loop condition then
    // skips the collection.
    for (int i = 0; frames && i < out.frame_number; ++i) frames->push_back(out.eachframe_length[i]);
    const uint8_t* p = static_cast<const uint8_t*>(out.pData);
    coded.insert(coded.end(), p, p + out.datalen);
  }
  Audio_Codecs_DeInit(&h);
  return coded;
}

struct EncodeCase {
  int rate;
  int channels;
  int bitrate;
  // The version field of the MPEG header: 3 for MPEG-1, 2 for MPEG-2 and 0 for the MPEG-2.5
  // extension with the lowest rates.
  int versionBits;
};

class Mp3EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Mp3EncodeTest, FfmpegDecodesOurFramesAboveSnrFloor) {
  SKIP_WITHOUT("ffmpeg");
  const EncodeCase c = GetParam();
  const auto pcm = codecfix::Tone(c.rate, c.channels, 1.0, 440.0);
  std::vector<int> frames;
  const auto coded = SuiteEncode(pcm, c.rate, c.channels, c.bitrate, 5000, &frames);
  ASSERT_FALSE(coded.empty());
  size_t at = 0;
  // Steps by the lengths the suite reported, not by those computed from headers, so a wrong length
  // shows up as a missing sync byte at the next frame.
  for (int len : frames) {
    ASSERT_LE(at + 4, coded.size());
    EXPECT_EQ(0xFF, coded[at]);
    // Puts the version into bits 3 and 4: 3 gives 0xFB, 2 gives 0xF3 and 0 gives 0xE3. The
    // remaining bits stand for sync, Layer III and no CRC.
    EXPECT_EQ(0xE3 | (c.versionBits << 3), coded[at + 1]);
    EXPECT_EQ(c.channels == 2 ? 0x84 : 0xC4, coded[at + 3]) << "dual channel or single channel";
    at += len;
  }
  EXPECT_EQ(coded.size(), at);
  const std::string mp3 = testutil::TempPath(".mp3"), raw = testutil::TempPath(".raw");
  ASSERT_TRUE(testutil::WriteFile(mp3, coded.data(), coded.size()));
  ASSERT_TRUE(testutil::Ffmpeg("-xerror -err_detect explode -f mp3 -i " + mp3 + " -f s16le " + raw));
  const auto decoded = codecfix::ToSamples(testutil::ReadFile(raw));
  for (int ch = 0; ch < c.channels; ++ch) {
    const auto ref = codecfix::Channel(pcm, c.channels, ch);
    const auto got = codecfix::Channel(decoded, c.channels, ch);
    // The lag search reaches further than in a plain waveform comparison because the codec's
    // filter bank and transform delay the decoded signal.
    const int lag = codecfix::BestLag(ref, got, 2400);
    EXPECT_GT(codecfix::SnrDb(ref, got, lag, 2400), 12.0) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp3EncodeTest,
                         ::testing::Values(EncodeCase{8000, 1, 16000, 0}, EncodeCase{11025, 2, 32000, 0},
                                           EncodeCase{22050, 1, 64000, 2}, EncodeCase{44100, 2, 128000, 3},
                                           EncodeCase{48000, 1, 96000, 3}));

// The transcoder brings one source frame at a time, in an owned buffer sized for it.
TEST(Mp3Encoder, SmallPiecesInAnOwnedBufferGiveWholeFrames) {
  SKIP_WITHOUT("ffmpeg");
  // Each piece is 20 ms of mono PCM, such as 320 samples at 16000 Hz. A frame needs 576 samples at
  // the two low rates and 1152 at 44100 Hz, so no single piece fills one and some calls return no
  // frame.
  for (auto [rate, piece] : {std::pair{16000, 640}, std::pair{8000, 320}, std::pair{44100, 1764}}) {
    SCOPED_TRACE(rate);
    const auto pcm = codecfix::Tone(rate, 1, 2.0, 440.0);
    std::vector<int> frames;
    // The bit rate is doubled to 48000 for 44100 Hz because MPEG-1 Layer III has no 24 kbit/s
    // entry, while the lower versions do.
    const auto coded = SuiteEncode(pcm, rate, 1, 24000 * (rate > 30000 ? 2 : 1), piece, &frames);
    size_t at = 0;
    for (int len : frames) {
      ASSERT_EQ(0xFF, coded[at]) << at;
      at += len;
    }
    const std::string mp3 = testutil::TempPath(".mp3"), raw = testutil::TempPath(".raw");
    ASSERT_TRUE(testutil::WriteFile(mp3, coded.data(), coded.size()));
    ASSERT_TRUE(testutil::Ffmpeg("-xerror -err_detect explode -f mp3 -i " + mp3 + " -f s16le " + raw));
    const auto decoded = codecfix::ToSamples(testutil::ReadFile(raw));
    // Two frames of 1152 samples are allowed as difference, to cover the codec delay and the input
    // that was not yet coded at the end.
    EXPECT_NEAR(double(pcm.size()), double(decoded.size()), 2.0 * 1152);
  }
}

TEST(Mp3Encoder, PaddedFramesAverageTheTrueBitRate) {
  const auto pcm = codecfix::Tone(44100, 2, 4.0, 300.0);
  std::vector<int> frames;
  const auto coded = SuiteEncode(pcm, 44100, 2, 128000, 4608, &frames);
  // Four seconds give about 153 frames. Over that many, a rounding error of one byte in the total
  // moves the mean by less than 0.007, well inside the tolerance below.
  ASSERT_GE(frames.size(), 100u);
  // The tolerance of 0.02 on the mean rules out a constant size: 417 alone would be off by 0.959
  // and 418 alone by 0.041.
  for (int len : frames) EXPECT_TRUE(len == 417 || len == 418) << len;
  // 128000 x 1152 / 8 / 44100 bytes per frame.
  EXPECT_NEAR(417.959, double(coded.size()) / frames.size(), 0.02);
}

TEST(Mp3Encoder, RefusesWhatItCannotCode) {
  Mp3EncState* s = nullptr;
  ASSERT_EQ(0, MP3_enc_init(&s));
  Mp3EncParams p{7000, 32000, 1, 0};
  EXPECT_EQ(-1, MP3_enc_setFormat(s, &p));
  // 144 kbit/s exists in the table of the lower MPEG versions but not in that of MPEG-1, to which
  // 44100 Hz belongs.
  p = {44100, 144000, 1, 0};
  EXPECT_EQ(-3, MP3_enc_setFormat(s, &p));
  p = {44100, 128000, 3, 0};
  EXPECT_EQ(-4, MP3_enc_setFormat(s, &p));
  // A mono granule at 8 kHz and 64 kbit/s would need more main data than a granule can hold.
  p = {8000, 64000, 1, 0};
  // A frame here is one granule of 576 samples, or 72 ms, which makes 576 bytes. After 13 bytes of
  // header and side information 4504 bits remain, but the 12-bit length field of a granule ends at
  // 4095.
  EXPECT_EQ(-3, MP3_enc_setFormat(s, &p));
  // With two channels the same frame is shared by two granule parts of about 2220 bits each, so
  // this format is accepted.
  p = {8000, 64000, 2, 0};
  EXPECT_EQ(0, MP3_enc_setFormat(s, &p));
  p = {44100, 128000, 2, 0};
  ASSERT_EQ(0, MP3_enc_setFormat(s, &p));
  // setFormat writes the bit rate back in kbit/s, so the parameters cannot be passed again without
  // setting it anew.
  EXPECT_EQ(128, p.bitRate);
  std::vector<int16_t> pcm(2304 * 3);
  std::vector<uint8_t> out(8192);
  AudioBuf in{};
  in.pData = pcm.data();
  in.datalen = static_cast<int32_t>(pcm.size() * 2);
  in.channels = 2;
  in.depth = 16;
  in.offset = 6;
  int len = -1;
  // The offset of 6 does not match 4 bytes per stereo sample. This call answers with 0 and no
  // output, so the return code alone does not show that the input was ignored.
  EXPECT_EQ(0, MP3_enc(s, &in, out.data(), out.size(), &len)) << "not tightly interleaved";
  EXPECT_EQ(0, len);
  in.offset = 4;
  // 400 bytes cannot hold a frame of at least 417. The next call offers the same three frames of
  // PCM again with enough room.
  EXPECT_EQ(kMp3EncRoom, MP3_enc(s, &in, out.data(), 400, &len));
  EXPECT_EQ(0, MP3_enc(s, &in, out.data(), out.size(), &len));
  // The 836 bytes equal two padded frames of 418.
  EXPECT_EQ(2 * 417 + 2, len) << "the third frame waits for the core to finish it";
  MP3_enc_deInit(s);
}

// ---------------------------------------------------------------- decoder

std::vector<int16_t> Decode(const std::vector<uint8_t>& data, size_t piece, bool frameWise) {
  Mp3DecState* s = nullptr;
  EXPECT_EQ(0, MP3_dec_init(&s));
  int room = 0;
  EXPECT_EQ(0, MP3_dec_GetSize(&s, static_cast<int>(piece), &room));
  std::vector<uint8_t> buf(1 << 20);
  std::vector<int16_t> pcm;
  for (size_t pos = 0; pos < data.size();) {
    const int n = static_cast<int>(std::min(piece, data.size() - pos));
    // A plain call takes the whole piece. A frame-wise call may leave bytes, which are offered
    // again at the start of the next piece, so it has to take at least one byte for the loop to
    // advance.
    int took = n;
    int bytes = 0;
    if (frameWise) {
      Audio_FrameInfo out{};
      out.pData = buf.data();
      EXPECT_EQ(0, MP3_dec_Frame(s, data.data() + pos, n, &out));
      took = n - out.left_data;
      bytes = out.datalen;
    } else {
      AudioBuf out{};
      out.pData = buf.data();
      EXPECT_EQ(0, MP3_dec(s, data.data() + pos, n, &out));
      bytes = out.datalen;
    }
    const int16_t* x = reinterpret_cast<const int16_t*>(buf.data());
    pcm.insert(pcm.end(), x, x + bytes / 2);
    pos += took;
  }
  MP3_dec_deInit(s);
  return pcm;
}

// A lame file with ID3v2, an Info frame and ID3v1, fed in 3-byte pieces: ffmpeg's samples, and
// the same whatever the cut.
TEST(Mp3Decoder, LameFileWithTagsDecodesInSmallPiecesLikeFfmpeg) {
  SKIP_WITHOUT("ffmpeg");
  const std::string mp3 = testutil::TempPath(".mp3"), raw = testutil::TempPath(".raw");
  ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=500:duration=1.3:sample_rate=44100 -ac 2 -c:a libmp3lame "
                               "-b:a 128k -write_id3v1 1 -id3v2_version 3 -metadata title=tone " + mp3));
  ASSERT_TRUE(testutil::Ffmpeg("-i " + mp3 + " -f s16le " + raw));
  const auto data = testutil::ReadFile(mp3);
  const auto ref = codecfix::ToSamples(testutil::ReadFile(raw));
  // These two checks make sure that ffmpeg really wrote both tags: ID3v2 starts with "ID3", and
  // ID3v1 is a 128-byte block at the end that starts with "TAG".
  ASSERT_EQ('I', data[0]);
  ASSERT_EQ('T', data[data.size() - 128]);
  const auto small = Decode(data, 3, false);
  // Equal length and a comparison at lag 0 demand that tags and the Info frame are handled as
  // ffmpeg does. One extra decoded frame would shift everything by 1152 samples per channel.
  EXPECT_EQ(ref.size(), small.size());
  EXPECT_GT(codecfix::SnrDb(ref, small, 0, 0), 60.0);
  // Three bytes are less than a frame header, so the small run had to join every header across
  // calls; one whole call and frame-wise pieces of 700 must agree with it exactly.
  EXPECT_EQ(small, Decode(data, data.size(), false));
  EXPECT_EQ(small, Decode(data, 700, true));
}

TEST(Mp3Decoder, SkipsGarbageTagsAndOtherLayers) {
  SKIP_WITHOUT("ffmpeg");
  const std::string mp3 = testutil::TempPath(".mp3"), mp2 = testutil::TempPath(".mp2");
  ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=500:duration=0.5:sample_rate=22050 -c:a libmp3lame "
                               "-b:a 32k -write_xing 0 -id3v2_version 0 -f mp3 " + mp3));
  ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=500:duration=0.5:sample_rate=22050 -c:a mp2 -f mp2 " + mp2));
  const auto clean = testutil::ReadFile(mp3);
  // This stream has neither tags nor an Info frame, and its decode is the reference for the
  // polluted copy below.
  const auto plain = Decode(clean, clean.size(), false);
  ASSERT_GT(plain.size(), 5000u);
  // Garbage, a 4096-byte ID3v2 tag and a TAG block before the stream change nothing.
  std::vector<uint8_t> data = {0x00, 0xFF, 0x13, 'T', 'A'};
  // 4106 bytes are the 10-byte tag header and a 4096-byte body. The size field holds 7 bits per
  // byte, so 0x20 in the third place means 32 * 128 = 4096.
  std::vector<uint8_t> id3(4106, 0);
  std::memcpy(id3.data(), "ID3\x03\x00\x00\x00\x00\x20\x00", 10);
  // These two bytes look like the start of a Layer III header. A decoder that searched inside the
  // tag instead of skipping it by its size could stop here.
  id3[200] = 0xFF;
  id3[201] = 0xFB;
  data.insert(data.end(), id3.begin(), id3.end());
  // The block is filled with 0xFF, so its content also offers false sync bytes after the three
  // letters.
  std::vector<uint8_t> tag(128, 0xFF);
  std::memcpy(tag.data(), "TAG", 3);
  data.insert(data.end(), tag.begin(), tag.end());
  data.insert(data.end(), clean.begin(), clean.end());
  // Pieces of 5 bytes split the tag headers as well, so skipping has to carry on across calls.
  EXPECT_EQ(plain, Decode(data, 5, false));
  // A Layer II stream is not Layer III: no samples.
  EXPECT_TRUE(Decode(testutil::ReadFile(mp2), 1000, false).empty());
}

}  // namespace
