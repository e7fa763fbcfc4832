// Adapters of the G.726 encoder (type 6) and decoder (type 7): one coding call per input.
#include <cstdint>

#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Adapters/OutputRoom.h"
#include "Common/CodecMemory.h"
#include "G726/G726.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

const char kEncLog[] = "g726_Enc";
const char kDecLog[] = "g726_Dec";
const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";

struct G726AdapterState {
  void* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
  UWORD32 outLen = 0;  // the output size last answered
  int bits = 0;
};

uint64_t EncOutputSize(uint64_t inLen) { return inLen / 2 + 100; }
uint64_t DecOutputSize(uint64_t inLen) { return inLen * 8 + 100; }

bool IsG726Rate(UWORD32 bitrate) {
  return bitrate == 16000 || bitrate == 24000 || bitrate == 32000 || bitrate == 40000;
}

G726AdapterState* StateOf(void** st) { return EntryStateOf<G726AdapterState>(st); }

// The configuration both directions share once the rate is known to be usable.
int Configure(G726AdapterState* s, AUDIO_CODEC_Config* cfg, int (*setFormat)(void*, const int*),
              uint64_t (*outputSize)(uint64_t), bool encoder) {
  int check = RepairCoefs(cfg);
  const int fmt[2] = {static_cast<int>(cfg->bitrate / 8000),
                      static_cast<int>(((cfg->standard << 4) & 0xFF) | (cfg->code_format & 15))};
  if (setFormat(s->entry, fmt) == -2) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (!StoreSize(outputSize(cfg->inbuf_len), &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  s->outLen = cfg->outbuf_len;
  s->mallocMode = cfg->malloc_mode;
  s->bits = fmt[0];
  if (encoder && check == AUDIO_CODEC_RESAMPLE) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

// The size query of malloc mode 3; answers -1 when the call is a full configuration.
int SizeQuery(G726AdapterState* s, AUDIO_CODEC_Config* cfg, uint64_t (*outputSize)(uint64_t)) {
  if (cfg->malloc_mode != AUDIO_CODEC_MALLOC_QUERY || !s->configured) return -1;
  return AnswerSizeQuery(s, cfg, outputSize(cfg->inbuf_len));
}

// Maps an entry answer to the adapter's, after its lines; 0 on success.
int EntryAnswer(const char* logName, int r) {
  if (r == -2) {
    AdapterLogLine(logName);
    AdapterLine(kHandleNull);
    return r;
  }
  if (r == -3) {
    AdapterLogLine(logName);
    AdapterLine("The inLen is error!!!\n");
    return r;
  }
  return 0;
}

int RoomTooSmall(const char* logName) {
  AdapterLogLine(logName);
  AdapterLine("The outbuf is too small!!!\n");
  return AUDIO_CODEC_BUFLEN_ERROR;
}

void OneFrame(Audio_FrameInfo* out) {
  ClearFrameList(out);
  out->left_data = 0;
  out->frame_number = out->datalen > 0 ? 1 : 0;
  out->eachframe_length[0] = out->datalen;
}

// ---------------------------------------------------------------- encoder

int g726_Enc_Init(void** st) { return InitEntryState<G726AdapterState>(st, g726_enc_init, kEncLog); }
const char* g726_Enc_GetVersion(void**) { return g726_enc_GetVersion(); }
int g726_Enc_Destroy(void** st) { return DestroyEntryState<G726AdapterState>(st, g726_enc_deInit); }

int g726_Enc_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G726AdapterState* s = StateOf(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  int q = SizeQuery(s, cfg, EncOutputSize);
  if (q != -1) return q;
  // A rate of 0 names no code word size.
  if (cfg->bitrate == 0) return AUDIO_CODEC_FREQUENCY_ERROR;
  return Configure(s, cfg, g726_enc_setFormat, EncOutputSize, true);
}

int g726_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  G726AdapterState* s = StateOf(st);
  if (!s || !s->entry || !in || !out || s->bits < 2) return EntryAnswer(kEncLog, -2);
  const int64_t step = in->offset < 2 ? 2 : in->offset;
  const uint64_t samples = in->datalen > 0 ? static_cast<uint64_t>(in->datalen / step) : 0;
  const uint64_t most = (7 + samples * s->bits) / 8;
  const uint64_t room = OutputRoom(s->mallocMode, s->outLen, out, EncOutputSize(in->datalen > 0 ? in->datalen : 0));
  if (most > room) return RoomTooSmall(kEncLog);
  int r = EntryAnswer(kEncLog, g726_enc(s->entry, in, static_cast<unsigned char*>(out->pData), &out->datalen));
  if (r) return r;
  OneFrame(out);
  out->simple_number = out->datalen * 8 / s->bits;
  return 0;
}

// ---------------------------------------------------------------- decoder

int g726_Dec_Init(void** st) { return InitEntryState<G726AdapterState>(st, g726_dec_init, kDecLog); }
const char* g726_Dec_GetVersion(void**) { return g726_dec_GetVersion(); }
int g726_Dec_Destroy(void** st) { return DestroyEntryState<G726AdapterState>(st, g726_dec_deInit); }

int g726_Dec_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G726AdapterState* s = StateOf(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  int q = SizeQuery(s, cfg, DecOutputSize);
  if (q != -1) return q;
  // Code words of an unknown size cannot be decoded at a guessed one.
  if (!IsG726Rate(cfg->bitrate)) {
    AdapterLine("The bitrate is not support!!!\n");
    return AUDIO_CODEC_CONFIG_ERROR;
  }
  return Configure(s, cfg, g726_dec_setFormat, DecOutputSize, false);
}

int g726_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) {
  G726AdapterState* s = StateOf(st);
  if (!s || !s->entry || !out || s->bits < 2) return EntryAnswer(kDecLog, -2);
  const uint64_t octets = len > 0 ? static_cast<uint64_t>(len) : 0;
  const uint64_t most = (octets * 8 + s->bits - 1) / s->bits * 2;
  if (most > OutputRoom(s->mallocMode, s->outLen, out, DecOutputSize(octets))) return RoomTooSmall(kDecLog);
  AudioBuf local;
  std::memset(&local, 0, sizeof(local));
  local.pData = out->pData;
  int r = EntryAnswer(kDecLog, g726_dec(s->entry, in, len, &local));
  if (r) return r;
  out->datalen = local.datalen;
  OneFrame(out);
  out->fs = 8000;
  out->channels = 1;
  out->offset = 2;
  out->depth = 16;
  out->simple_number = out->datalen / 2;
  return 0;
}

}  // namespace

const AdapterFunctions kG726EncAdapter = {g726_Enc_Init, g726_Enc_GetVersion, g726_Enc_Config, g726_Enc, nullptr,
                                          g726_Enc_Destroy};
const AdapterFunctions kG726DecAdapter = {g726_Dec_Init, g726_Dec_GetVersion, g726_Dec_Config, nullptr, g726_Dec,
                                          g726_Dec_Destroy};

} }
