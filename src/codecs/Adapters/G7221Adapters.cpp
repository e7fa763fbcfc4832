// Adapters of the G.722.1 encoder (type 28) and decoder (type 29): one entry call per input,
// frames packed in 16-bit words (swapped when code_format is 1). They serve only where a core
// codes the configuration; without one, a configuration is answered as not supported.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Adapters/OutputRoom.h"
#include "G7221/G7221.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

const char kEncLog[] = "g7221_Enc";
const char kDecLog[] = "g7221_Dec";
const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";
const char kInLen[] = "The inLen is error!!!\n";

struct G7221AdapterState {
  void* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
  uint64_t coded = 0;  // B: coded bytes per frame
  uint64_t pcm = 0;    // P: PCM bytes per frame
};

int Fail(const char* logName, int code) {
  AdapterLogLine(logName);
  AdapterLine(code == AUDIO_CODEC_POINTER_NULL ? kHandleNull : kInLen);
  return code;
}

uint64_t EncOutputSize(const G7221AdapterState* s, uint64_t in) { return s->coded * (in / s->pcm + 2); }
uint64_t DecOutputSize(const G7221AdapterState* s, uint64_t in) { return s->pcm * (in / s->coded + 2); }

// The shared part of both Configs; `format` calls the entry's set-format with the record.
template <typename Format>
int ConfigCommon(void** st, AUDIO_CODEC_Config* cfg, bool encoder, Format format) {
  G7221AdapterState* s = EntryStateOf<G7221AdapterState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  uint64_t (*size)(const G7221AdapterState*, uint64_t) = encoder ? EncOutputSize : DecOutputSize;
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured)
    return StoreSize(size(s, cfg->inbuf_len), &cfg->outbuf_len) ? AUDIO_CODEC_RUN_OK : AUDIO_CODEC_BUFLEN_ERROR;
  if (cfg->frequency == 16000) cfg->bandwidth = 7000;
  if (cfg->frequency == 32000) cfg->bandwidth = 14000;
  const int check = RepairCoefs(cfg);
  s->configured = false;
  const int32_t fmt = static_cast<int32_t>((cfg->code_format << 4) & 0xFF);
  if (int r = format(s, cfg, fmt)) {
    if (r == -2) AdapterLine(kHandleNull);
    if (r == kG7221NotSupported) {
      std::fprintf(stderr, "The AUDIO_TYPE:%d is not support!!!\n", static_cast<int>(cfg->type));
      return AUDIO_CODEC_TYPE_ERROR;
    }
    return FormatFailure(r);
  }
  s->coded = cfg->bitrate / 400;
  s->pcm = cfg->frequency / 25;
  if (s->coded == 0 || s->pcm == 0 || !StoreSize(size(s, cfg->inbuf_len), &cfg->outbuf_len))
    return AUDIO_CODEC_BUFLEN_ERROR;
  s->mallocMode = cfg->malloc_mode;
  if (encoder && check == AUDIO_CODEC_RESAMPLE) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

void DescribeFrames(Audio_FrameInfo* out, uint64_t frameBytes) {
  ClearFrameList(out);
  const int frames = frameBytes ? static_cast<int>(uint64_t(out->datalen) / frameBytes) : 0;
  out->frame_number = std::min(frames, AUDIO_MAX_FRAMES_PER_CALL);
  for (int i = 0; i < out->frame_number; ++i) out->eachframe_length[i] = static_cast<int32_t>(frameBytes);
  out->left_data = 0;
}

int g7221_Enc_Init(void** st) { return InitEntryState<G7221AdapterState>(st, G7221_Enc_Init, kEncLog); }
const char* g7221_Enc_getVersion(void**) { return g7221_Enc_GetVersion(); }
int g7221_Enc_Destroy(void** st) { return DestroyEntryState<G7221AdapterState>(st, G7221_Enc_DeInit); }

