// Every codec that keeps input across calls must give the same output whether its input comes in
// one call or in pieces. One row per codec and direction; codecs added later get their row here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "CodecFixtures.h"
#include "TestUtil.h"

namespace {

struct CodecRow {
  const char* name;
  AUDIO_CODEC_TYPE type;
  int rate, channels, bitrate;
  bool encoder;
  std::function<std::vector<uint8_t>()> input;
  const char* tool;  // needed to make the input, or null
  int codeFormat = 0;
  int dtx = 0;
  // Cuts never fall this many bytes past a multiple of `cutUnit` (0: cuts anywhere).
  size_t cutUnit = 0, avoidedCut = 0;
};

std::vector<uint8_t> PcmTone(int rate, int channels, double seconds) {
  return codecfix::ToBytes(codecfix::Tone(rate, channels, seconds, 900, 9000));
}

std::vector<uint8_t> FfmpegAdts(int rate, int channels) {
  std::string aac = testutil::TempPath(".aac");
  EXPECT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=600:duration=1:sample_rate=" + std::to_string(rate) + " -ac " +
                               std::to_string(channels) + " -c:a aac -b:a 48k -f adts " + aac));
  return testutil::ReadFile(aac);
}

// A faint tone with a loud 3 ms burst every half second: the encoders' largest frames.
std::vector<uint8_t> Clicks(int rate, int channels, double seconds) {
  std::vector<int16_t> v(static_cast<size_t>(rate * seconds) * channels);
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i / channels) / rate;
    const bool burst = std::fmod(t, 0.5) < 0.003;
    v[i] = static_cast<int16_t>(32767 * ((burst ? 0.95 * std::sin(2 * M_PI * 1500 * t) : 0) + 0.02 * std::sin(2 * M_PI * 440 * t)));
  }
  return codecfix::ToBytes(v);
}

std::vector<uint8_t> AllCodes() {
  std::vector<uint8_t> v;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 256; ++c) v.push_back(static_cast<uint8_t>(c * 7 + r));
  return v;
}

const CodecRow kRows[] = {
    {"G.711 a-law encoder", Audio_G711a_Enc, 8000, 1, 64000, true, [] { return PcmTone(8000, 1, 0.5); }, nullptr},
    {"G.711 u-law encoder", Audio_G711u_Enc, 8000, 1, 64000, true, [] { return PcmTone(8000, 1, 0.5); }, nullptr},
    {"G.711 a-law decoder", Audio_G711a_Dec, 8000, 1, 64000, false, AllCodes, nullptr},
    {"G.711 u-law decoder", Audio_G711u_Dec, 8000, 1, 64000, false, AllCodes, nullptr},
    {"AAC encoder, mono", Audio_AAC_Enc, 16000, 1, 32000, true, [] { return PcmTone(16000, 1, 1.0); }, nullptr},
    {"AAC encoder, stereo", Audio_AAC_Enc, 48000, 2, 128000, true, [] { return PcmTone(48000, 2, 1.0); }, nullptr},
    {"AAC encoder, clicks at 8 kHz", Audio_AAC_Enc, 8000, 1, 32000, true, [] { return Clicks(8000, 1, 3.0); }, nullptr},
    {"AAC encoder, stereo clicks", Audio_AAC_Enc, 16000, 2, 96000, true, [] { return Clicks(16000, 2, 2.0); }, nullptr},
    {"AAC decoder, mono", Audio_AAC_Dec, 16000, 1, 0, false, [] { return FfmpegAdts(16000, 1); }, "ffmpeg"},
    {"AAC decoder, stereo", Audio_AAC_Dec, 44100, 2, 0, false, [] { return FfmpegAdts(44100, 2); }, "ffmpeg"},
    {"G.726 encoder, 16k", Audio_G726_Enc, 8000, 1, 16000, true, [] { return PcmTone(8000, 1, 0.5); }, nullptr},
    {"G.726 encoder, 24k RFC 3551", Audio_G726_Enc, 8000, 1, 24000, true, [] { return PcmTone(8000, 1, 0.5); }, nullptr, 1},
    {"G.726 encoder, 40k", Audio_G726_Enc, 8000, 1, 40000, true, [] { return PcmTone(8000, 1, 0.5); }, nullptr},
    {"G.726 decoder, 24k", Audio_G726_Dec, 8000, 1, 24000, false, AllCodes, nullptr},
    {"G.726 decoder, 40k RFC 3551", Audio_G726_Dec, 8000, 1, 40000, false, AllCodes, nullptr, 1},
    {"G.722 encoder, mode 1", Audio_G722_Enc, 16000, 1, 64000, true, [] { return PcmTone(16000, 1, 0.5); }, nullptr},
    {"G.722 encoder, mode 3", Audio_G722_Enc, 16000, 1, 48000, true, [] { return PcmTone(16000, 1, 0.5); }, nullptr},
    {"G.722 decoder, mode 2", Audio_G722_Dec, 16000, 1, 56000, false, AllCodes, nullptr},
    {"G.729 encoder", Audio_G729_Enc, 8000, 1, 8000, true, [] { return PcmTone(8000, 1, 0.5); }, nullptr},
    {"G.729 encoder, VAD", Audio_G729_Enc, 8000, 1, 8000, true, [] { return PcmTone(8000, 1, 0.5); }, nullptr, 0, 1},
    // A call that ends 2 octets into a frame ends with a silence description, so no cut falls
    // there; 99 speech frames and a description fit the frame list of the single call.
    {"G.729 decoder", Audio_G729_Dec, 8000, 1, 8000, false, [] { auto v = AllCodes(); v.resize(992); return v; },
     nullptr, 0, 0, 10, 2},
};

