// G.723.1 through the suite and the exported decoder, against ffmpeg's encoder and libavcodec's
// decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "AvPeer.h"
#include "CodecFixtures.h"
#include "G7231/G7231.h"
#include "SuiteRun.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// An empty result means that ffmpeg failed, and callers must check for it. At 6.3 kbit/s a frame
// takes 24 octets and holds 240 samples, 30 ms at 8 kHz.
std::vector<uint8_t> FfmpegG7231(double seconds) {
  const std::string path = testutil::TempPath(".tco");
  if (!testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000 -t " + std::to_string(seconds) +
                        " -ac 1 -c:a g723_1 -b:a 6300 -f g723_1 " + path))
    return {};
  return testutil::ReadFile(path);
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& b) { return codecfix::ToSamples(b); }

// The input buffer length of 480 bytes is one frame of 240 16-bit samples. The decoder tests pass
// 0 as the bit rate, since each frame states its own size in its first octet.
codecfix::SuiteSetup G7231Setup(AUDIO_CODEC_TYPE type, int bitrate) {
  codecfix::SuiteSetup s{type};
  s.bitrate = bitrate;
  s.inbufLen = 480;
  return s;
}

}  // namespace

TEST(G7231, FfmpegStreamDecodesThroughOurs) {
  SKIP_WITHOUT("ffmpeg");
  const std::vector<uint8_t> coded = FfmpegG7231(1.2);
  ASSERT_EQ(coded.size() % 24, 0u);
  // The size check above also passes for an empty stream, so this one catches a failed ffmpeg run.
  // 1.2 s is 9600 samples, which makes 40 frames or 960 octets.
  ASSERT_GE(coded.size(), 24u * 40);
  const std::vector<int16_t> reference = avpeer::Decode("g723_1", coded, 8000, 0, 24);
  ASSERT_FALSE(reference.empty());
  // Cut at odd places: frames complete across calls.
  const codecfix::SuiteResult r = codecfix::RunSuite(G7231Setup(Audio_G7231_Dec, 0), coded, {7, 30, 1, 100, 23, 41});
  ASSERT_EQ(r.config, 0);
  EXPECT_EQ(r.mainFailures, 0);
  const std::vector<int16_t> ours = Samples(r.out);
  EXPECT_EQ(ours.size(), coded.size() / 24 * 240);
  // With a lag of 0 the two decoders have to line up sample for sample; a frame lost or delayed at
  // one of the cuts would ruin the ratio.
  EXPECT_GT(codecfix::SnrDb(reference, ours, 0, 0), 40.0);
}

TEST(G7231, OurFramesDecodeInLibavcodec) {
  const std::vector<int16_t> tone = codecfix::Tone(8000, 1, 1.2, 440.0);
  const codecfix::SuiteResult r =
      codecfix::RunSuite(G7231Setup(Audio_G7231_Enc, 6300), codecfix::ToBytes(tone), {100, 960, 2, 4000});
  ASSERT_EQ(r.config, 0);
  EXPECT_EQ(r.mainFailures, 0);
  // 9600 samples give 40 frames and 960 octets, although the call sizes of 100, 960, 2 and 4000
  // bytes do not fall on frame bounds: samples left over from one call must be kept for the next.
  ASSERT_EQ(r.out.size(), tone.size() / 240 * 24);
  for (int len : r.frameLengths) EXPECT_EQ(len, 24);
  // The low two bits of the first octet tell the kind of frame: 0 is the 24-octet frame at 6.3
  // kbit/s, 2 a silence description of 4 octets and 3 a single octet for a frame not sent.
  for (size_t i = 0; i < r.out.size(); i += 24) EXPECT_EQ(r.out[i] & 3, 0) << "6.3 kbit/s frame";
  const std::vector<int16_t> decoded = avpeer::Decode("g723_1", r.out, 8000, 0, 24);
  EXPECT_EQ(decoded.size(), r.out.size() / 24 * 240);
  EXPECT_GT(codecfix::ToneSnrDb(decoded, 8000, 440.0), 10.0);
}

TEST(G7231, MixedFrameSizesAreCut) {
  SKIP_WITHOUT("ffmpeg");
  const std::vector<uint8_t> coded = FfmpegG7231(0.3);
  ASSERT_GE(coded.size(), 48u);
  // A speech frame, a silence description, a frame not sent, a speech frame.
  std::vector<uint8_t> stream(coded.begin(), coded.begin() + 24);
  // The first octet is 0x46, whose low two bits are 2, so the decoder must take 4 octets here and
  // find the next frame right after them.
  const uint8_t sid[4] = {0x02 | 0x44, 0x12, 0x34, 0x05};
  stream.insert(stream.end(), sid, sid + 4);
  stream.push_back(0x03);
  stream.insert(stream.end(), coded.begin() + 24, coded.begin() + 48);
  std::vector<uint8_t> whole;
  // The first pass hands over all 53 octets (24 + 4 + 1 + 24) in one call and sets the reference;
  // the second feeds single octets, so frames have to be gathered over many calls.
  for (size_t piece : {stream.size(), size_t(1)}) {
    void* dec = nullptr;
    ASSERT_EQ(0, g723dec_init(&dec));
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> room(4 * 480);
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
      AudioBuf out{};
      out.pData = room.data();
      out.buflen = static_cast<int32_t>(room.size());
      ASSERT_EQ(0, g723dec(dec, stream.data() + pos, static_cast<int>(std::min(piece, stream.size() - pos)), &out));
      // A call that completes no frame must report a datalen of 0, or bytes left in the room from
      // earlier calls would be added again.
      pcm.insert(pcm.end(), room.begin(), room.begin() + out.datalen);
    }
    EXPECT_EQ(0, g723dec_deInit(&dec));
    EXPECT_EQ(dec, nullptr);
    // Each of the four frames gives 480 bytes whatever its coded size, so both passes end at 1920
    // bytes.
    EXPECT_EQ(pcm.size(), 4u * 480) << "piece " << piece;
    if (whole.empty()) whole = pcm;
    EXPECT_TRUE(pcm == whole) << "piece " << piece;
  }
  // The first frame is libavcodec's own decode of it.
  const std::vector<int16_t> first = avpeer::Decode("g723_1", std::vector<uint8_t>(coded.begin(), coded.begin() + 24), 8000, 0, 24);
  ASSERT_EQ(first.size(), 240u);
  // Only the 240 samples of the first frame are compared; the 720 that follow in our output are
  // not looked at.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), Samples(whole).begin()));
}

