// G.726 at every rate and in both packings, checked against libavcodec and spandsp.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cstring>
#include <string>
#include <vector>

#include "AvPeer.h"
#include "CodecFixtures.h"
#include "G726/G726.h"
#include "SuiteRun.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// libavcodec's 40 kbit/s coder leaks the zero-predictor coefficients by 2^-8 where G.726 (and
// spandsp) leak them by 2^-9, so its predictor drifts away from a standard one: across the two,
// 40 kbit/s reaches only a few dB (a wrong packing gives below 0 dB).
struct RateCase {
  int bitrate;
  int packing;  // 0 most significant bits first, 1 least significant first (RFC 3551)
  double floorDb;      // against a standard peer
  double avFloorDb;    // against libavcodec
};

const RateCase kCases[] = {
    {16000, 0, 18, 18}, {16000, 1, 18, 18}, {24000, 0, 22, 22}, {24000, 1, 22, 22},
    {32000, 0, 25, 25}, {32000, 1, 25, 25}, {40000, 0, 30, 4},  {40000, 1, 30, 4},
};

std::string CaseName(const RateCase& c) {
  return std::to_string(c.bitrate / 1000) + "k packing " + std::to_string(c.packing);
}

const char* AvCodec(int packing) { return packing == 0 ? "g726" : "g726le"; }

codecfix::SuiteSetup RateSetup(AUDIO_CODEC_TYPE type, const RateCase& c) {
  codecfix::SuiteSetup s{type};
  s.bitrate = c.bitrate;
  s.codeFormat = c.packing;
  return s;
}

// SNR of test against reference after alignment by cross-correlation.
double AlignedSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  const int lag = codecfix::BestLag(reference, test, 200);
  return codecfix::SnrDb(reference, test, lag, 400);
}

const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> pcm = codecfix::ChirpNoise(8000, 2.0);
  return pcm;
}

}  // namespace

TEST(G726, EncoderOutputIsByteIdenticalToSpandspAndDecodesBack) {
  SKIP_WITHOUT("ffmpeg");
  ASSERT_FALSE(Speech().empty());
  const std::vector<uint8_t> input = codecfix::ToBytes(Speech());
  for (const RateCase& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    codecfix::SuiteResult ours = codecfix::RunSuite(RateSetup(Audio_G726_Enc, c), input, 320);
    ASSERT_EQ(0, ours.config);
    ASSERT_EQ(0, ours.mainFailures);
    g726_state_t* ref = g726_init(nullptr, c.bitrate, G726_ENCODING_LINEAR,
                                  c.packing == 0 ? G726_PACKING_LEFT : G726_PACKING_RIGHT);
    std::vector<uint8_t> expected(input.size());
    expected.resize(g726_encode(ref, expected.data(), Speech().data(), static_cast<int>(Speech().size())));
    g726_free(ref);
    EXPECT_EQ(expected.size(), ours.out.size());
    EXPECT_TRUE(expected == ours.out);
    codecfix::SuiteResult back = codecfix::RunSuite(RateSetup(Audio_G726_Dec, c), ours.out, 77);
    ASSERT_EQ(0, back.config);
    EXPECT_GT(AlignedSnr(Speech(), codecfix::ToSamples(back.out)), c.floorDb);
  }
}

TEST(G726, LibavcodecDecodesOurOutput) {
  SKIP_WITHOUT("ffmpeg");
  ASSERT_FALSE(Speech().empty());
  const std::vector<uint8_t> input = codecfix::ToBytes(Speech());
  for (const RateCase& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    codecfix::SuiteResult ours = codecfix::RunSuite(RateSetup(Audio_G726_Enc, c), input, 320);
    ASSERT_EQ(0, ours.config);
    // Packets of whole code words: libavcodec keeps no bits from one packet to the next.
    std::vector<int16_t> decoded = avpeer::Decode(AvCodec(c.packing), ours.out, 8000, c.bitrate / 8000, 40 * c.bitrate / 8000);
    ASSERT_FALSE(decoded.empty());
    EXPECT_NEAR(double(Speech().size()), double(decoded.size()), 8);
    EXPECT_GT(AlignedSnr(Speech(), decoded), c.avFloorDb);
  }
}

TEST(G726, DecodesLibavcodecOutput) {
  SKIP_WITHOUT("ffmpeg");
  ASSERT_FALSE(Speech().empty());
  for (const RateCase& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    std::vector<uint8_t> coded = avpeer::Encode(AvCodec(c.packing), Speech(), 8000, c.bitrate);
    ASSERT_FALSE(coded.empty());
    codecfix::SuiteResult ours = codecfix::RunSuite(RateSetup(Audio_G726_Dec, c), coded, 160);
    ASSERT_EQ(0, ours.config);
    ASSERT_EQ(0, ours.mainFailures);
    std::vector<int16_t> decoded = codecfix::ToSamples(ours.out);
    EXPECT_EQ(coded.size() * 8 / (c.bitrate / 8000), decoded.size());
    // The standard decoder reads the same stream to the same samples; at 40 kbit/s libavcodec's
    // stream overloads a standard decoder, which then clips where spandsp wraps.
    if (c.bitrate == 40000) continue;
    g726_state_t* ref = g726_init(nullptr, c.bitrate, G726_ENCODING_LINEAR,
                                  c.packing == 0 ? G726_PACKING_LEFT : G726_PACKING_RIGHT);
    std::vector<int16_t> expected(coded.size() * 4);
    expected.resize(g726_decode(ref, expected.data(), coded.data(), static_cast<int>(coded.size())));
    g726_free(ref);
    EXPECT_TRUE(expected == decoded);
    EXPECT_GT(AlignedSnr(Speech(), decoded), c.avFloorDb - 4);
  }
}

