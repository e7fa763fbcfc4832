/*
 * Tests the AAC encoder at two levels. Through the codec dispatcher it encodes tones, has ffmpeg
 * decode the ADTS and measures the result against the input by signal-to-noise ratio. Through the
 * encoder's own calls it looks at staged samples, buffer sizes and answer codes. On both levels a
 * state is created, given its format, fed PCM and released, in that order. Input that does not
 * fill a frame waits in the state for the next call, and some tests compare whole streams to show
 * that neither the cutting of the input nor a small output room changes the bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AAC/AacEnc.h"
#include "AudioCodecs/AudioCodecs.h"
#include "CodecFixtures.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// Everything not set here stays zero, malloc_mode included. offset is the size of one sample frame
// in bytes, so stereo gives 4.
AUDIO_CODEC_Config AacConfig(int rate, int channels, int bitrate, int profile = 0) {
  AUDIO_CODEC_Config c;
  std::memset(&c, 0, sizeof(c));
  c.type = Audio_AAC_Enc;
  c.frequency = rate;
  c.channels = channels;
  c.depth = 16;
  c.offset = 2 * channels;
  c.bitrate = bitrate;
  c.profile = profile;
  return c;
}

// Encodes PCM through the dispatcher in calls of `piece` bytes; answers the ADTS stream.
std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm, int rate, int channels, int bitrate, int profile,
                               size_t piece, std::vector<int>* frameLengths = nullptr) {
  // There is no flush before the handle is released, so frames still held in the encoder are
  // missing from the result. Two results can be compared only with that in mind.
  Audio_Handle h = nullptr;
  EXPECT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = AacConfig(rate, channels, bitrate, profile);
  EXPECT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  std::vector<uint8_t> result;
  std::vector<uint8_t> bytes = codecfix::ToBytes(pcm);
  std::vector<uint8_t> out(1 << 20);
  // piece must be above zero, or the loop never moves on, and a multiple of the sample frame size,
  // as the encoder refuses other lengths.
  for (size_t pos = 0; pos < bytes.size(); pos += piece) {
    AudioBuf in{};
    in.pData = bytes.data() + pos;
    // The last call takes what is left: 10000 bytes in pieces of 4096 go as 4096, 4096 and 1808.
    in.datalen = static_cast<int32_t>(std::min(piece, bytes.size() - pos));
    in.fs = rate;
    in.channels = channels;
    in.depth = 16;
    in.offset = 2 * channels;
    Audio_FrameInfo fi{};
    fi.pData = out.data();
    EXPECT_EQ(0, Audio_Codecs_Main(&h, &in, &fi));
    int sum = 0;
    for (int i = 0; i < fi.frame_number; ++i) {
      sum += fi.eachframe_length[i];
      if (frameLengths) frameLengths->push_back(fi.eachframe_length[i]);
    }
    // The listed lengths must account for the whole output, so the frames can be cut apart by
    // adding them up.
    EXPECT_EQ(sum, fi.datalen);
    result.insert(result.end(), out.begin(), out.begin() + fi.datalen);
  }
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
  return result;
}

}  // namespace

TEST(AacEncoder, FfmpegDecodesOurAdtsAboveTheSnrFloor) {
  SKIP_WITHOUT("ffmpeg");
  struct Case {
    int rate, channels, bitrate;
    double floorDb;
  };
  // The last column is the lowest accepted ratio in dB; it is lower for the 8000 Hz cases.
  const Case cases[] = {{8000, 1, 24000, 12},   {8000, 2, 48000, 12},   {16000, 1, 48000, 15},  {16000, 2, 64000, 15},
                        {44100, 1, 96000, 15},  {44100, 2, 128000, 15}, {48000, 1, 96000, 15},  {48000, 2, 160000, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
    std::vector<int16_t> pcm = codecfix::Tone(c.rate, c.channels, 1.0, c.rate >= 16000 ? 1000 : 500);
    // 4096 bytes per channel are 2048 samples, two whole frames in each call.
    std::vector<uint8_t> adts = EncodeAll(pcm, c.rate, c.channels, c.bitrate, 0, 4096 * c.channels);
    ASSERT_FALSE(adts.empty());
    std::string aac = testutil::TempPath(".aac"), raw = testutil::TempPath(".raw");
    ASSERT_TRUE(testutil::WriteFile(aac, adts.data(), adts.size()));
    std::string probe = testutil::ProbeEntries(aac, "stream=codec_name,profile,sample_rate,channels");
    // The probe reads what the headers declare, which the decode alone would not prove: profile 0
    // has to show up as LC.
    EXPECT_NE(std::string::npos, probe.find("profile=LC")) << probe;
    EXPECT_NE(std::string::npos, probe.find("sample_rate=" + std::to_string(c.rate))) << probe;
    EXPECT_NE(std::string::npos, probe.find("channels=" + std::to_string(c.channels))) << probe;
    ASSERT_TRUE(testutil::Ffmpeg("-f aac -i " + aac + " -f s16le " + raw));
    std::vector<int16_t> dec = codecfix::ToSamples(testutil::ReadFile(raw));
    for (int ch = 0; ch < c.channels; ++ch) {
      // Channels are judged one by one, so a damaged one cannot hide behind a good one.
      std::vector<int16_t> ref = codecfix::Channel(pcm, c.channels, ch);
      std::vector<int16_t> got = codecfix::Channel(dec, c.channels, ch);
      // Encoding and decoding delay the signal, so the shift is found first; comparing unshifted
      // samples would give a poor ratio even for a good stream.
      int lag = codecfix::BestLag(ref, got, 3000);
      double snr = codecfix::SnrDb(ref, got, lag, 2048);
      EXPECT_GT(snr, c.floorDb) << "channel " << ch << " lag " << lag;
    }
  }
}

TEST(AacEncoder, MainAndLtpProfilesAreWrittenAndDecodable) {
  SKIP_WITHOUT("ffmpeg");
  struct Case {
    int profile;
    const char* name;
  };
  // These are the configuration's profile numbers and the names the probe reports for them.
  for (const Case& c : {Case{1, "Main"}, Case{3, "LTP"}}) {
    std::vector<int16_t> pcm = codecfix::Tone(16000, 1, 1.0, 1000);
    std::vector<uint8_t> adts = EncodeAll(pcm, 16000, 1, 48000, c.profile, 2048);
    ASSERT_FALSE(adts.empty());
    std::string aac = testutil::TempPath(".aac"), raw = testutil::TempPath(".raw");
    ASSERT_TRUE(testutil::WriteFile(aac, adts.data(), adts.size()));
    std::string probe = testutil::ProbeEntries(aac, "stream=profile");
    EXPECT_NE(std::string::npos, probe.find(std::string("profile=") + c.name)) << probe;
    ASSERT_TRUE(testutil::Ffmpeg("-f aac -i " + aac + " -f s16le " + raw));
    std::vector<int16_t> dec = codecfix::ToSamples(testutil::ReadFile(raw));
    int lag = codecfix::BestLag(pcm, dec, 3000);
    // A lower floor than in the LC test: here it is enough that the tone is plainly recognisable.
    EXPECT_GT(codecfix::SnrDb(pcm, dec, lag, 2048), 10.0) << c.name;
  }
}

TEST(AacEncoder, FrameListStopsAtOneHundredAndKeepsTheRest) {
  // 150 frames of mono input in one call: 100 are listed, the rest comes out later, and the
  // stream equals one coded a frame at a time.
  std::vector<int16_t> pcm = codecfix::Tone(16000, 1, 150 * 1024 / 16000.0 + 0.01, 700);
  // The tone is made 0.01 s longer than the 9.6 s needed, so this cuts it to exactly 150 frames
  // instead of padding it with zeros.
  pcm.resize(150 * 1024);
  // 2048 bytes are one mono frame, so no call here comes near the limit of 100.
  std::vector<uint8_t> reference = EncodeAll(pcm, 16000, 1, 32000, 0, 2048);
  std::vector<int> lengths;
  // The piece is the whole input, so there is a single call and only the frames it listed are
  // collected.
  std::vector<uint8_t> big = EncodeAll(pcm, 16000, 1, 32000, 0, pcm.size() * 2, &lengths);
  EXPECT_EQ(100u, lengths.size());
  // The rest is staged: a further small call brings it out.
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = AacConfig(16000, 1, 32000);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  std::vector<uint8_t> bytes = codecfix::ToBytes(pcm);
  std::vector<uint8_t> out(1 << 20), all;
  AudioBuf in{};
  in.pData = bytes.data();
  in.datalen = static_cast<int32_t>(bytes.size());
  in.fs = 16000;
  in.channels = 1;
  in.depth = 16;
  in.offset = 2;
  Audio_FrameInfo fi{};
  fi.pData = out.data();
  ASSERT_EQ(0, Audio_Codecs_Main(&h, &in, &fi));
  EXPECT_EQ(100, fi.frame_number);
  all.insert(all.end(), out.begin(), out.begin() + fi.datalen);
  // One sample starts a frame but cannot complete it. The staged frames come out without a new one
  // being added, which keeps the stream equal to the reference.
  std::vector<uint8_t> silence(2);
  in.pData = silence.data();
  in.datalen = 2;
  ASSERT_EQ(0, Audio_Codecs_Main(&h, &in, &fi));
  // At most 50 of the 150 frames remain, less what the encoder's delay holds back.
  EXPECT_GT(fi.frame_number, 40);
  all.insert(all.end(), out.begin(), out.begin() + fi.datalen);
  EXPECT_EQ(reference, all);
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}

TEST(AacEncoder, UpToSixChannelsAreWrittenAsTheirConfiguration) {
  SKIP_WITHOUT("ffprobe");
  for (int channels = 3; channels <= 6; ++channels) {
    std::vector<int16_t> pcm = codecfix::Tone(48000, channels, 0.2, 300);
    std::vector<uint8_t> adts = EncodeAll(pcm, 48000, channels, 64000 * channels, 0, 2048 * channels);
    // Also guards the reads of header bytes 2 and 3 below.
    ASSERT_GT(adts.size(), 7u) << channels;
    // The three bits are split over two bytes: for 6 channels the low bit of byte 2 is 1 and the
    // top bits of byte 3 are 10, giving 4 + 2.
    EXPECT_EQ(channels, ((adts[2] & 1) << 2) | (adts[3] >> 6));
    std::string aac = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::WriteFile(aac, adts.data(), adts.size()));
    std::string probe = testutil::ProbeEntries(aac, "stream=channels");
    EXPECT_NE(std::string::npos, probe.find("channels=" + std::to_string(channels))) << probe;
    EXPECT_TRUE(testutil::Ffmpeg("-f aac -i " + aac + " -f null -"));
  }
}

TEST(AacEncoder, OutputSizeOfTheOwnedBuffer) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = AacConfig(48000, 2, 128000);
  // In this mode the configuration call provides the output buffer and writes its address and
  // length back into cfg. The test does not free it; the handle is simply released.
  cfg.malloc_mode = 1;
  cfg.inbuf_len = 4096;
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  EXPECT_EQ(2304u, cfg.outbuf_len);
  ASSERT_NE(nullptr, cfg.outbuf);
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}

TEST(AacEncoderEntry, StagingAcrossCalls) {
  AacEncState* s = nullptr;
  ASSERT_EQ(0, AAC_Enc_Init(&s));
  AacEncParams p{16000, 2, 64000, 0};
  ASSERT_EQ(0, AAC_Enc_SetFormat(&p, &s));
  // Counts the samples of both channels: 1024 each.
  EXPECT_EQ(2048, s->inputSamples);
  // 768 bytes per channel, which is the AAC limit of 6144 bits per channel and frame.
  EXPECT_EQ(1536, s->maxOutputBytes);
  std::vector<int16_t> pcm = codecfix::Tone(16000, 2, 0.1, 1000);
  std::vector<uint8_t> out(8192);
  AudioBuf in{};
  in.pData = pcm.data();
  // 1000 stereo frames are 2000 samples, 48 short of the 2048 a frame needs, so they are only
  // staged.
  in.datalen = 1000 * 4;
  in.channels = 2;
  in.offset = 4;
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int len = -1;
  ASSERT_EQ(0, AAC_Enc_Encode(s, &in, out.data(), &len));
  EXPECT_EQ(0, len);
  EXPECT_EQ(2000, s->staged);
  in.pData = pcm.data() + 2000;
  // 24 stereo frames are the missing 48 samples. The frame is full and the staging is empty again.
  in.datalen = 24 * 4;
  ASSERT_EQ(0, AAC_Enc_Encode(s, &in, out.data(), &len));
  EXPECT_EQ(0, s->staged);
  EXPECT_GE(len, 0);  // the first frames may fill the encoder's delay
  // Flushing gives out what the delay held.
  int flushed = 0;
  ASSERT_EQ(0, AAC_Enc_Encode_flush(s, out.data(), &flushed));
  EXPECT_GT(flushed, 0);
  EXPECT_EQ(0, AAC_Enc_DeInit(s));
}

TEST(AacEncoderEntry, StridedInputTakesTheFirstSampleOfEachFrame) {
  std::vector<int16_t> mono = codecfix::Tone(16000, 1, 0.3, 1000);
  // Cuts the tone to four whole frames, so no remainder stays staged.
  mono.resize(4 * 1024);
  std::vector<int16_t> strided;
  for (int16_t v : mono) {
    strided.push_back(v);
    // A loud filler between the real samples: reading even one of them would change the coded
    // bytes.
    strided.push_back(12345);
  }
  auto encode = [](std::vector<int16_t>& pcm, int offset) {
    AacEncState* s = nullptr;
    EXPECT_EQ(0, AAC_Enc_Init(&s));
    AacEncParams p{16000, 1, 32000, 0};
    EXPECT_EQ(0, AAC_Enc_SetFormat(&p, &s));
    std::vector<uint8_t> out(16384);
    AudioBuf in{};
    in.pData = pcm.data();
    in.datalen = static_cast<int32_t>(pcm.size() * 2);
    in.channels = 1;
    // offset is the step in bytes from one sample to the next: 2 is tightly packed, 4 passes over
    // the filler. datalen covers the filler too, so the strided input is twice as long.
    in.offset = offset;
    int len = 0;
    EXPECT_EQ(0, AAC_Enc_Encode(s, &in, out.data(), &len));
    out.resize(len);
    AAC_Enc_DeInit(s);
    return out;
  };
  std::vector<uint8_t> tight = encode(mono, 2);
  EXPECT_FALSE(tight.empty());
  EXPECT_EQ(tight, encode(strided, 4));
}

TEST(AacEncoderEntry, RefusedArgumentsAndFormats) {
  AacEncState* s = nullptr;
  ASSERT_EQ(0, AAC_Enc_Init(&s));
  struct FormatCase {
    const char* name;
    AacEncParams p;
    int answer;
  };
  // The last number of the parameters packs two settings, the object type from bit 4 upwards and
  // the block switching below it: 2 << 4 is object type 2 with block switching 0. In the bit rate
  // case 49000 is just above 6 * 8000 = 48000.
  const FormatCase formats[] = {
      {"7 channels", {16000, 7, 64000, 0}, -8},
      {"scalable sample rate", {16000, 1, 32000, 2 << 4}, -6},
      {"object type 4", {16000, 1, 32000, 4 << 4}, -6},
      {"block switching 3", {16000, 1, 32000, 3}, -6},
      {"per-channel bit rate above six times the rate", {8000, 1, 49000, 0}, -6},
      {"then a good one on the same state", {16000, 1, 32000, 0}, 0},
  };
  // All formats go to one state, and the good one must stay last: the encode cases below need the
  // state set to 16000 Hz mono.
  for (const FormatCase& f : formats) {
    AacEncParams p = f.p;
    EXPECT_EQ(f.answer, AAC_Enc_SetFormat(&p, &s)) << f.name;
  }
  // Refused without undoing the format, since the tight case below still encodes.
  EXPECT_EQ(-2, AAC_Enc_SetFormat(nullptr, &s));
  std::vector<int16_t> pcm(64, 0);
  std::vector<uint8_t> out(4096);
  int len = 0;
  struct EncodeCase {
    const char* name;
    int channels, offset, datalen, answer;
  };
  // The first four break one rule each: two channels against the one configured, a step of 1 byte
  // for a 2-byte sample, no bytes, and 6 bytes with a step of 4. Only the last is accepted.
  const EncodeCase encodes[] = {
      {"channel mismatch", 2, 4, 8, -8}, {"offset below the frame", 1, 1, 8, -7}, {"no data", 1, 2, 0, -3},
      {"length not a multiple of offset", 1, 4, 6, -3}, {"tight", 1, 2, 8, 0},
  };
  for (const EncodeCase& e : encodes) {
    AudioBuf in{};
    in.pData = pcm.data();
    in.channels = e.channels;
    in.offset = e.offset;
    in.datalen = e.datalen;
    EXPECT_EQ(e.answer, AAC_Enc_Encode(s, &in, out.data(), &len)) << e.name;
  }
  EXPECT_EQ(-2, AAC_Enc_Encode(s, nullptr, out.data(), &len));
  int size = 0;
  EXPECT_EQ(0, AAC_Enc_GetSize(s, 4096, &size));
  EXPECT_EQ(3840, size);  // floor of the normal block switching
  EXPECT_EQ(0, AAC_Enc_GetSize(s, 20480, &size));
  // 20480 bytes are 10240 mono samples, or 10 frames; the answer has room for one frame more at
  // 768 bytes each.
  EXPECT_EQ(11 * 768, size);
  EXPECT_EQ(-3, AAC_Enc_GetSize(s, 0, &size));
  EXPECT_EQ(0, AAC_Enc_DeInit(s));
  // A state never configured is refused but freed all the same.
  ASSERT_EQ(0, AAC_Enc_Init(&s));
  EXPECT_EQ(-8, AAC_Enc_DeInit(s));
  EXPECT_STREQ("317862", AACEnc_GetVersion());
}

// A frame larger than the room it is given is not written past the room: the call answers
// -5 and the frame comes out first on the next call, so the stream is the one an ample
// room gives.
TEST(AacEncoderEntry, FrameBeyondTheRoomIsHeldNotWrittenPast) {
  std::vector<int16_t> pcm(3 * 1024);
  // A square wave with a period of 64 samples. Its steep edges spread energy over many
  // frequencies, which takes many bits to code.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i % 64) < 32 ? 30000 : -30000;  // loud: large frames
  auto encode = [&](const std::vector<size_t>& rooms, std::vector<int>& answers) {
    AacEncState* s = nullptr;
    EXPECT_EQ(0, AAC_Enc_Init(&s));
    // 48000 is exactly six times the rate, the highest bit rate the format check lets through for
    // one channel. It comes to 6144 bits, or 768 bytes, per frame.
    AacEncParams p{8000, 1, 48000, 0};
    EXPECT_EQ(0, AAC_Enc_SetFormat(&p, &s));
    std::vector<uint8_t> got;
    for (size_t k = 0; k < rooms.size(); ++k) {
      std::vector<uint8_t> out(rooms[k]);  // exactly the room: a write past it is caught
      AudioBuf in{};
      // Call k reads the k-th frame of 1024 samples, so rooms may have at most three entries.
      in.pData = pcm.data() + 1024 * k;
      in.datalen = 2048;
      in.channels = 1;
      in.offset = 2;
      int len = 0;
      answers.push_back(AAC_Enc_EncodeRoom(s, &in, out.data(), static_cast<int>(out.size()), &len));
      got.insert(got.end(), out.begin(), out.begin() + len);
    }
    AAC_Enc_DeInit(s);
    return got;
  };
  std::vector<int> refAnswers, answers;
  const std::vector<uint8_t> expected = encode({16384, 16384, 16384}, refAnswers);
  // Only the middle call is short of room. Its frame has to wait for the third call, whose room is
  // ample for both.
  const std::vector<uint8_t> got = encode({16384, 8, 16384}, answers);
  EXPECT_EQ((std::vector<int>{0, 0, 0}), refAnswers);
  EXPECT_EQ((std::vector<int>{0, -5, 0}), answers);  // call 0 fills the encoder's delay
  // Shows that the stream could not have fitted into the 8 bytes, so the short room really was put
  // to the test.
  ASSERT_GT(expected.size(), 8u);
  EXPECT_TRUE(got == expected);
}
