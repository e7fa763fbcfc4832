// Adapter of the four G.711 types: one state, the coding function chosen by the configured type.
#include <cstdint>

#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Common/CodecMemory.h"
#include "G711/G711.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

typedef int (*G711EncodeFn)(const unsigned char*, char*, int, int*);
typedef int (*G711DecodeFn)(const unsigned char*, short*, int, int*);

struct G711State {
  int type;
  G711EncodeFn encode;
  G711DecodeFn decode;
  const char* (*version)();
  bool configured;
};

const char* LogName(int type) {
  switch (type) {
    case Audio_G711a_Enc: return "g711a_Enc";
    case Audio_G711u_Enc: return "g711u_Enc";
    case Audio_G711a_Dec: return "g711a_Dec";
    default: return "g711u_Dec";
  }
}

// Output bytes needed for len input bytes; 0 when it does not fit 32 bits.
uint64_t OutputSize(int type, UWORD32 len) {
  uint64_t n = (type & 1) ? uint64_t(len) * 2 + 10 : uint64_t(len) / 2 + 10;
  return n > UINT32_MAX ? 0 : n;
}

int g711_Init(void** st) {
  if (!st) return 1;
  G711State* s = AcNew<G711State>();
  if (!s) {
    AdapterLine("It is failed to init!!!\n");
    return 1;
  }
  *st = s;
  return 0;
}

const char* g711_Codec_GetVersion(void** st) {
  G711State* s = st ? static_cast<G711State*>(*st) : nullptr;
  return (s && s->version) ? s->version() : g711_GetVersion();
}

int g711_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G711State* s = st ? static_cast<G711State*>(*st) : nullptr;
  if (!s || !cfg) {
    AdapterLine("The Audio_Handle is NULL!!!\n");
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    uint64_t n = OutputSize(s->type, cfg->inbuf_len);
    if (n == 0) return AUDIO_CODEC_BUFLEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(n);
    return AUDIO_CODEC_RUN_OK;
  }
  const int type = static_cast<int>(cfg->type);
  s->encode = nullptr;
  s->decode = nullptr;
  switch (type) {
    case Audio_G711a_Enc: s->encode = g711a_Encode; break;
    case Audio_G711a_Dec: s->decode = g711a_Decode; break;
    case Audio_G711u_Enc: s->encode = g711u_Encode; break;
    case Audio_G711u_Dec: s->decode = g711u_Decode; break;
    default: return AUDIO_CODEC_TYPE_ERROR;
  }
  s->type = type;
  s->version = g711_GetVersion;
  int check = RepairCoefs(cfg);
  uint64_t n = OutputSize(type, cfg->inbuf_len);
  if (n == 0) return AUDIO_CODEC_BUFLEN_ERROR;
  cfg->outbuf_len = static_cast<UWORD32>(n);
  if (check == AUDIO_CODEC_RESAMPLE && (type & 1) == 0) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

void Describe8k(int32_t& fs, int32_t& channels, int32_t& offset, int32_t& depth) {
  fs = 8000;
  channels = 1;
  offset = 2;
  depth = 16;
}

// Maps the answer of a G.711 function; 0 on success.
int CheckAnswer(int type, int r) {
  if (r == -1) {
    AdapterLogLine(LogName(type));
    AdapterLine("The Audio_Handle is NULL!!!\n");
    return -1;
  }
  if (r == -2) {
    AdapterLogLine(LogName(type));
    AdapterLine("The inLen is error!!!\n");
    return -2;
  }
  return 0;
}

int g711_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  G711State* s = st ? static_cast<G711State*>(*st) : nullptr;
  if (!s || !s->encode || !in || !out) return CheckAnswer(s ? s->type : 0, -1);
  if (!HasRoom(out, in->datalen > 0 ? static_cast<unsigned long long>(in->datalen) / 2 : 0)) return AUDIO_CODEC_OUTBUF_ERROR;
  int r = CheckAnswer(s->type, s->encode(static_cast<const unsigned char*>(in->pData), static_cast<char*>(out->pData),
                                        in->datalen, &out->datalen));
  if (r) return r;
  ClearFrameList(out);
  out->left_data = 0;
  Describe8k(in->fs, in->channels, in->offset, in->depth);
  Describe8k(out->fs, out->channels, out->offset, out->depth);
  out->frame_number = 1;
  out->eachframe_length[0] = out->datalen;
  out->simple_number = in->datalen / 2;
  return 0;
}

int g711_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) {
  G711State* s = st ? static_cast<G711State*>(*st) : nullptr;
  if (!s || !s->decode || !out) return CheckAnswer(s ? s->type : 1, -1);
  if (!HasRoom(out, len > 0 ? static_cast<unsigned long long>(len) * 2 : 0)) return AUDIO_CODEC_OUTBUF_ERROR;
  int r = CheckAnswer(s->type, s->decode(in, static_cast<short*>(out->pData), len, &out->datalen));
  if (r) return r;
  ClearFrameList(out);
  out->left_data = 0;
  Describe8k(out->fs, out->channels, out->offset, out->depth);
  out->frame_number = 1;
  out->eachframe_length[0] = out->datalen;
  out->simple_number = out->datalen / 2;
  return 0;
}

int g711_Destory(void** st) {
  if (!st || !*st) return 0;
  AcDelete(static_cast<G711State*>(*st));
  *st = nullptr;
  return 0;
}

}  // namespace

const AdapterFunctions kG711EncAdapter = {g711_Init, g711_Codec_GetVersion, g711_Config, g711_Enc, nullptr, g711_Destory};
const AdapterFunctions kG711DecAdapter = {g711_Init, g711_Codec_GetVersion, g711_Config, nullptr, g711_Dec, g711_Destory};

} }
