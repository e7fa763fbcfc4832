// G.729 with VAD and DTX over the packaged core, checked against libavcodec's g729 decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AvPeer.h"
#include "CodecFixtures.h"
#include "G729/G729.h"
#include "SuiteRun.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// The buffer length of 160 bytes is one 10 ms frame of 80 samples, which codes to 10 octets at 8
// kbit/s. With dtx set, frames may also come out as 2 octets or none.
codecfix::SuiteSetup G729Setup(AUDIO_CODEC_TYPE type, int dtx = 0) {
  codecfix::SuiteSetup s{type};
  s.bitrate = 8000;
  s.dtx = dtx;
  s.inbufLen = 160;
  return s;
}

// The coder delays the signal, so the lag is found first; a direct comparison would measure the
// shift and not the coding.
double AlignedSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  return codecfix::SnrDb(reference, test, codecfix::BestLag(reference, test, 200), 400);
}

// The frames of a stream coded one 10 ms frame per call: their lengths and their octets.
struct Coded {
  // An unsent frame has a length of 0 here and leaves no trace in the octets, so the octets can
  // only be cut back into frames by walking the lengths.
  std::vector<int> lengths;
  std::vector<uint8_t> octets;
};

Coded EncodeFrames(const std::vector<int16_t>& pcm, int dtx) {
  Coded c;
  Audio_Handle h = nullptr;
  EXPECT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = codecfix::SuiteConfig(G729Setup(Audio_G729_Enc, dtx));
  EXPECT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  // A tail of fewer than 80 samples is dropped.
  for (size_t pos = 0; pos + 80 <= pcm.size(); pos += 80) {
    AudioBuf in{};
    in.pData = const_cast<int16_t*>(pcm.data() + pos);
    in.datalen = 160;
    in.fs = 8000;
    in.channels = 1;
    in.depth = 16;
    in.offset = 2;
    Audio_FrameInfo out{};
    out.pData = cfg.outbuf;
    EXPECT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
    c.lengths.push_back(out.datalen);
    const uint8_t* o = static_cast<const uint8_t*>(out.pData);
    // The octets are copied out at once because the next call writes to the same output buffer.
    c.octets.insert(c.octets.end(), o, o + out.datalen);
  }
  Audio_Codecs_DeInit(&h);
  return c;
}

}  // namespace

TEST(G729, LibavcodecDecodesOurFrames) {
  SKIP_WITHOUT("ffmpeg");
  const std::vector<int16_t> speech = codecfix::ChirpNoise(8000, 2.0);
  ASSERT_FALSE(speech.empty());
  codecfix::SuiteResult ours = codecfix::RunSuite(G729Setup(Audio_G729_Enc), codecfix::ToBytes(speech), 320);
  ASSERT_EQ(0, ours.config);
  // 80 samples become 10 octets, one octet for 8 samples. This holds only with dtx off, when no
  // frame is shortened or left out.
  ASSERT_EQ(speech.size() / 8, ours.out.size());
  // Each call brings 320 bytes, which is two frames, yet the lengths are reported frame by frame.
  for (int len : ours.frameLengths) EXPECT_EQ(10, len);
  std::vector<int16_t> peer = avpeer::Decode("g729", ours.out, 8000, 0, 10);
  ASSERT_EQ(speech.size(), peer.size());
  EXPECT_GT(AlignedSnr(speech, peer), 6);
  // Our decoder and libavcodec's agree on the same frames.
  codecfix::SuiteResult back = codecfix::RunSuite(G729Setup(Audio_G729_Dec), ours.out, 50);
  ASSERT_EQ(0, back.mainFailures);
  EXPECT_GT(AlignedSnr(peer, codecfix::ToSamples(back.out)), 15);
}

