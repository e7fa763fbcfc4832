// G.722.1 frame forms and refusals. No transform core is built in, so the configurations are
// refused as not supported; the staging, the packed and G.192 forms and the byte swap are
// checked with a stand-in core that only moves bits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "CodecFixtures.h"
#include "G7221/G7221.h"
#include "SuiteRun.h"

using namespace Kavro::AudioCodecs;

namespace {

struct StubState {
  int words;
  int samples;
  bool lastBad;
};

// Encodes each frame into words that mix its samples; decodes words back into samples that
// depend on every word. Enough to tell frames and forms apart.
const G7221Core kStub = {
    [](int rate, int bitRate, bool) -> void* { return new StubState{bitRate / 50 / 16, rate / 50, false}; },
    [](void* c, const int16_t* samples, uint16_t* words) {
      const StubState* s = static_cast<StubState*>(c);
      for (int w = 0; w < s->words; ++w) words[w] = static_cast<uint16_t>(samples[w] * 31 + samples[s->samples - 1 - w] + w);
    },
    [](void* c, const uint16_t* words, bool bad, int16_t* samples) {
      StubState* s = static_cast<StubState*>(c);
      s->lastBad = bad;
      for (int i = 0; i < s->samples; ++i) samples[i] = static_cast<int16_t>(bad ? 0 : words[i % s->words] ^ i);
    },
    [](void* c) { delete static_cast<StubState*>(c); }};

class WithStub : public ::testing::Test {
 protected:
  void SetUp() override { G7221UseCore(&kStub); }
  void TearDown() override { G7221UseCore(nullptr); }
};

using Bytes = std::vector<uint8_t>;

Bytes Encode(const std::vector<int16_t>& pcm, int rate, int bitRate, int format) {
  void* enc = nullptr;
  EXPECT_EQ(0, G7221_Enc_Init(&enc));
  const G7221EncParams p = {bitRate, rate == 16000 ? 7000 : 14000, format, rate};
  EXPECT_EQ(0, G7221_Enc_SetFormat(&p, &enc));
  Bytes out(pcm.size() * 4 + 4096);
  AudioBuf in{};
  in.pData = const_cast<int16_t*>(pcm.data());
  in.datalen = static_cast<int32_t>(pcm.size() * 2);
  in.fs = rate;
  in.offset = 2;
  int len = 0;
  EXPECT_EQ(0, G7221_Encode(enc, &in, out.data(), &len));
  out.resize(static_cast<size_t>(len));
  G7221_Enc_DeInit(&enc);
  return out;
}

Bytes Decode(Bytes coded, int bitRate, int bandwidth, int format, size_t piece) {
  void* dec = nullptr;
  EXPECT_EQ(0, G7221_Dec_Init(&dec));
  const G7221DecParams p = {bitRate, bandwidth, format};
  EXPECT_EQ(0, G7221_Dec_SetFormat(&p, &dec));
  Bytes pcm;
  Bytes room(1280 * 8);
  for (size_t pos = 0; pos < coded.size(); pos += piece) {
    AudioBuf out{};
    out.pData = room.data();
    out.buflen = static_cast<int32_t>(room.size());
    EXPECT_EQ(0, G7221_Decode(dec, coded.data() + pos, static_cast<int>(std::min(piece, coded.size() - pos)), &out));
    pcm.insert(pcm.end(), room.begin(), room.begin() + out.datalen);
  }
  G7221_Dec_DeInit(&dec);
  return pcm;
}

// The forms as the frame layout tells them, built here from native packed words.
std::vector<uint16_t> Words(const Bytes& b, bool swapped) {
  std::vector<uint16_t> w(b.size() / 2);
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = swapped ? static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]) : static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return w;
}

Bytes Store(const std::vector<uint16_t>& w, bool swapped) {
  Bytes b;
  for (uint16_t v : w) {
    b.push_back(static_cast<uint8_t>(swapped ? v >> 8 : v));
    b.push_back(static_cast<uint8_t>(swapped ? v : v >> 8));
  }
  return b;
}