TEST(G7231, RefusalsAndRoom) {
  struct Case {
    const char* what;
    AUDIO_CODEC_TYPE type;
    int bitrate;
    int config;
  };
  // 5300 has no encoder core here; 0 is neither rate; 6400 becomes 5300.
  const Case cases[] = {{"6.3k", Audio_G7231_Enc, 6300, 0},
                        {"5.3k", Audio_G7231_Enc, 5300, AUDIO_CODEC_SETCONF_ERROR},
                        {"6400", Audio_G7231_Enc, 6400, AUDIO_CODEC_SETCONF_ERROR},
                        {"0", Audio_G7231_Enc, 0, AUDIO_CODEC_SETCONF_ERROR},
                        {"decoder", Audio_G7231_Dec, 0, 0}};
  for (const Case& c : cases) {
    const codecfix::SuiteResult r = codecfix::RunSuite(G7231Setup(c.type, c.bitrate), std::vector<uint8_t>(), std::vector<size_t>{});
    EXPECT_EQ(r.config, c.config) << c.what;
  }
  void* enc = nullptr;
  ASSERT_EQ(0, g723enc_init(&enc));
  EXPECT_EQ(-4, g723enc_setMode(enc, 1));
  EXPECT_EQ(-4, g723enc_setMode(enc, 2));
  EXPECT_EQ(0, g723enc_setMode(enc, 0));
  g723enc_deInit(&enc);

  // A stated room the frames do not fit is refused before anything is written.
  void* dec = nullptr;
  ASSERT_EQ(0, g723dec_init(&dec));
  // Each octet is a whole untransmitted frame that decodes to 480 bytes, so three need 1440 bytes
  // and the room has 960.
  uint8_t frames[3] = {0x03, 0x03, 0x03};
  std::vector<uint8_t> room(480 * 2);
  AudioBuf out{};
  out.pData = room.data();
  out.buflen = static_cast<int32_t>(room.size());
  EXPECT_EQ(G723_DEC_ROOM_ERROR, g723dec(dec, frames, 3, &out));
  // Two frames fill the room exactly. This also shows that the refused call kept none of its
  // octets, since any frame held back would overflow the room now.
  EXPECT_EQ(0, g723dec(dec, frames, 2, &out));
  EXPECT_EQ(out.datalen, 960);
  EXPECT_EQ(-3, g723dec(dec, frames, 0, &out));
  EXPECT_EQ(-2, g723dec(nullptr, frames, 1, &out));
  EXPECT_EQ(0, g723dec_reset(dec));
  g723dec_deInit(&dec);
  EXPECT_STREQ(g723Dec_GetVersion(), "317823");
}

TEST(G7231, SuiteDecoderGrowsForShortFrames) {
  // 100 untransmitted frames of one octet: 48000 bytes of PCM, far beyond the size rule's 480.
  const std::vector<uint8_t> stream(100, 0x03);
  codecfix::SuiteSetup s = G7231Setup(Audio_G7231_Dec, 0);
  s.inbufLen = 100;
  // The empty list of sizes makes the suite take the whole stream in one call, so all 48000 bytes
  // are asked for at once.
  const codecfix::SuiteResult r = codecfix::RunSuite(s, stream, std::vector<size_t>{});
  ASSERT_EQ(r.config, 0);
  EXPECT_EQ(r.mainFailures, 0);
  EXPECT_EQ(r.out.size(), 100u * 480);
}

TEST(G7231, DamagedStreamsStayInBounds) {
  SKIP_WITHOUT("ffmpeg");
  const std::vector<uint8_t> clean = FfmpegG7231(0.6);
  ASSERT_FALSE(clean.empty());
  // The fixed seed makes the same damage come back in every run, so a failing round can be
  // repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    std::vector<uint8_t> damaged = clean;
    // Damage grows from one overwritten octet in the first round to at most 30 in the last. A hit
    // on the first octet of a frame can change its size and so move every frame bound after it.
    for (int k = 0; k < 1 + round; ++k) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    codecfix::SuiteSetup s = G7231Setup(Audio_G7231_Dec, 0);
    const codecfix::SuiteResult r = codecfix::RunSuite(s, damaged, 1 + rng() % 50);
    EXPECT_EQ(r.mainFailures, 0);
    EXPECT_EQ(r.out.size() % 480, 0u);
    // The shortest frame is one octet and gives 480 bytes, so n octets can never give more than n
    // * 480, however the damage changes the frame sizes.
    EXPECT_LE(r.out.size(), damaged.size() * 480);
  }
}
