// Random bytes through every speech decoder, in random pieces and both buffer modes: every call
// succeeds and describes exactly what it wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "SuiteRun.h"
#include "TestUtil.h"

namespace {

struct DecoderRow {
  const char* name;
  AUDIO_CODEC_TYPE type;
  int bitrate, codeFormat;
};

const DecoderRow kDecoders[] = {
    {"G.726 16k", Audio_G726_Dec, 16000, 0}, {"G.726 24k", Audio_G726_Dec, 24000, 1},
    {"G.726 32k", Audio_G726_Dec, 32000, 0}, {"G.726 40k", Audio_G726_Dec, 40000, 1},
    {"G.722 mode 1", Audio_G722_Dec, 64000, 0}, {"G.722 mode 2", Audio_G722_Dec, 56000, 0},
    {"G.722 mode 3", Audio_G722_Dec, 48000, 0}, {"G.729", Audio_G729_Dec, 8000, 0},
};

}  // namespace

TEST(SpeechRandomBytes, EveryDecoderTakesAnyBytes) {
  // The fixed seed makes a failing run repeatable, and every decoder and mode reads the same
  // noise.
  std::mt19937 rng(29);
  std::vector<uint8_t> noise(1 << 16);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  for (const DecoderRow& row : kDecoders) {
    SCOPED_TRACE(row.name);
    for (UWORD32 mode : {0u, 1u}) {
      codecfix::SuiteSetup s{row.type};
      s.bitrate = row.bitrate;
      s.codeFormat = row.codeFormat;
      s.rate = row.type == Audio_G722_Dec ? 16000 : 8000;
      s.mallocMode = mode;
      // Far less than the longest pieces, so calls bring more input than was configured.
      s.inbufLen = 64;
      Audio_Handle h = nullptr;
      ASSERT_EQ(0, Audio_Codecs_Init(&h));
      AUDIO_CODEC_Config cfg = codecfix::SuiteConfig(s);
      ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
      std::vector<uint8_t> own(1 << 20);
      // In mode 1 the output buffer comes from the suite through cfg.outbuf, so it can be read
      // only after Audio_Codecs_Config; in mode 0 the test supplies its own.
      void* outBuf = mode == 1 ? static_cast<void*>(cfg.outbuf) : own.data();
      size_t pos = 0;
      // The bitrates in the table differ by more than 1, so the sum gives each decoder and mode
      // its own seed and its own cuts.
      for (size_t n : testutil::PiecesRandom(noise.size(), row.bitrate + mode, 700)) {
        AudioBuf in{};
        in.pData = noise.data() + pos;
        in.datalen = static_cast<int32_t>(n);
        pos += n;
        Audio_FrameInfo out{};
        out.pData = outBuf;
        const int r = Audio_Codecs_Main(&h, &in, &out);
        // The second answer is also a success: the output buffer was replaced during the call. The
        // next call must pass the new address, so `outBuf` is taken from the result each time.
        ASSERT_TRUE(r == 0 || r == AUDIO_CODEC_OUT_BUFF_RELLOC) << r;
        outBuf = out.pData;
        ASSERT_GE(out.frame_number, 0);
        // Must hold before the loop below uses the count as an index into eachframe_length.
        ASSERT_LE(out.frame_number, AUDIO_MAX_FRAMES_PER_CALL);
        int64_t sum = 0;
        for (int i = 0; i < out.frame_number; ++i) sum += out.eachframe_length[i];
        ASSERT_EQ(sum, out.datalen);
        // Decoded output is 16-bit samples, so an odd byte count would mean half a sample.
        ASSERT_EQ(0, out.datalen % 2);
      }
      EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
    }
  }
}

// Null buffers and odd lengths through the suite answer codes; every speech codec reports the
// version the suite expects of it.
TEST(SpeechBadInput, NullBuffersOddLengthsAndVersions) {
  struct Row {
    AUDIO_CODEC_TYPE type;
    int rate, bitrate;
    const char* version;
  };
  const Row rows[] = {
      {Audio_G726_Enc, 8000, 32000, "317825"}, {Audio_G726_Dec, 8000, 32000, "317849"},
      {Audio_G729_Enc, 8000, 8000, "317854"},  {Audio_G729_Dec, 8000, 8000, "317855"},
      {Audio_G722_Enc, 16000, 64000, "317809"}, {Audio_G722_Dec, 16000, 64000, "317817"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    codecfix::SuiteSetup s{row.type};
    s.rate = row.rate;
    s.bitrate = row.bitrate;
    Audio_Handle h = nullptr;
    ASSERT_EQ(0, Audio_Codecs_Init(&h));
    AUDIO_CODEC_Config cfg = codecfix::SuiteConfig(s);
    ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
    char* version = nullptr;
    // The answer arrives through the pointer, which starts as null so that a call that sets
    // nothing cannot pass the comparison.
    EXPECT_EQ(0, Audio_Codecs_Control(&h, 0, &cfg, &version));
    EXPECT_STREQ(row.version, version);

    AudioBuf in{};
    // pData is still null from the initializer while the length claims 10 bytes. The call must
    // fail, yet leave the handle usable for the next one.
    in.datalen = 10;
    in.fs = row.rate;
    in.channels = 1;
    in.depth = 16;
    in.offset = 2;
    Audio_FrameInfo out{};
    out.pData = cfg.outbuf;
    EXPECT_EQ(AUDIO_CODEC_MAIN_ERROR, Audio_Codecs_Main(&h, &in, &out)) << "null input";
    std::vector<uint8_t> bytes(321, 0x55);
    in.pData = bytes.data();
    in.datalen = 321;
    // 321 bytes are 160 samples and one spare byte as PCM, or 321 octets as codes. Only the G.722
    // encoder refuses the odd length; the G.726 and G.729 encoders accept it, and for a decoder it
    // is an ordinary octet count.
    const bool oddRefused = row.type == Audio_G722_Enc;
    EXPECT_EQ(oddRefused ? AUDIO_CODEC_MAIN_ERROR : AUDIO_CODEC_RUN_OK, Audio_Codecs_Main(&h, &in, &out));
    EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
  }
}