std::vector<uint16_t> ToG192(const std::vector<uint16_t>& packed, int bits) {
  std::vector<uint16_t> out;
  for (size_t f = 0; f < packed.size() / (bits / 16); ++f) {
    out.push_back(0x6B21);
    out.push_back(static_cast<uint16_t>(bits));
    for (int b = 0; b < bits; ++b) out.push_back((packed[f * (bits / 16) + b / 16] >> (15 - b % 16)) & 1 ? 0x0081 : 0x007F);
  }
  return out;
}

}  // namespace

TEST_F(WithStub, FormsInterconvertAndDecodeAlike) {
  struct Config {
    int rate, bitRate;
  };
  for (const Config c : {Config{16000, 24000}, Config{16000, 32000}, Config{32000, 48000}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bitRate) + " bit/s");
    const int bits = c.bitRate / 50;
    const std::vector<int16_t> pcm = codecfix::Tone(c.rate, 1, 0.1, 440.0);
    const Bytes packed = Encode(pcm, c.rate, c.bitRate, 0x00);
    ASSERT_EQ(packed.size(), pcm.size() / (c.rate / 50) * (bits / 8));
    const std::vector<uint16_t> words = Words(packed, false);
    const Bytes expected[4] = {packed, Store(words, true), Store(ToG192(words, bits), false),
                               Store(ToG192(words, bits), true)};
    const int formats[4] = {0x00, 0x10, 0x01, 0x11};
    const Bytes reference = Decode(packed, c.bitRate, c.rate == 16000 ? 7000 : 14000, 0x00, packed.size());
    ASSERT_EQ(reference.size(), pcm.size() * 2);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(formats[i]);
      EXPECT_TRUE(Encode(pcm, c.rate, c.bitRate, formats[i]) == expected[i]);
      // Decoding takes each form, whole or in pieces of whole words, to the same PCM.
      for (size_t piece : {expected[i].size(), size_t(2), size_t(642)})
        EXPECT_TRUE(Decode(expected[i], c.bitRate, c.rate == 16000 ? 7000 : 14000, formats[i], piece) == reference)
            << piece;
    }
  }
  // The first bytes of the forms: the G.192 frame begins with its sync and length words.
  const Bytes g192 = Encode(codecfix::Tone(16000, 1, 0.02, 440.0), 16000, 24000, 0x01);
  ASSERT_EQ(g192.size(), 964u);
  EXPECT_EQ(g192[0] | g192[1] << 8, 0x6B21);
  EXPECT_EQ(g192[2] | g192[3] << 8, 480);
}

TEST_F(WithStub, StagingAndBadFrames) {
  // 100 samples, then 220: one frame, on the second call only.
  void* enc = nullptr;
  ASSERT_EQ(0, G7221_Enc_Init(&enc));
  const G7221EncParams p = {24000, 7000, 0, 16000};
  ASSERT_EQ(0, G7221_Enc_SetFormat(&p, &enc));
  std::vector<int16_t> pcm = codecfix::Tone(16000, 1, 0.02, 440.0);
  Bytes out(256);
  AudioBuf in{};
  in.pData = pcm.data();
  in.datalen = 200;
  in.fs = 16000;
  in.offset = 2;
  int len = -1;
  EXPECT_EQ(0, G7221_Encode(enc, &in, out.data(), &len));
  EXPECT_EQ(len, 0);
  in.pData = pcm.data() + 100;
  in.datalen = 440;
  EXPECT_EQ(0, G7221_Encode(enc, &in, out.data(), &len));
  EXPECT_EQ(len, 60);
  in.datalen = 3;
  EXPECT_EQ(-7, G7221_Encode(enc, &in, out.data(), &len));
  in.datalen = 440;
  in.fs = 8000;
  EXPECT_EQ(-8, G7221_Encode(enc, &in, out.data(), &len));
  G7221_Enc_DeInit(&enc);

  // A G.192 frame without its sync word goes to the core as a bad frame (the stand-in then
  // gives silence).
  Bytes frame(964, 0x81);
  const Bytes pcmOut = Decode(frame, 24000, 7000, 0x01, frame.size());
  EXPECT_EQ(pcmOut, Bytes(640, 0));
  // With swap the caller's input words are exchanged in place.
  Bytes swapped = {0x12, 0x34, 0x56};
  void* dec = nullptr;
  ASSERT_EQ(0, G7221_Dec_Init(&dec));
  const G7221DecParams dp = {24000, 7000, 0x10};
  ASSERT_EQ(0, G7221_Dec_SetFormat(&dp, &dec));
  Bytes room(640);
  AudioBuf o{};
  o.pData = room.data();
  EXPECT_EQ(0, G7221_Decode(dec, swapped.data(), 3, &o));
  EXPECT_EQ(swapped, (Bytes{0x34, 0x12, 0x56}));
  // A stated room that cannot take the frames the input completes.
  Bytes two(120, 0);
  o.buflen = 639;
  EXPECT_EQ(kG7221RoomError, G7221_Decode(dec, two.data(), 120, &o));
  G7221_Dec_DeInit(&dec);
}

