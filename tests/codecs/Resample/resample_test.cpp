#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "CodecFixtures.h"
#include "TestUtil.h"

namespace {

struct Resampler {
  void* state = nullptr;
  Resampler(int in, int out, int offset = 2) {
    EXPECT_EQ(0, Resample_init(&state));
    Resample_Format f{in, out, offset};
    EXPECT_EQ(0, Resample_setFormat(state, &f));
  }
  ~Resampler() { Resample_deInit(state); }

  // Runs the input in pieces of the given byte sizes; answers the concatenated output.
  std::vector<int16_t> Run(const std::vector<int16_t>& input, int inRate, const std::vector<size_t>& pieces) {
    std::vector<int16_t> result;
    size_t pos = 0;
    for (size_t piece : pieces) {
      std::vector<int16_t> out(piece * 4 + 64);
      AudioBuf in{}, o{};
      in.pData = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(input.data())) + pos;
      in.datalen = static_cast<int32_t>(piece);
      in.fs = inRate;
      in.offset = 2;
      in.channels = 1;
      o.pData = out.data();
      EXPECT_EQ(0, Resample(state, &in, &o));
      result.insert(result.end(), out.begin(), out.begin() + o.datalen / 2);
      pos += piece;
    }
    return result;
  }
  std::vector<int16_t> RunWhole(const std::vector<int16_t>& input, int inRate) {
    return Run(input, inRate, {input.size() * 2});
  }
};

// Pieces made of whole samples.
std::vector<size_t> EvenPieces(size_t total, unsigned seed) {
  std::vector<size_t> p = testutil::PiecesRandom(total / 2, seed, 700);
  for (size_t& x : p) x *= 2;
  return p;
}

}  // namespace

TEST(Resampler, EqualRatesCopyBytesAndClearHistory) {
  std::vector<int16_t> tone = codecfix::Tone(8000, 1, 0.05, 440);
  Resampler r(8000, 8000);
  EXPECT_EQ(tone, r.RunWhole(tone, 8000));
  // A following rate change starts from zero history: the first upsampled value is 0.
  Resample_Format up{8000, 16000, 2};
  ASSERT_EQ(0, Resample_setFormat(r.state, &up));
  std::vector<int16_t> one = {1000};
  std::vector<int16_t> out = r.RunWhole(one, 8000);
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(0, out[0]);
}

TEST(Resampler, OutputCountFollowsTheRateRatio) {
  struct Case {
    int in, out, inBytes, outBytes;
  };
  const Case cases[] = {{16000, 8000, 320, 160}, {8000, 16000, 160, 320}, {8000, 8000, 160, 160}, {48000, 16000, 960, 320}};
  for (const Case& c : cases) {
    Resampler r(c.in, c.out);
    std::vector<int16_t> x = codecfix::Tone(c.in, 1, 1.0, 300);
    x.resize(c.inBytes / 2);
    EXPECT_EQ(size_t(c.outBytes / 2), r.RunWhole(x, c.in).size()) << c.in << "->" << c.out;
  }
}

TEST(Resampler, SplittingTheInputChangesNothing) {
  const int rates[][2] = {{16000, 8000}, {8000, 16000}, {44100, 8000}, {8000, 48000}, {8000, 8000}};
  for (const auto& rr : rates) {
    std::vector<int16_t> x = codecfix::Tone(rr[0], 1, 0.3, 700, 12000);
    Resampler whole(rr[0], rr[1]), split(rr[0], rr[1]);
    EXPECT_EQ(whole.RunWhole(x, rr[0]), split.Run(x, rr[0], EvenPieces(x.size() * 2, 5)))
        << rr[0] << "->" << rr[1];
  }
}

TEST(Resampler, ToneKeepsItsLevelAndAliasesAreSuppressed) {
  const double inLevel = codecfix::ToneLevelDb(codecfix::Tone(8000, 1, 1.0, 1000), 8000, 1000);
  // Up: 1 kHz at 8 kHz to 16 kHz; the image at 7 kHz must be gone.
  Resampler up(8000, 16000);
  std::vector<int16_t> hi = up.RunWhole(codecfix::Tone(8000, 1, 1.0, 1000), 8000);
  EXPECT_NEAR(inLevel, codecfix::ToneLevelDb(hi, 16000, 1000, 200), 1.0);
  EXPECT_LT(codecfix::ToneLevelDb(hi, 16000, 7000, 200), inLevel - 30);
  // And back down to 8 kHz.
  Resampler down(16000, 8000);
  std::vector<int16_t> lo = down.RunWhole(hi, 16000);
  EXPECT_NEAR(inLevel, codecfix::ToneLevelDb(lo, 8000, 1000, 200), 1.0);
  // A 5 kHz tone at 16 kHz would fold to 3 kHz at 8 kHz.
  Resampler fold(16000, 8000);
  std::vector<int16_t> folded = fold.RunWhole(codecfix::Tone(16000, 1, 1.0, 5000), 16000);
  EXPECT_LT(codecfix::ToneLevelDb(folded, 8000, 3000, 200), inLevel - 30);
}