TEST(G729, SilencesGiveDescriptionsAndUnsentFramesThatDecodeToComfortNoise) {
  SKIP_WITHOUT("ffmpeg");
  const std::vector<int16_t> speech = codecfix::ChirpNoise(8000, 3.0, true);
  ASSERT_FALSE(speech.empty());
  Coded c = EncodeFrames(speech, 1);
  int counts[11] = {0};
  for (int len : c.lengths) {
    ASSERT_TRUE(len == 0 || len == 2 || len == 10) << len;
    // The check above keeps the index at 0, 2 or 10, inside the 11 counters.
    ++counts[len];
  }
  EXPECT_GT(counts[10], 100);
  EXPECT_GT(counts[2], 0);
  EXPECT_GT(counts[0], 20);

  // Every frame, sent or not, gives 10 ms; speech stays speech.
  void* dec = nullptr;
  ASSERT_EQ(0, g729ab_dec_init(&dec));
  std::vector<int16_t> decoded;
  size_t pos = 0;
  // Unsent frames go to the decoder as well, with a length of 0, and must still fill 80 samples.
  // Skipping them would shorten the output and pull the later speech out of line with the input.
  for (int len : c.lengths) {
    int16_t pcm[80];
    AudioBuf out{};
    out.pData = pcm;
    ASSERT_EQ(0, g729ab_dec(dec, c.octets.data() + pos, len, &out));
    ASSERT_EQ(160, out.datalen);
    decoded.insert(decoded.end(), pcm, pcm + 80);
    pos += len;
  }
  g729ab_dec_deInit(&dec);
  EXPECT_EQ(c.lengths.size() * 80, decoded.size());
  EXPECT_GT(AlignedSnr(speech, decoded), 5);

  // Through the suite a packet may end with a silence description: it is decoded as one and
  // does not shift the frames after it.
  std::vector<uint8_t> oneCall;
  std::vector<size_t> calls;
  // Octets from start to at belong to the packet being built; at moves with each sent frame and
  // start only when a packet closes.
  size_t start = 0, at = 0;
  pos = 0;
  for (int len : c.lengths) {
    // Unsent frames never reach the suite, so its output is shorter than the one decoded above.
    if (len == 0) continue;
    oneCall.insert(oneCall.end(), c.octets.begin() + pos, c.octets.begin() + pos + len);
    pos += len;
    at += len;
    // Lengths 10, 10, 2 close a packet of 22 octets and 10, 10, 10 one of 30. A description is
    // thus always last in its packet, where its 2 octets cannot be taken for the start of a speech
    // frame.
    if (len == 2 || at - start >= 30) {  // a packet ends after a description or three frames
      calls.push_back(at - start);
      start = at;
    }
  }
  if (at > start) calls.push_back(at - start);
  codecfix::SuiteResult grouped = codecfix::RunSuite(G729Setup(Audio_G729_Dec), oneCall, calls);
  codecfix::SuiteResult single = codecfix::RunSuite(G729Setup(Audio_G729_Dec), oneCall, std::vector<size_t>());
  ASSERT_EQ(0, grouped.mainFailures);
  size_t sent = counts[10] + counts[2];
  // A description counts as a full frame here: 2 octets or 10, each gives 160 bytes.
  EXPECT_EQ(sent * 160, grouped.out.size());
  // Frame by frame, sent frames only: the same samples as the grouped calls.
  std::vector<size_t> perFrame;
  for (int len : c.lengths)
    if (len) perFrame.push_back(len);
  codecfix::SuiteResult frames = codecfix::RunSuite(G729Setup(Audio_G729_Dec), oneCall, perFrame);
  EXPECT_TRUE(frames.out == grouped.out);
  // Read in steps of 10 octets, five descriptions in a row would pass for one speech frame and
  // give 160 bytes in place of 800.
  EXPECT_LT(single.out.size(), grouped.out.size()) << "one call of the whole stream reads descriptions as speech";
}

