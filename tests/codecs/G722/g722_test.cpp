// G.722 in its three modes, checked against libavcodec's adpcm_g722.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AvPeer.h"
#include "CodecFixtures.h"
#include "G722/G722.h"
#include "SuiteRun.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// `bits` and `droppedBits` describe the same split of an octet and must agree: 7 carried bits
// leave the lowest one, mask 0x01. The SNR floor falls with the bitrate because fewer bits carry
// the signal.
struct ModeCase {
  int bitrate;
  int bits;  // code word bits per octet that carry audio
  uint8_t droppedBits;
  double floorDb;
};

const ModeCase kModes[] = {{64000, 8, 0x00, 20}, {56000, 7, 0x01, 18}, {48000, 6, 0x03, 14}};

// Built on first use and then shared, so the tests here compare against the same samples.
const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> pcm = codecfix::ChirpNoise(16000, 2.0);
  return pcm;
}

// Finds the lag between the signals first; otherwise the delay of the codec would count as noise
// and sink the ratio.
double AlignedSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  return codecfix::SnrDb(reference, test, codecfix::BestLag(reference, test, 200), 800);
}

codecfix::SuiteSetup Setup16k(AUDIO_CODEC_TYPE type, int bitrate) {
  codecfix::SuiteSetup s{type};
  s.rate = 16000;
  s.bitrate = bitrate;
  return s;
}

}  // namespace

TEST(G722, LibavcodecDecodesOurOutputInEveryMode) {
  SKIP_WITHOUT("ffmpeg");
  ASSERT_FALSE(Speech().empty());
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.bitrate);
    // 640 bytes are 320 samples, one whole frame of 160 octets, so nothing is left staged after
    // the last call.
    codecfix::SuiteResult ours = codecfix::RunSuite(Setup16k(Audio_G722_Enc, m.bitrate), codecfix::ToBytes(Speech()), 640);
    ASSERT_EQ(0, ours.config);
    ASSERT_EQ(Speech().size() / 2, ours.out.size());
    // Collects the forbidden bits of all octets with OR, so a single stray bit anywhere leaves it
    // nonzero.
    int carried = 0;
    for (uint8_t o : ours.out) carried |= o & m.droppedBits;
    EXPECT_EQ(0, carried) << "bits the mode does not carry are set";
    std::vector<int16_t> decoded = avpeer::Decode("g722", ours.out, 16000, m.bits, 160);
    ASSERT_EQ(Speech().size(), decoded.size());
    EXPECT_GT(AlignedSnr(Speech(), decoded), m.floorDb);
  }
}

TEST(G722, DecodesLibavcodecOutputInEveryMode) {
  SKIP_WITHOUT("ffmpeg");
  ASSERT_FALSE(Speech().empty());
  // Coded once at the full rate; the three modes below all read this same stream.
  std::vector<uint8_t> coded = avpeer::Encode("g722", Speech(), 16000, 64000);
  ASSERT_EQ(Speech().size() / 2, coded.size());
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.bitrate);
    // A 48 or 56 kbit/s receiver of a 64 kbit/s stream drops the low bits itself.
    codecfix::SuiteResult ours = codecfix::RunSuite(Setup16k(Audio_G722_Dec, m.bitrate), coded, 333);
    ASSERT_EQ(0, ours.config);
    ASSERT_EQ(0, ours.mainFailures);
    std::vector<int16_t> decoded = codecfix::ToSamples(ours.out);
    // The division comes first on purpose: only whole frames of 160 octets come out, 320 samples
    // each. Pieces of 333 octets hold two frames and 13 octets over, so the decoder must carry a
    // remainder from call to call.
    EXPECT_EQ(coded.size() / 160 * 320, decoded.size());
    EXPECT_GT(AlignedSnr(Speech(), decoded), m.floorDb);
    // libavcodec reading the same stream in the same mode gives nearly the same samples.
    std::vector<int16_t> peer = avpeer::Decode("g722", coded, 16000, m.bits, 160);
    EXPECT_GT(AlignedSnr(peer, decoded), 30);
  }
}