TEST(Resampler, HighRatesKeepTheTone) {
  // Output rates above 65535 Hz: the interpolation fraction must not overflow.
  Resampler up(48000, 96000);
  std::vector<int16_t> x = codecfix::Tone(48000, 1, 0.5, 1000);
  const double level = codecfix::ToneLevelDb(x, 48000, 1000);
  std::vector<int16_t> y = up.RunWhole(x, 48000);
  EXPECT_EQ(x.size() * 2, y.size());
  EXPECT_NEAR(level, codecfix::ToneLevelDb(y, 96000, 1000, 500), 1.0);
  Resampler down(96000, 44100);
  std::vector<int16_t> z = down.RunWhole(y, 96000);
  EXPECT_NEAR(level, codecfix::ToneLevelDb(z, 44100, 1000, 500), 1.0);
}

TEST(Resampler, RefusalsWriteNothing) {
  Resampler r(16000, 8000);
  int16_t samples[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    int datalen, offset, channels, fs, answer;
  };
  const Case cases[] = {
      {"stereo", 8, 2, 2, 16000, -4},      {"offset 1", 8, 1, 1, 16000, -3}, {"no data", 0, 2, 1, 16000, -2},
      {"input rate 0", 8, 2, 1, 0, -5},    {"negative input rate", 8, 2, 1, -8000, -5},
  };
  for (const Case& c : cases) {
    AudioBuf in{}, out{};
    int16_t o[8];
    in.pData = samples;
    in.datalen = c.datalen;
    in.offset = c.offset;
    in.channels = c.channels;
    in.fs = c.fs;
    out.pData = o;
    out.datalen = 1234;
    EXPECT_EQ(c.answer, Resample(r.state, &in, &out)) << c.name;
    EXPECT_EQ(1234, out.datalen) << c.name;
  }
  AudioBuf in{}, out{};
  EXPECT_EQ(-1, Resample(nullptr, &in, &out));
  EXPECT_EQ(-1, Resample(r.state, nullptr, &out));
  EXPECT_EQ(-1, Resample_deInit(nullptr));
}

TEST(Resampler, OnlyWholeSamplesAreRead) {
  Resampler r(8000, 8000);
  // Three bytes: one sample; the odd byte is not read (ASan sees a read past a 3-byte buffer).
  std::vector<uint8_t> bytes = {0x34, 0x12, 0x77};
  AudioBuf in{}, out{};
  int16_t o[4] = {0};
  in.pData = bytes.data();
  in.datalen = 3;
  in.offset = 2;
  in.channels = 1;
  in.fs = 8000;
  out.pData = o;
  ASSERT_EQ(0, Resample(r.state, &in, &out));
  EXPECT_EQ(2, out.datalen);
  EXPECT_EQ(0x1234, o[0]);
  // A stride wider than the sample takes the first two bytes of each frame.
  std::vector<uint8_t> wide = {1, 0, 9, 9, 2, 0, 9, 9};
  in.pData = wide.data();
  in.datalen = 8;
  in.offset = 4;
  ASSERT_EQ(0, Resample(r.state, &in, &out));
  EXPECT_EQ(4, out.datalen);
  EXPECT_EQ(1, o[0]);
  EXPECT_EQ(2, o[1]);
}

TEST(Resampler, SetFormatRules) {
  void* s = nullptr;
  ASSERT_EQ(0, Resample_init(&s));
  Resample_Format same{8000, 8000, 2};
  ASSERT_EQ(0, Resample_setFormat(s, &same));
  Resample_Format bad{8000, 16000, 1};
  EXPECT_EQ(-2, Resample_setFormat(s, &bad));
  Resample_Format neg{-1, 16000, 2};
  EXPECT_EQ(-1, Resample_setFormat(s, &neg));
  // The refused formats kept 8000 to 8000: the output is a copy.
  int16_t x[3] = {100, -200, 300}, y[3] = {0};
  AudioBuf in{}, out{};
  in.pData = x;
  in.datalen = 6;
  in.offset = 2;
  in.channels = 1;
  in.fs = 8000;
  out.pData = y;
  ASSERT_EQ(0, Resample(s, &in, &out));
  EXPECT_EQ(0, std::memcmp(x, y, 6));
  EXPECT_EQ(2, out.offset);
  Resample_deInit(s);
}

TEST(Resampler, FilterDesign44100To8000) {
  void* s = nullptr;
  ASSERT_EQ(0, Resample_init(&s));
  Resample_Format f{44100, 8000, 2};
  ASSERT_EQ(0, Resample_setFormat(s, &f));
  // The impulse response gives the taps, newest position first: v[k] is tap 63 - k.
  std::vector<short> v;
  short y = 0;
  ASSERT_EQ(0, Fir_lp_filter(s, 32767, &y));
  v.push_back(y);
  for (int i = 1; i < 64; ++i) {
    ASSERT_EQ(0, Fir_lp_filter(s, 0, &y));
    v.push_back(y);
  }
  EXPECT_EQ(0, v[0]);
  EXPECT_EQ(0, v[63]);
  EXPECT_EQ(v[31], v[32]);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(v[k], v[63 - k]) << k;
  // Main lobe: cut-off 3800 Hz of 44100, peak w / pi of full scale.
  EXPECT_NEAR(32768.0 * 3800.0 / 44100.0 * 2.0, v[31], 600);
  // DC passes with unit gain: a constant comes out at nearly its level.
  for (int i = 0; i < 64; ++i) Fir_lp_filter(s, 10000, &y);
  EXPECT_NEAR(10000, y, 300);
  Resample_deInit(s);
}