TEST(G729, StatesRunSideBySide) {
  const std::vector<uint8_t> a = codecfix::ToBytes(codecfix::Tone(8000, 1, 0.5, 300, 9000));
  const std::vector<uint8_t> b = codecfix::ToBytes(codecfix::Tone(8000, 1, 0.5, 1100, 5000));
  // Each signal is first coded alone to get the output that the interleaved run has to reproduce.
  codecfix::SuiteResult aloneA = codecfix::RunSuite(G729Setup(Audio_G729_Enc, 1), a, 160);
  codecfix::SuiteResult aloneB = codecfix::RunSuite(G729Setup(Audio_G729_Enc, 1), b, 160);

  Audio_Handle ha = nullptr, hb = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&ha));
  ASSERT_EQ(0, Audio_Codecs_Init(&hb));
  // The copy is made before either handle is configured, so each Audio_Codecs_Config call works on
  // a structure of its own.
  AUDIO_CODEC_Config ca = codecfix::SuiteConfig(G729Setup(Audio_G729_Enc, 1)), cb = ca;
  ASSERT_EQ(0, Audio_Codecs_Config(&ha, &ca));
  ASSERT_EQ(0, Audio_Codecs_Config(&hb, &cb));
  std::vector<uint8_t> outA, outB;
  for (size_t pos = 0; pos + 160 <= a.size(); pos += 160) {
    // The handles take turns frame by frame, so any state shared between them would carry one tone
    // into the coding of the other. The loop bound checks only a, as both tones have the same
    // length.
    for (int k = 0; k < 2; ++k) {
      AudioBuf in{};
      in.pData = const_cast<uint8_t*>((k ? b : a).data() + pos);
      in.datalen = 160;
      in.fs = 8000;
      in.channels = 1;
      in.depth = 16;
      in.offset = 2;
      Audio_FrameInfo out{};
      out.pData = k ? cb.outbuf : ca.outbuf;
      ASSERT_EQ(0, Audio_Codecs_Main(k ? &hb : &ha, &in, &out));
      const uint8_t* o = static_cast<const uint8_t*>(out.pData);
      (k ? outB : outA).insert((k ? outB : outA).end(), o, o + out.datalen);
    }
  }
  Audio_Codecs_DeInit(&ha);
  Audio_Codecs_DeInit(&hb);
  EXPECT_TRUE(outA == aloneA.out);
  EXPECT_TRUE(outB == aloneB.out);
  // If both tones coded alike, the two checks above could not notice a mix-up of the states.
  EXPECT_FALSE(outA == outB);
}

TEST(G729, PackingRoundTripsAndFollowsTheRtpLayout) {
  std::mt19937 rng(5);
  // The speech widths add up to 80 bits, exactly 10 octets. The silence description has 15 bits,
  // so one bit of its 2 octets is spare.
  const int speechWidths[15] = {1, 7, 5, 5, 8, 1, 13, 4, 3, 4, 5, 13, 4, 3, 4};
  const int sidWidths[4] = {1, 5, 4, 5};
  for (int n = 0; n < 200; ++n) {
    G729Params p{};
    p.type = n % 2 ? kG729Speech : kG729Sid;
    for (int i = 0; i < (p.type == kG729Speech ? 15 : 4); ++i)
      p.value[i] = static_cast<uint16_t>(rng() & ((1u << (p.type == kG729Speech ? speechWidths : sidWidths)[i]) - 1));
    uint8_t octets[10];
    const int len = G729_Pack(p, octets);
    ASSERT_EQ(p.type == kG729Speech ? 10 : 2, len);
    G729Params back{};
    ASSERT_TRUE(G729_Unpack(octets, len, &back));
    // The comparison covers the whole structure, so both sides start zeroed and the values that a
    // silence description does not use must still be zero after unpacking.
    EXPECT_EQ(0, std::memcmp(&p, &back, sizeof(p)));
  }
  struct Field {
    int type, index;
    uint16_t value;
    int octet;
    uint8_t bits;
  };
  // A field's place follows from the widths before it: P0 comes after 1 + 7 + 5 + 5 + 8 = 26 bits,
  // which is the third bit from the top of octet 3, or 0x20. Only fields that lie within one octet
  // can be listed, because every other octet is expected to be zero.
  const Field fields[] = {
      {kG729Speech, 0, 1, 0, 0x80},     // L0 on top of octet 0
      {kG729Speech, 5, 1, 3, 0x20},     // P0 in octet 3 bit 5
      {kG729Speech, 7, 0xF, 5, 0xF0},   // S1 in octet 5 bits 7-4
      {kG729Speech, 14, 0xF, 9, 0x0F},  // GB2 ends octet 9
      {kG729Sid, 3, 31, 1, 0x3E},       // energy in octet 1 bits 5-1, bit 0 zero
  };
  for (const Field& f : fields) {
    G729Params p{};
    p.type = f.type;
    p.value[f.index] = f.value;
    uint8_t octets[10] = {0};
    const int len = G729_Pack(p, octets);
    for (int i = 0; i < len; ++i) EXPECT_EQ(i == f.octet ? f.bits : 0, octets[i]) << "field " << f.index << " octet " << i;
  }
  uint8_t odd[3] = {0};
  G729Params p{};
  // Only lengths of 2 and 10 octets are unpacked in this test; 3 is neither.
  EXPECT_FALSE(G729_Unpack(odd, 3, &p));
}

