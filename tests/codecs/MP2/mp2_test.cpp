/*
 * Checks a Layer II encoder and decoder, with ffmpeg as the outside judge of both. The encoder is
 * driven through the suite, where a handle is set up, configured, fed in pieces and torn down, and
 * also through its direct entry calls, where return codes and staged samples can be seen. The
 * decoder gets streams that ffmpeg made, intact or with planned damage, and its PCM is compared
 * between several ways of cutting the input and with ffmpeg's own decode. FrameStarts serves both
 * halves, first to check headers and then to place damage.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "CodecFixtures.h"
#include "MP2/Mp2.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// Encodes PCM through the suite (the dispatcher and the adapter) in pieces of `piece` bytes.
std::vector<uint8_t> SuiteEncode(const std::vector<int16_t>& pcm, int rate, int channels, int bitrate, size_t piece) {
  Audio_Handle h = nullptr;
  EXPECT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg{};
  cfg.type = Audio_MP2_Enc;
  cfg.frequency = rate;
  cfg.channels = channels;
  cfg.depth = 16;
  // The offset is the byte distance from one sample of a channel to the next: 2 for mono and 4 for
  // stereo with tightly interleaved 16-bit PCM.
  cfg.offset = 2 * channels;
  cfg.bitrate = bitrate;
  cfg.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
  cfg.inbuf_len = static_cast<UWORD32>(piece);
  EXPECT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  std::vector<uint8_t> coded;
  const auto bytes = codecfix::ToBytes(pcm);
  // In the owned mode the configuration supplies the output buffer, so this pointer is only valid
  // after Audio_Codecs_Config.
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
    // A 2 is accepted beside 0 and the output is still read, so it does not mean that the call
    // failed. The pointer is taken back from `out` after every call because the buffer may have
    // been replaced.
    EXPECT_TRUE(r == 0 || r == 2) << r;
    outBuf = out.pData;
    int sum = 0;
    for (int i = 0; i < out.frame_number; ++i) sum += out.eachframe_length[i];
    // The frame list has to account for every output byte, since a caller cuts the output into
    // frames by these lengths.
    EXPECT_EQ(sum, out.datalen);
    const uint8_t* p = static_cast<const uint8_t*>(out.pData);
    coded.insert(coded.end(), p, p + out.datalen);
  }
  // Nothing is flushed here, so samples short of a full frame at the end of the input do not reach
  // the result.
  Audio_Codecs_DeInit(&h);
  return coded;
}

// Walks from header to header by computing each frame's length, without testing sync words, so the
// stream must begin on a header and be undamaged. At 44100 Hz and 128 kbit/s the step is 144000 *
// 128 / 44100 = 417 bytes, plus one when the padding bit is set.
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  static const int kKbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                   {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};
  static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  for (size_t pos = 0; pos + 4 <= s.size();) {
    // The ID bit picks the row of both tables: 1 for MPEG-1, 0 for the half sampling rates.
    const int v = (s[pos + 1] >> 3) & 1;
    const int kbps = kKbps[v][s[pos + 2] >> 4];
    const int rate = kRates[v][(s[pos + 2] >> 2) & 3];
    starts.push_back(pos);
    // Index 0 means free format, where the header does not tell the length. The start is still
    // recorded, but the walk has to end because the step would be 0 or 1 byte.
    if (kbps == 0) break;
    pos += 144000 * kbps / rate + ((s[pos + 2] >> 1) & 1);
  }
  return starts;
}

struct EncodeCase {
  int rate;
  int channels;
  int bitrate;
};

class Mp2EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Our frames decode in ffmpeg (strictly) close to the source tone, with the header bytes the
// format of the suite promises.
TEST_P(Mp2EncodeTest, FfmpegDecodesOurFramesAboveSnrFloor) {
  SKIP_WITHOUT("ffmpeg");
  const EncodeCase c = GetParam();
  const auto pcm = codecfix::Tone(c.rate, c.channels, 1.0, 440.0);
  // Pieces of 3000 bytes never match the frame size in PCM, 2304 bytes in mono and 4608 in stereo,
  // so frames are built from samples of more than one call.
  const auto coded = SuiteEncode(pcm, c.rate, c.channels, c.bitrate, 3000);
  ASSERT_FALSE(coded.empty());
  const bool half = c.rate < 32000;
  for (size_t at : FrameStarts(coded)) {
    ASSERT_LE(at + 4, coded.size());
    EXPECT_EQ(0xFF, coded[at]);
    // The two values differ only in the ID bit. Both carry the Layer II code and a set protection
    // bit, which means that no CRC follows the header.
    EXPECT_EQ(half ? 0xF5 : 0xFD, coded[at + 1]);
    EXPECT_EQ(0, coded[at + 2] & 1) << "private bit";
    // The top two bits are the channel mode, 00 for stereo and 11 for a single channel; the 4 is
    // the original bit.
    EXPECT_EQ(c.channels == 2 ? 0x04 : 0xC4, coded[at + 3]);
  }
  const std::string mp2 = testutil::TempPath(".mp2"), raw = testutil::TempPath(".raw");
  ASSERT_TRUE(testutil::WriteFile(mp2, coded.data(), coded.size()));
  // With these two switches ffmpeg gives up at a decoding error instead of hiding it, so its
  // success is part of the check. The mp3 demuxer also reads Layer II.
  ASSERT_TRUE(testutil::Ffmpeg("-xerror -err_detect explode -f mp3 -i " + mp2 + " -f s16le " + raw));
  // Only full frames of 1152 samples per channel are coded. One second of 44100 Hz mono gives 38
  // frames, thus 43776 samples, and the last 324 do not come out.
  const auto decoded = codecfix::ToSamples(testutil::ReadFile(raw));
  // Every full frame of the input came out.
  EXPECT_EQ(pcm.size() / (1152 * c.channels) * 1152 * c.channels, decoded.size());
  for (int ch = 0; ch < c.channels; ++ch) {
    const auto ref = codecfix::Channel(pcm, c.channels, ch);
    const auto got = codecfix::Channel(decoded, c.channels, ch);
    // The filter banks delay the signal, so the best lag has to be found before the two waveforms
    // can be compared.
    const int lag = codecfix::BestLag(ref, got, 1200);
    EXPECT_GT(codecfix::SnrDb(ref, got, lag, 1200), 20.0) << "channel " << ch;
  }
}

// The cases cover the six sampling rates in FrameStarts' tables, three of each MPEG version, with
// mono and stereo in both groups.
INSTANTIATE_TEST_SUITE_P(Rates, Mp2EncodeTest,
                         ::testing::Values(EncodeCase{16000, 1, 64000}, EncodeCase{22050, 2, 128000},
                                           EncodeCase{24000, 1, 64000}, EncodeCase{32000, 2, 192000},
                                           EncodeCase{44100, 1, 128000}, EncodeCase{44100, 2, 192000},
                                           EncodeCase{48000, 2, 256000}, EncodeCase{48000, 1, 96000}));

// Ties the encoder state to a scope, so it is released even when an ASSERT leaves the test early.
struct Encoder {
  Mp2EncState* s = nullptr;
  Encoder() { EXPECT_EQ(0, MP2L2_enc_init(&s)); }
  ~Encoder() { MP2L2_enc_deInit(s); }
};

// The result points into `pcm`, which must outlive it and must not be resized meanwhile.
// `channels` only describes the samples and is not checked against them, which lets a test state a
// wrong layout.
AudioBuf Pcm(std::vector<int16_t>& pcm, int channels) {
  AudioBuf in{};
  in.pData = pcm.data();
  in.datalen = static_cast<int32_t>(pcm.size() * 2);
  in.channels = channels;
  in.depth = 16;
  in.offset = 2 * channels;
  return in;
}

TEST(Mp2Encoder, RefusesRatesAndInputItCannotCode) {
  Encoder e;
  Mp2EncParams p{8000, 64000, 1};
  // Each refusal has its own code: -2 for the rate, -3 for a bit rate that is not in the table,
  // zero included, and -1 for the channel count.
  EXPECT_EQ(-2, MP2L2_enc_setFormat(e.s, &p));
  p = {44100, 100000, 1};
  EXPECT_EQ(-3, MP2L2_enc_setFormat(e.s, &p));
  p = {44100, 0, 1};
  EXPECT_EQ(-3, MP2L2_enc_setFormat(e.s, &p));
  p = {44100, 128000, 3};
  EXPECT_EQ(-1, MP2L2_enc_setFormat(e.s, &p));
  std::vector<int16_t> pcm(2304);
  std::vector<uint8_t> out(4096);
  int len = -1;
  AudioBuf in = Pcm(pcm, 2);
  // The four refused formats before this call must not have left the encoder configured. Here -2
  // comes from the encode call and has another meaning than in setFormat.
  EXPECT_EQ(-2, MP2L2_enc(e.s, &in, out.data(), out.size(), &len)) << "not configured";
  p = {44100, 128000, 2};
  ASSERT_EQ(0, MP2L2_enc_setFormat(e.s, &p));
  // Mono PCM described as mono for a stereo encoder would be read past its end.
  in = Pcm(pcm, 1);
  EXPECT_EQ(-6, MP2L2_enc(e.s, &in, out.data(), out.size(), &len));
  in = Pcm(pcm, 2);
  // Channel count and rate now fit the format, so the sample depth alone causes the refusal. The
  // length must then read 0, although it began as -1.
  in.depth = 8;
  EXPECT_EQ(-5, MP2L2_enc(e.s, &in, out.data(), out.size(), &len));
  EXPECT_EQ(0, len);
}

TEST(Mp2Encoder, StagesSamplesAcrossCallsAndRespectsTheRoom) {
  Encoder e;
  Mp2EncParams p{44100, 128000, 2};
  ASSERT_EQ(0, MP2L2_enc_setFormat(e.s, &p));
  auto pcm = codecfix::Tone(44100, 2, 0.2, 300.0);
  // The cut falls one sample per channel short of a frame: `a` holds 1151 stereo samples and `b`
  // the single one that completes 1152.
  std::vector<int16_t> a(pcm.begin(), pcm.begin() + 1151 * 2), b(pcm.begin() + 1151 * 2, pcm.begin() + 1152 * 2);
  std::vector<uint8_t> out(4096);
  int len = -1;
  AudioBuf in = Pcm(a, 2);
  EXPECT_EQ(0, MP2L2_enc(e.s, &in, out.data(), out.size(), &len));
  EXPECT_EQ(0, len);
  // One more sample per channel completes a frame; a room short of it takes nothing.
  in = Pcm(b, 2);
  EXPECT_EQ(kMp2EncRoom, MP2L2_enc(e.s, &in, out.data(), 100, &len));
  EXPECT_EQ(0, len);
  // The same input is offered again, which is the right answer to a room refusal because that call
  // consumed nothing.
  EXPECT_EQ(0, MP2L2_enc(e.s, &in, out.data(), out.size(), &len));
  // 144000 * 128 / 44100 is 417.96, and the first frame goes out without the padding byte.
  EXPECT_EQ(417, len);
  EXPECT_EQ(0xFF, out[0]);
}

// Through the suite with a caller buffer that holds one frame at a time: nothing is lost, the
// frames equal those of a roomy run.
TEST(Mp2Encoder, SmallCallerRoomHoldsInputInsteadOfLosingIt) {
  const auto pcm = codecfix::Tone(48000, 2, 0.5, 500.0);
  const auto roomy = SuiteEncode(pcm, 48000, 2, 192000, 1 << 16);
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg{};
  cfg.type = Audio_MP2_Enc;
  cfg.frequency = 48000;
  cfg.channels = 2;
  cfg.depth = 16;
  cfg.offset = 4;
  cfg.bitrate = 192000;
  // malloc_mode stays zero here, so the output goes to the 600-byte buffer that the test passes
  // with its length.
  cfg.inbuf_len = 1 << 16;
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  const auto bytes = codecfix::ToBytes(pcm);
  // A frame at 48000 Hz and 192 kbit/s takes 576 bytes, so 600 bytes have room for one frame but
  // not for two.
  std::vector<uint8_t> coded, buf(600);
  // Each step brings 9216 bytes, which is 2304 stereo samples or two frames. With one frame out
  // per call, the input held inside grows.
  for (size_t pos = 0; pos <= bytes.size(); pos += 9216) {
    AudioBuf in{};
    std::vector<uint8_t> none(4, 0);
    const size_t n = std::min<size_t>(9216, bytes.size() - pos);
    in.pData = const_cast<uint8_t*>(n ? bytes.data() + pos : none.data());
    in.datalen = n ? static_cast<int32_t>(n) : 0;
    in.fs = 48000;
    in.channels = 2;
    in.depth = 16;
    in.offset = 4;
    for (int round = 0; round < 8; ++round) {
      Audio_FrameInfo out{};
      out.pData = buf.data();
      out.buflen = static_cast<int32_t>(buf.size());
      if (in.datalen == 0) in.datalen = 0;
      if (Audio_Codecs_Main(&h, &in, &out) != 0) break;
      EXPECT_LE(out.datalen, 600);
      coded.insert(coded.end(), buf.begin(), buf.begin() + out.datalen);
      // Later rounds bring no new input: 4 bytes of a zero sample keep the call going.
      in.pData = none.data();
      in.datalen = 0;
      break;
    }
  }
  Audio_Codecs_DeInit(&h);
  // Every frame of the roomy run arrived, in order, except the ones still held at the end.
  ASSERT_GE(roomy.size(), coded.size());
  EXPECT_EQ(std::vector<uint8_t>(roomy.begin(), roomy.begin() + coded.size()), coded);
  // The 24000 samples per channel make 20 frames in the roomy run. Eleven calls with one frame
  // each can reach at most 11, so a third is a floor that still proves steady output.
  EXPECT_GT(coded.size(), roomy.size() / 3);
}

// ---------------------------------------------------------------- decoder

struct Source {
  std::vector<uint8_t> mp2;
  std::vector<int16_t> ffmpegPcm;
};

// Makes each stream once per test process. References into a std::map stay valid when more entries
// are added, so callers may keep the result across later calls.
const Source& FfmpegMp2(int rate, int channels, int kbps) {
  static std::map<std::string, Source> cache;
  const std::string key = std::to_string(rate) + "/" + std::to_string(channels) + "/" + std::to_string(kbps);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Source s;
  const std::string mp2 = testutil::TempPath(".mp2"), raw = testutil::TempPath(".raw");
  EXPECT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=700:duration=1:sample_rate=" + std::to_string(rate) +
                               " -ac " + std::to_string(channels) + " -c:a mp2 -b:a " + std::to_string(kbps) +
                               "k -f mp2 " + mp2));
  EXPECT_TRUE(testutil::Ffmpeg("-f mp3 -i " + mp2 + " -f s16le " + raw));
  s.mp2 = testutil::ReadFile(mp2);
  s.ffmpegPcm = codecfix::ToSamples(testutil::ReadFile(raw));
  // A failed ffmpeg run is cached as well, since EXPECT does not leave the function; a caller has
  // to check that `mp2` is not empty.
  return cache.emplace(key, std::move(s)).first->second;
}

struct Decoder {
  Mp2DecState* s = nullptr;
  std::vector<uint8_t> room = std::vector<uint8_t>(1 << 20);
  Decoder() { EXPECT_EQ(0, MP2L2_dec_init(&s)); }
  ~Decoder() { MP2L2_dec_deInit(s); }
  // The pieces must add up to no more than `data`. The state carries over between pieces, so a
  // frame may be spread over many of them, and each test input needs a new Decoder.
  std::vector<int16_t> Run(const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
    std::vector<int16_t> pcm;
    size_t pos = 0;
    for (size_t n : pieces) {
      AudioBuf out{};
      out.pData = room.data();
      EXPECT_EQ(0, MP2L2_dec(s, data.data() + pos, static_cast<int>(n), &out));
      // One second of 48000 Hz stereo is about 192000 bytes of PCM, far below the 1 MiB of room,
      // so even the whole stream in one call must leave nothing untaken.
      EXPECT_EQ(0, s->untaken);
      const int16_t* x = reinterpret_cast<const int16_t*>(room.data());
      pcm.insert(pcm.end(), x, x + out.datalen / 2);
      pos += n;
    }
    return pcm;
  }
};

enum class Damage { None, Garbage, FreeFormat, BrokenFrame };

std::vector<uint8_t> Make(const std::vector<uint8_t>& clean, Damage d) {
  std::vector<uint8_t> s = clean;
  // The frame positions come from the clean stream, because FrameStarts cannot walk a damaged one.
  const auto starts = FrameStarts(clean);
  switch (d) {
    case Damage::None: break;
    case Damage::Garbage: {
      // Bytes that hold no header that passes the test, a lone sync byte among them.
      std::vector<uint8_t> g = {0x00, 0x12, 0xFF, 0x00, 0x47, 0xFF, 0x1F, 0x33, 0xFF, 0xE0, 0x00};
      s.insert(s.begin(), g.begin(), g.end());
      break;
    }
    case Damage::FreeFormat:
      // Clears the bit rate index and keeps the rate, padding and private bits. The decoder then
      // has to learn the frame size from the distance between headers.
      for (size_t at : starts) s[at + 2] &= 0x0F;
      break;
    case Damage::BrokenFrame:
      // The header of frame 5 stays intact while its body is flipped, so the frame is still found
      // but decodes to something else. The stream needs at least ten frames for both kinds of
      // damage.
      for (size_t i = starts[5] + 4; i < starts[6]; ++i) s[i] ^= 0x5A;
      s[starts[9] + 1] = 0x00;  // a lost sync word
      break;
  }
  return s;
}

// ffmpeg-made streams fed whole, byte by byte and in random pieces give one PCM; clean and
// free-format streams give ffmpeg's own decode.
TEST(Mp2Decoder, PiecesGiveIdenticalPcmAfterGarbageFreeFormatAndDamage) {
  SKIP_WITHOUT("ffmpeg");
  for (auto [rate, channels, kbps] : {std::tuple{48000, 2, 192}, std::tuple{44100, 1, 128}, std::tuple{24000, 2, 64}}) {
    const Source& src = FfmpegMp2(rate, channels, kbps);
    ASSERT_FALSE(src.mp2.empty());
    for (Damage d : {Damage::None, Damage::Garbage, Damage::FreeFormat, Damage::BrokenFrame}) {
      // The padding of 44.1 kHz frames makes free-format frames differ in size: not such a stream.
      if (d == Damage::FreeFormat && rate == 44100) continue;
      SCOPED_TRACE(std::to_string(rate) + " damage " + std::to_string(int(d)));
      const auto data = Make(src.mp2, d);
      // Three separate decoders are needed, as each keeps stream state that would carry into the
      // next run.
      Decoder whole, bytes, random;
      const auto a = whole.Run(data, testutil::PiecesWhole(data.size()));
      const auto b = bytes.Run(data, testutil::PiecesFixed(data.size(), 1));
      const auto c = random.Run(data, testutil::PiecesRandom(data.size(), 7, 700));
      EXPECT_EQ(a, b);
      EXPECT_EQ(a, c);
      // No reference exists for damaged frames, so only the agreement between the cuts and a
      // minimum of output are checked.
      if (d == Damage::BrokenFrame) {
        EXPECT_GT(a.size(), src.ffmpegPcm.size() / 2);
        continue;
      }
      // Free format: once the first size is found, every frame takes it, the last one too.
      ASSERT_EQ(src.ffmpegPcm.size(), a.size());
      // Lag 0 asks for the same timing as ffmpeg. A floor of 60 dB replaces equality because two
      // decoders may round samples differently.
      const double snr = codecfix::SnrDb(src.ffmpegPcm, a, 0, 0);
      EXPECT_GT(snr, 60.0);
    }
  }
}

TEST(Mp2Decoder, FrameWiseDecodeStopsAtItsRoomAndReportsTheRest) {
  SKIP_WITHOUT("ffmpeg");
  const Source& src = FfmpegMp2(48000, 2, 64);  // 192-byte frames
  Decoder d;
  int room = 0;
  ASSERT_EQ(0, MP2L2_dec_GetSize(&d.s, 199, &room));
  // 13824 bytes are room for three frames of 1152 samples, two channels and two bytes, 4608 bytes
  // each.
  EXPECT_EQ(13824, room);
  Audio_FrameInfo out{};
  out.pData = d.room.data();
  const int len = 192 * 5;
  // The room is not passed in this call; the decoder remembers it from the size query. Five frames
  // are offered, three fit, and 960 - 576 = 384 bytes are reported as left.
  ASSERT_EQ(0, MP2L2_dec_Frame(d.s, src.mp2.data(), len, &out));
  EXPECT_EQ(3, out.frame_number);
  EXPECT_EQ(3 * 4608, out.datalen);
  // The sample count covers both channels together: 2304 for each stereo frame.
  EXPECT_EQ(3 * 2304, out.simple_number);
  EXPECT_EQ(48000, out.fs);
  EXPECT_EQ(2, out.channels);
  EXPECT_EQ(len - 3 * 192, out.left_data);
  // After a reset the room is gone: nothing is taken.
  ASSERT_EQ(0, MP2L2_dec_reset(d.s));
  ASSERT_EQ(0, MP2L2_dec_Frame(d.s, src.mp2.data(), len, &out));
  EXPECT_EQ(0, out.datalen);
  EXPECT_EQ(len, out.left_data);
  EXPECT_EQ(-10, MP2L2_dec_Frame(d.s, src.mp2.data(), 0, &out));
}

}  // namespace