// Runs the input through the dispatcher in the given pieces; answers the output bytes.
std::vector<uint8_t> RunCodec(const CodecRow& row, const std::vector<uint8_t>& input, const std::vector<size_t>& pieces,
                              UWORD32 mallocMode) {
  Audio_Handle h = nullptr;
  EXPECT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.type = row.type;
  cfg.frequency = row.rate;
  cfg.channels = row.channels;
  cfg.depth = 16;
  cfg.offset = 2 * row.channels;
  cfg.bitrate = row.bitrate;
  cfg.code_format = row.codeFormat;
  cfg.Module_Enable = row.dtx;
  cfg.malloc_mode = mallocMode;
  cfg.inbuf_len = 64;  // small on purpose: bigger pieces make the owned buffer grow
  EXPECT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  std::vector<uint8_t> own(1 << 21);
  void* outBuf = mallocMode == 1 ? static_cast<void*>(cfg.outbuf) : own.data();
  std::vector<uint8_t> result;
  size_t pos = 0;
  for (size_t n : pieces) {
    const size_t end = pos + n;
    for (int guard = 0; pos < end && guard < 1000; ++guard) {
      AudioBuf in{};
      in.pData = const_cast<uint8_t*>(input.data()) + pos;
      in.datalen = static_cast<int32_t>(end - pos);
      in.fs = row.rate;
      in.channels = row.channels;
      in.depth = 16;
      in.offset = 2 * row.channels;
      Audio_FrameInfo out{};
      out.pData = outBuf;
      int r = Audio_Codecs_Main(&h, &in, &out);
      EXPECT_TRUE(r == 0 || r == 2) << row.name << ": answer " << r;
      if (r == 2) outBuf = out.pData;
      if (r != 0 && r != 2) break;
      const uint8_t* o = static_cast<const uint8_t*>(out.pData);
      result.insert(result.end(), o, o + out.datalen);
      if (row.encoder) {
        int sum = 0;
        for (int i = 0; i < out.frame_number; ++i) sum += out.eachframe_length[i];
        EXPECT_EQ(sum, out.datalen) << row.name;
      }
      pos = end - static_cast<size_t>(out.left_data);
    }
    pos = end;
  }
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
  return result;
}

// Random pieces of whole sample frames for encoders, of any bytes for decoders.
std::vector<size_t> Pieces(const CodecRow& row, size_t total, unsigned seed, size_t maxPiece) {
  const size_t unit = row.encoder ? 2 * row.channels : 1;
  std::vector<size_t> p = testutil::PiecesRandom(total / unit, seed, maxPiece / unit + 1);
  for (size_t& x : p) x *= unit;
  if (row.cutUnit == 0) return p;
  // Moves each cut that falls on an avoided place one byte on.
  std::vector<size_t> moved;
  size_t end = 0, last = 0;
  for (size_t x : p) {
    end += x;
    if (end < total && end % row.cutUnit == row.avoidedCut) ++end;
    if (end > last && end <= total) {
      moved.push_back(end - last);
      last = end;
    }
  }
  if (last < total) moved.push_back(total - last);
  return moved;
}

}  // namespace

TEST(CodecPieces, RandomPiecesGiveTheSameOutputAsOneCall) {
  for (const CodecRow& row : kRows) {
    if (row.tool && !testutil::HaveTool(row.tool)) continue;
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> input = row.input();
    ASSERT_FALSE(input.empty());
    for (UWORD32 mode : {0u, 1u}) {
      SCOPED_TRACE("malloc mode " + std::to_string(mode));
      std::vector<uint8_t> whole = RunCodec(row, input, testutil::PiecesWhole(input.size()), mode);
      EXPECT_FALSE(whole.empty());
      // Pieces of up to 3000 bytes, and pieces down to a single byte (or sample frame).
      for (unsigned seed : {1u, 2u, 3u}) {
        const size_t maxPiece = seed == 3 ? 8 : 3000;
        std::vector<uint8_t> split = RunCodec(row, input, Pieces(row, input.size(), seed, maxPiece), mode);
        EXPECT_EQ(whole.size(), split.size()) << "seed " << seed;
        EXPECT_TRUE(whole == split) << "seed " << seed;
      }
      // Pieces no longer than the configured input: the owned buffer keeps its first size
      // unless a call's output needs more.
      // A row with an avoided cut takes whole units of it.
      const size_t fixed = row.cutUnit ? 64 - 64 % row.cutUnit : 64;
      std::vector<uint8_t> small = RunCodec(row, input, testutil::PiecesFixed(input.size(), fixed), mode);
      EXPECT_TRUE(whole == small) << "pieces of 64 bytes";
    }
  }
}