TEST(G729, RefusesBadFramesAndFormats) {
  void* enc = nullptr;
  ASSERT_EQ(0, g729ab_enc_init(&enc));
  int vad = 2;
  // The same encoder goes on to code frames below, so a refused setting must leave it usable.
  EXPECT_EQ(-7, g729ab_enc_setFormat(enc, &vad));
  std::vector<int16_t> pcm(160);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(6000 * std::sin(i * 0.3));
  struct Case {
    const char* name;
    int fs, channels, depth, offset, datalen, answer;
  };
  // The offset is the distance in bytes from one sample to the next: with 4, the 80 samples of a
  // frame span 320 bytes, all of the 160-sample buffer. The accepted cases come last and so also
  // show that earlier refusals did no harm to the encoder.
  const Case cases[] = {
      {"16 kHz", 16000, 1, 16, 2, 160, -4}, {"stereo", 8000, 2, 16, 2, 160, -4}, {"short frame", 8000, 1, 16, 2, 100, -3},
      {"8-bit", 8000, 1, 8, 2, 160, -6},    {"offset 0", 8000, 1, 16, 0, 160, 0},  {"offset 4", 8000, 1, 16, 4, 320, 0},
  };
  for (const Case& c : cases) {
    AudioBuf in{};
    in.pData = pcm.data();
    in.fs = c.fs;
    in.channels = c.channels;
    in.depth = c.depth;
    in.offset = c.offset;
    in.datalen = c.datalen;
    unsigned char out[10];
    int n = -1;
    EXPECT_EQ(c.answer, g729ab_enc(enc, &in, out, &n)) << c.name;
    if (c.offset == 0) {
      // An offset of 0 is taken as packed 16-bit samples, and the encoder writes the 2 back into
      // the caller's structure.
      EXPECT_EQ(2, in.offset);
    }
  }
  EXPECT_EQ(-2, g729ab_enc(enc, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, g729ab_enc_deInit(&enc));
  // A second release through the same variable must be answered with an error and not free the
  // state again.
  EXPECT_EQ(-2, g729ab_enc_deInit(&enc));

  void* dec = nullptr;
  ASSERT_EQ(0, g729ab_dec_init(&dec));
  unsigned char frame[10] = {0};
  int16_t samples[80];
  AudioBuf out{};
  out.pData = samples;
  // The decoder takes 0, 2 or 10 octets in a call; unlike the suite, it does not gather or split
  // frames.
  EXPECT_EQ(-3, g729ab_dec(dec, frame, 5, &out));
  EXPECT_EQ(0, g729ab_dec(dec, frame, 10, &out));
  EXPECT_EQ(160, out.datalen);
  out.pData = nullptr;
  EXPECT_EQ(-2, g729ab_dec(dec, frame, 10, &out));
  EXPECT_EQ(0, g729ab_dec_deInit(&dec));
}