// Where the code words land in the octets, and what a call keeps for the next one.
TEST(G726, PackingPlacesCodeWordsAndKeepsPartialOctets) {
  struct Case {
    const char* name;
    int bits, packing, samples;
    int octets;  // output of the encoder call
  };
  const Case cases[] = {
      {"32k, two samples make one octet", 4, 0, 2, 1},
      {"24k, eight samples make three octets", 3, 0, 8, 3},
      {"24k, three samples make one octet", 3, 1, 3, 1},
      {"40k, eight samples make five octets", 5, 1, 8, 5},
  };
  std::vector<int16_t> pcm(8);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i % 2 ? -9000 : 12000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* h = nullptr;
    ASSERT_EQ(0, g726_enc_init(&h));
    const int fmt[2] = {c.bits, c.packing};
    ASSERT_EQ(0, g726_enc_setFormat(h, fmt));
    AudioBuf in{};
    in.pData = pcm.data();
    in.datalen = c.samples * 2;
    unsigned char out[8] = {0};
    int n = -1;
    ASSERT_EQ(0, g726_enc(h, &in, out, &n));
    EXPECT_EQ(c.octets, n);
    g726_enc_deInit(&h);
  }

  // The same code words read in either order: first code word in the high nibble for packing 0,
  // in the low nibble for packing 1.
  unsigned char msb = 0, lsb = 0;
  for (int packing : {0, 1}) {
    void* h = nullptr;
    g726_enc_init(&h);
    const int fmt[2] = {4, packing};
    g726_enc_setFormat(h, fmt);
    AudioBuf in{};
    in.pData = pcm.data();
    in.datalen = 4;
    int n = 0;
    g726_enc(h, &in, packing ? &lsb : &msb, &n);
    ASSERT_EQ(1, n);
    g726_enc_deInit(&h);
  }
  EXPECT_EQ(msb, static_cast<unsigned char>((lsb >> 4) | (lsb << 4)));

  // Decoding: a code word split across calls is completed by the next call.
  struct DecCase {
    int bits, octets, samples;
  };
  for (const DecCase& d : {DecCase{5, 5, 8}, DecCase{2, 1, 4}, DecCase{3, 1, 2}}) {
    void* h = nullptr;
    ASSERT_EQ(0, g726_dec_init(&h));
    const int fmt[2] = {d.bits, 0};
    ASSERT_EQ(0, g726_dec_setFormat(h, fmt));
    const unsigned char codes[5] = {0x5A, 0xC3, 0x3C, 0x99, 0x66};
    int16_t pcmOut[16];
    AudioBuf out{};
    out.pData = pcmOut;
    ASSERT_EQ(0, g726_dec(h, codes, d.octets, &out));
    EXPECT_EQ(d.samples * 2, out.datalen) << d.bits << " bits";
    g726_dec_deInit(&h);
  }
}

TEST(G726, RefusesBadFormatsInputsAndRates) {
  void* h = nullptr;
  ASSERT_EQ(0, g726_enc_init(&h));
  struct Fmt {
    int size, flags, answer;
  };
  for (const Fmt& f : {Fmt{6, 0, -10}, Fmt{1, 0, -10}, Fmt{4, 0x21, -11}, Fmt{4, 0x02, -11}, Fmt{4, 0x11, 0}}) {
    const int fmt[2] = {f.size, f.flags};
    EXPECT_EQ(f.answer, g726_enc_setFormat(h, fmt)) << f.size << "/" << f.flags;
  }
  EXPECT_EQ(-2, g726_enc_setFormat(nullptr, nullptr));
  int16_t pcm[4] = {100, 200, 300, 400};
  unsigned char out[8];
  int n = 0;
  AudioBuf in{};
  in.pData = pcm;
  in.datalen = 1;
  EXPECT_EQ(-3, g726_enc(h, &in, out, &n));
  in.datalen = 8;
  in.offset = 0;
  EXPECT_EQ(0, g726_enc(h, &in, out, &n));
  EXPECT_EQ(2, in.offset);
  EXPECT_EQ(2, n);  // 4 samples of 4 bits
  in.pData = nullptr;
  EXPECT_EQ(-2, g726_enc(h, &in, out, &n));
  EXPECT_EQ(0, g726_enc_deInit(&h));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(-2, g726_enc_deInit(&h));

  // Through the suite: a decoder never guesses the code word size; an encoder refuses a rate of 0.
  struct Cfg {
    const char* name;
    AUDIO_CODEC_TYPE type;
    int bitrate, rate;
    int answer;
  };
  const Cfg cfgs[] = {
      {"decoder at 0 bit/s", Audio_G726_Dec, 0, 8000, AUDIO_CODEC_CONFIG_ERROR},
      {"decoder at 20 kbit/s", Audio_G726_Dec, 20000, 8000, AUDIO_CODEC_CONFIG_ERROR},
      {"decoder at 40 kbit/s", Audio_G726_Dec, 40000, 8000, 0},
      {"encoder at 0 bit/s", Audio_G726_Enc, 0, 8000, AUDIO_CODEC_SETCONF_ERROR},
      {"encoder at 20 kbit/s takes 16 kbit/s", Audio_G726_Enc, 20000, 8000, 0},
      {"encoder at 16 kHz asks for resampling", Audio_G726_Enc, 32000, 16000, AUDIO_CODEC_RESAMPLE},
  };
  for (const Cfg& c : cfgs) {
    codecfix::SuiteSetup s{c.type};
    s.bitrate = c.bitrate;
    s.rate = c.rate;
    EXPECT_EQ(c.answer, codecfix::RunSuite(s, {}, 1).config) << c.name;
  }
}