TEST(G722, StagesPartialFramesAndRefusesBadInput) {
  void* enc = nullptr;
  ASSERT_EQ(0, G722_Enc_Init(&enc));
  int mode = 4;
  // A refused mode must not spoil the handle, since the next call sets mode 1 on the same one.
  EXPECT_EQ(-3, G722_Enc_SetFormat(&mode, &enc));
  mode = 1;
  ASSERT_EQ(0, G722_Enc_SetFormat(&mode, &enc));
  std::vector<uint8_t> pcm = codecfix::ToBytes(codecfix::Tone(16000, 1, 0.1, 700));
  unsigned char out[800];
  AudioBuf in{};
  in.pData = pcm.data();
  in.fs = 16000;
  in.channels = 1;
  in.offset = 2;
  struct Step {
    int datalen, fs, channels, offset;
    int answer, octets;
  };
  // The order matters because the encoder keeps state between steps: 600 bytes are short of a
  // 640-byte frame and give nothing, then 40 more complete it and give 160 octets. The refused
  // steps come last, when no input is staged. Each step reads from the start of `pcm`, since only
  // the counts are checked.
  const Step steps[] = {
      {640, 16000, 1, 2, 0, 160}, {600, 16000, 1, 2, 0, 0}, {40, 16000, 1, 2, 0, 160},
      {640, 8000, 1, 2, -8, 0},   {640, 16000, 2, 2, -4, 0}, {321, 16000, 1, 2, -7, 0}, {640, 16000, 1, 0, -6, 0},
  };
  for (const Step& s : steps) {
    in.datalen = s.datalen;
    in.fs = s.fs;
    in.channels = s.channels;
    in.offset = s.offset;
    int n = -1;
    EXPECT_EQ(s.answer, G722_Encode(enc, &in, out, &n)) << s.datalen << " bytes at " << s.fs;
    // The octet count is compared only for accepted input; nothing is asked of it after a refusal.
    if (s.answer == 0) {
      EXPECT_EQ(s.octets, n) << s.datalen << " bytes";
    }
  }
  EXPECT_EQ(0, G722_Enc_DeInit(&enc));

  void* dec = nullptr;
  ASSERT_EQ(0, G722_Dec_Init(&dec));
  ASSERT_EQ(0, G722_Dec_SetFormat(&mode, &dec));
  std::vector<int16_t> samples(640);
  AudioBuf o{};
  o.pData = samples.data();
  // Decodes the last frame the encoder left in `out`. 100 octets are too few for a frame, so the
  // length is 0. The next 160 make 260, which gives one frame of 640 bytes and keeps 100 octets.
  // An empty call is refused even with those staged.
  EXPECT_EQ(0, G722_Decode(dec, out, 100, &o));
  EXPECT_EQ(0, o.datalen);
  EXPECT_EQ(0, G722_Decode(dec, out, 160, &o));
  EXPECT_EQ(640, o.datalen);
  EXPECT_EQ(-7, G722_Decode(dec, out, 0, &o));
  EXPECT_EQ(0, G722_Dec_DeInit(&dec));

  // Through the suite: no guessed mode for a decoder, no rate of 0 for an encoder.
  struct Cfg {
    const char* name;
    AUDIO_CODEC_TYPE type;
    int bitrate, rate, answer;
  };
  // An unsupported bitrate is treated differently by direction: the decoder refuses 32 kbit/s,
  // while the encoder replaces it with 48 kbit/s.
  const Cfg cfgs[] = {
      {"decoder at 0 bit/s", Audio_G722_Dec, 0, 16000, AUDIO_CODEC_CONFIG_ERROR},
      {"decoder at 32 kbit/s", Audio_G722_Dec, 32000, 16000, AUDIO_CODEC_CONFIG_ERROR},
      {"decoder at 56 kbit/s", Audio_G722_Dec, 56000, 16000, 0},
      {"encoder at 0 bit/s", Audio_G722_Enc, 0, 16000, AUDIO_CODEC_SETCONF_ERROR},
      {"encoder at 32 kbit/s takes 48 kbit/s", Audio_G722_Enc, 32000, 16000, 0},
      {"encoder at 8 kHz asks for resampling", Audio_G722_Enc, 64000, 8000, AUDIO_CODEC_RESAMPLE},
  };
  for (const Cfg& c : cfgs) {
    codecfix::SuiteSetup s = Setup16k(c.type, c.bitrate);
    s.rate = c.rate;
    // The empty input leaves only the answer of the configuration to look at.
    EXPECT_EQ(c.answer, codecfix::RunSuite(s, {}, 1).config) << c.name;
  }
  // The replaced 32 kbit/s is mode 3: the two low bits of every octet stay clear.
  codecfix::SuiteResult low = codecfix::RunSuite(Setup16k(Audio_G722_Enc, 32000), pcm, 640);
  ASSERT_FALSE(low.out.empty());
  int carried = 0;
  for (uint8_t b : low.out) carried |= b & 3;
  EXPECT_EQ(0, carried);
}

// 2.5 s in one call is 125 frames: the frame list takes 100, the rest comes with the next call.
TEST(G722, OneCallDescribesAtMost100FramesAndKeepsTheRest) {
  std::vector<uint8_t> pcm = codecfix::ToBytes(codecfix::Tone(16000, 1, 2.5, 500));
  // One frame per call never reaches the limit, so this run is the reference: 40000 samples give
  // 125 frames of 160 octets.
  codecfix::SuiteResult steady = codecfix::RunSuite(Setup16k(Audio_G722_Enc, 64000), pcm, 640);
  ASSERT_EQ(125u * 160, steady.out.size());

  // Held frames come out only when another call is made, so one frame of silence follows. The
  // second call then gives the 25 held frames and its own, 126 in all.
  std::vector<uint8_t> tail(640, 0);
  std::vector<uint8_t> twoCalls = pcm;
  twoCalls.insert(twoCalls.end(), tail.begin(), tail.end());
  codecfix::SuiteResult burst = codecfix::RunSuite(Setup16k(Audio_G722_Enc, 64000), twoCalls, {pcm.size(), tail.size()});
  ASSERT_EQ(0, burst.mainFailures);
  ASSERT_EQ(126u, burst.frameLengths.size());
  for (int len : burst.frameLengths) EXPECT_EQ(160, len);
  // Compares only the length of `steady`, as `burst` ends with the extra frame of silence.
  EXPECT_TRUE(std::equal(steady.out.begin(), steady.out.end(), burst.out.begin()));

  std::vector<uint8_t> coded(steady.out.begin(), steady.out.end());
  // Here no second call follows, so of the 125 frames in the input only the first 100 come out.
  codecfix::SuiteResult decoded = codecfix::RunSuite(Setup16k(Audio_G722_Dec, 64000), coded, {coded.size()});
  EXPECT_EQ(100u * 640, decoded.out.size());
  EXPECT_EQ(100u, decoded.frameLengths.size());
  for (int len : decoded.frameLengths) EXPECT_EQ(640, len);
}
