// Runs bytes through the codec suite's Init/Config/Main/DeInit as a caller does: header only, so
// that only the tests that link the suite include it.
#ifndef KAVRO_TESTS_SUITERUN_H
#define KAVRO_TESTS_SUITERUN_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"

namespace codecfix {

struct SuiteSetup {
  AUDIO_CODEC_TYPE type;
  int rate = 8000;
  int bitrate = 0;
  int codeFormat = 0;
  int dtx = 0;
  UWORD32 mallocMode = AUDIO_CODEC_MALLOC_OWNED;
  UWORD32 inbufLen = 640;
};

struct SuiteResult {
  int config = 0;  // answer of Audio_Codecs_Config
  int mainFailures = 0;
  std::vector<uint8_t> out;
  std::vector<int> frameLengths;  // every call's eachframe_length entries, in order
};

inline AUDIO_CODEC_Config SuiteConfig(const SuiteSetup& s) {
  AUDIO_CODEC_Config cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.type = s.type;
  cfg.frequency = s.rate;
  cfg.channels = 1;
  cfg.depth = 16;
  cfg.offset = 2;
  cfg.bitrate = s.bitrate;
  cfg.code_format = s.codeFormat;
  cfg.Module_Enable = s.dtx;
  cfg.malloc_mode = s.mallocMode;
  cfg.inbuf_len = s.inbufLen;
  return cfg;
}

// Feeds input in calls of the given sizes (the rest in one call when they do not cover it).
inline SuiteResult RunSuite(const SuiteSetup& s, const std::vector<uint8_t>& input, const std::vector<size_t>& pieces) {
  SuiteResult res;
  Audio_Handle h = nullptr;
  if (Audio_Codecs_Init(&h) != 0) {
    res.config = -1;
    return res;
  }
  AUDIO_CODEC_Config cfg = SuiteConfig(s);
  res.config = Audio_Codecs_Config(&h, &cfg);
  if (res.config != 0) {
    Audio_Codecs_DeInit(&h);
    return res;
  }
  std::vector<uint8_t> own(1 << 20);
  void* outBuf = s.mallocMode == AUDIO_CODEC_MALLOC_OWNED ? static_cast<void*>(cfg.outbuf) : own.data();
  size_t pos = 0;
  for (size_t i = 0; pos < input.size(); ++i) {
    const size_t n = i < pieces.size() ? std::min(pieces[i], input.size() - pos) : input.size() - pos;
    AudioBuf in;
    std::memset(&in, 0, sizeof(in));
    in.pData = const_cast<uint8_t*>(input.data()) + pos;
    in.datalen = static_cast<int32_t>(n);
    in.fs = s.rate;
    in.channels = 1;
    in.depth = 16;
    in.offset = 2;
    Audio_FrameInfo out;
    std::memset(&out, 0, sizeof(out));
    out.pData = outBuf;
    const int r = Audio_Codecs_Main(&h, &in, &out);
    if (r == AUDIO_CODEC_OUT_BUFF_RELLOC) outBuf = out.pData;
    if (r != 0 && r != AUDIO_CODEC_OUT_BUFF_RELLOC) {
      ++res.mainFailures;
    } else {
      const uint8_t* o = static_cast<const uint8_t*>(out.pData);
      res.out.insert(res.out.end(), o, o + out.datalen);
      for (int f = 0; f < out.frame_number; ++f) res.frameLengths.push_back(out.eachframe_length[f]);
    }
    pos += n;
  }
  Audio_Codecs_DeInit(&h);
  return res;
}

inline SuiteResult RunSuite(const SuiteSetup& s, const std::vector<uint8_t>& input, size_t piece) {
  return RunSuite(s, input, std::vector<size_t>((input.size() + piece - 1) / std::max<size_t>(piece, 1), piece));
}

}  // namespace codecfix

#endif