TEST(G7221, WhatIsLeftOutIsRefused) {
  // Through the suite: neither direction has a core, at either rate.
  struct SuiteCase {
    AUDIO_CODEC_TYPE type;
    int rate, bitrate;
  };
  for (const SuiteCase c : {SuiteCase{Audio_G7221_Enc, 16000, 32000}, SuiteCase{Audio_G7221_Enc, 32000, 48000},
                            SuiteCase{Audio_G7221_Dec, 16000, 32000}, SuiteCase{Audio_G7221_Dec, 32000, 48000}}) {
    codecfix::SuiteSetup s{c.type};
    s.rate = c.rate;
    s.bitrate = c.bitrate;
    EXPECT_EQ(AUDIO_CODEC_TYPE_ERROR, codecfix::RunSuite(s, Bytes(), std::vector<size_t>{}).config) << c.type;
  }
  // The entry layer checks each configuration, and answers a valid one as not supported.
  struct EncCase {
    G7221EncParams p;
    int answer;
  };
  const EncCase enc[] = {{{24000, 7000, 0x00, 16000}, kG7221NotSupported}, {{48000, 14000, 0x11, 32000}, kG7221NotSupported},
                         {{24000, 7000, 0x02, 16000}, -3},                 {{24000, 7000, 0x20, 16000}, -9},
                         {{24000, 7000, 0x00, 8000}, -8},                  {{24000, 14000, 0x00, 16000}, -5},
                         {{48000, 7000, 0x00, 16000}, -4},                 {{16000, 14000, 0x00, 32000}, -4}};
  void* e = nullptr;
  ASSERT_EQ(0, G7221_Enc_Init(&e));
  for (const EncCase& c : enc) EXPECT_EQ(c.answer, G7221_Enc_SetFormat(&c.p, &e)) << c.p.bitRate << " " << c.p.format;
  G7221_Enc_DeInit(&e);
  struct DecCase {
    G7221DecParams p;
    int answer;
  };
  const DecCase dec[] = {{{32000, 7000, 0x00}, kG7221NotSupported}, {{48000, 14000, 0x01}, kG7221NotSupported},
                         {{32000, 8000, 0x00}, -5},                 {{48000, 7000, 0x00}, -4},
                         {{32000, 7000, 0x03}, -3},                 {{32000, 7000, 0x30}, -8}};
  void* d = nullptr;
  ASSERT_EQ(0, G7221_Dec_Init(&d));
  for (const DecCase& c : dec) EXPECT_EQ(c.answer, G7221_Dec_SetFormat(&c.p, &d)) << c.p.bitRate << " " << c.p.format;
  G7221_Dec_DeInit(&d);
}