int g7221_Enc_Config(void** st, AUDIO_CODEC_Config* cfg) {
  return ConfigCommon(st, cfg, true, [](G7221AdapterState* s, AUDIO_CODEC_Config* c, int32_t fmt) {
    const G7221EncParams p = {static_cast<int32_t>(c->bitrate), static_cast<int32_t>(c->bandwidth), fmt,
                              static_cast<int32_t>(c->frequency)};
    return G7221_Enc_SetFormat(&p, &s->entry);
  });
}

int g7221_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  G7221AdapterState* s = EntryStateOf<G7221AdapterState>(st);
  if (!s || !s->entry || !in || !out || !in->pData) return Fail(kEncLog, AUDIO_CODEC_POINTER_NULL);
  if (in->datalen < 1) return Fail(kEncLog, AUDIO_CODEC_IN_LEN_ERROR);
  in->channels = 1;
  in->offset = 2;
  in->depth = 16;
  if (!HasRoom(out, s->coded * (uint64_t(in->datalen) / s->pcm + 1))) return AUDIO_CODEC_OUTBUF_ERROR;
  const int r = G7221_Encode(s->entry, in, static_cast<unsigned char*>(out->pData), &out->datalen, RoomLeft(out, 0));
  if (r != 0) return Fail(kEncLog, r == -2 ? AUDIO_CODEC_POINTER_NULL : AUDIO_CODEC_IN_LEN_ERROR);
  DescribeFrames(out, s->coded);
  out->simple_number = static_cast<int32_t>(uint64_t(out->frame_number) * s->pcm / 2);
  return 0;
}

int g7221_Dec_Init(void** st) { return InitEntryState<G7221AdapterState>(st, G7221_Dec_Init, kDecLog); }
const char* g7221_Dec_getVersion(void**) { return g7221_Dec_GetVersion(); }
int g7221_Dec_Destroy(void** st) { return DestroyEntryState<G7221AdapterState>(st, G7221_Dec_DeInit); }

int g7221_Dec_Config(void** st, AUDIO_CODEC_Config* cfg) {
  return ConfigCommon(st, cfg, false, [](G7221AdapterState* s, AUDIO_CODEC_Config* c, int32_t fmt) {
    const G7221DecParams p = {static_cast<int32_t>(c->bitrate), static_cast<int32_t>(c->bandwidth), fmt};
    return G7221_Dec_SetFormat(&p, &s->entry);
  });
}

int g7221_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) {
  G7221AdapterState* s = EntryStateOf<G7221AdapterState>(st);
  if (!s || !s->entry || !out || !in) return Fail(kDecLog, AUDIO_CODEC_POINTER_NULL);
  if (len < 1) return Fail(kDecLog, AUDIO_CODEC_IN_LEN_ERROR);
  if (!HasRoom(out, s->pcm * (uint64_t(len) / s->coded + 1))) return AUDIO_CODEC_OUTBUF_ERROR;
  AudioBuf local;
  std::memset(&local, 0, sizeof(local));
  local.pData = out->pData;
  local.buflen = out->buflen;
  const int r = G7221_Decode(s->entry, in, len, &local);
  if (r != 0) return Fail(kDecLog, r == -2 ? AUDIO_CODEC_POINTER_NULL : AUDIO_CODEC_IN_LEN_ERROR);
  out->datalen = local.datalen;
  DescribeFrames(out, s->pcm);
  out->fs = static_cast<int32_t>(s->pcm * 25);
  out->channels = 1;
  out->offset = 2;
  out->depth = 16;
  out->simple_number = out->datalen / 2;
  return 0;
}

}  // namespace

const AdapterFunctions kG7221EncAdapter = {g7221_Enc_Init, g7221_Enc_getVersion, g7221_Enc_Config, g7221_Enc, nullptr,
                                           g7221_Enc_Destroy};
const AdapterFunctions kG7221DecAdapter = {g7221_Dec_Init, g7221_Dec_getVersion, g7221_Dec_Config, nullptr, g7221_Dec,
                                           g7221_Dec_Destroy};

} }
