// Adapters of the G.723.1 encoder (type 24) and decoder (type 25). The encoder codes at most as
// many 30 ms frames as the frame list and the output room take and holds the rest; the decoder
// asks for the room its input needs, silence descriptions and frames not sent included.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Adapters/HeldInput.h"
#include "Adapters/OutputRoom.h"
#include "Adapters/PieceEncoder.h"
#include "Common/CodecMemory.h"
#include "G7231/G7231.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

const char kEncLog[] = "g723_Enc";
const char kDecLog[] = "g723_Dec";
const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";
const char kInLen[] = "The inLen is error!!!\n";
constexpr int kFrameSamples = kG7231PcmFrameBytes / 2;

int Fail(const char* logName, int code) {
  AdapterLogLine(logName);
  AdapterLine(code == AUDIO_CODEC_POINTER_NULL ? kHandleNull : kInLen);
  return code;
}

void Describe8k(Audio_FrameInfo* out) {
  out->fs = 8000;
  out->channels = 1;
  out->offset = 2;
  out->depth = 16;
  out->left_data = 0;
}

// ---------------------------------------------------------------- encoder

struct G7231EncAdapterState {
  void* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
  UWORD32 outLen = 0;
  uint64_t frameBytes = 24;
  HeldInput held;
};

uint64_t EncOutputSize(const G7231EncAdapterState* s, uint64_t inLen) {
  return s->frameBytes * (inLen / kG7231PcmFrameBytes + 1);
}

int g7231_Enc_Init(void** st) { return InitEntryState<G7231EncAdapterState>(st, g723enc_init, kEncLog); }
const char* g7231_Enc_GetVersion(void**) { return g723Enc_GetVersion(); }
int g7231_Enc_Destroy(void** st) { return DestroyEntryState<G7231EncAdapterState>(st, g723enc_deInit); }

int g7231_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G7231EncAdapterState* s = EntryStateOf<G7231EncAdapterState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    return AnswerSizeQuery(s, cfg, EncOutputSize(s, cfg->inbuf_len));
  }
  const int check = RepairCoefs(cfg);
  if (cfg->bitrate != 6300 && cfg->bitrate != 5300) return AUDIO_CODEC_POINTER_NULL;
  s->configured = false;
  s->held.Clear();
  // 5.3 kbit/s is answered as a mode the encoder does not take.
  if (int r = g723enc_setMode(s->entry, cfg->bitrate == 5300 ? 1 : 0)) {
    if (r == -2) AdapterLine(kHandleNull);
    return FormatFailure(r);
  }
  s->frameBytes = 24;
  if (!StoreSize(EncOutputSize(s, cfg->inbuf_len), &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  s->outLen = cfg->outbuf_len;
  s->mallocMode = cfg->malloc_mode;
  if (check == AUDIO_CODEC_RESAMPLE) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

int g7231_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  G7231EncAdapterState* s = EntryStateOf<G7231EncAdapterState>(st);
  if (!s || !s->entry || !in || !out || !in->pData) return Fail(kEncLog, AUDIO_CODEC_POINTER_NULL);
  if (in->datalen < 1 || (in->datalen & 1)) return Fail(kEncLog, AUDIO_CODEC_IN_LEN_ERROR);
  in->fs = 8000;
  in->channels = 1;
  in->offset = 2;
  in->depth = 16;
  const PieceFrames f = {kG7231PcmFrameBytes, s->frameBytes,
                         OutputRoom(s->mallocMode, s->outLen, out, EncOutputSize(s, uint64_t(in->datalen)))};
  bool memoryFailed = false;
  const int r = EncodePieces(s->held, in, out, f, [&](AudioBuf* piece, unsigned char* to, int* len) {
    const int e = g723enc(s->entry, piece, to, len);
    return e == 0 ? 0 : Fail(kEncLog, e == -2 ? AUDIO_CODEC_POINTER_NULL : AUDIO_CODEC_IN_LEN_ERROR);
  }, &memoryFailed);
  if (memoryFailed) return Fail(kEncLog, AUDIO_CODEC_ALLOC_FAILED);
  Describe8k(out);
  return r;
}

// ---------------------------------------------------------------- decoder

struct G7231DecAdapterState {
  void* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
};

int g7231_Dec_Init(void** st) { return InitEntryState<G7231DecAdapterState>(st, g723dec_init, kDecLog); }
const char* g7231_Dec_GetVersion(void**) { return g723Dec_GetVersion(); }
int g7231_Dec_Destroy(void** st) { return DestroyEntryState<G7231DecAdapterState>(st, g723dec_deInit); }

int g7231_Dec_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G7231DecAdapterState* s = EntryStateOf<G7231DecAdapterState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  const uint64_t in = cfg->inbuf_len;
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    return StoreSize((in / 20 + 1) * kG7231PcmFrameBytes, &cfg->outbuf_len) ? AUDIO_CODEC_RUN_OK
                                                                             : AUDIO_CODEC_BUFLEN_ERROR;
  }
  if (int r = g723dec_reset(s->entry)) {
    if (r == -2) AdapterLine(kHandleNull);
    return FormatFailure(r);
  }
  if (!StoreSize(in / 20 * kG7231PcmFrameBytes + kG7231PcmFrameBytes, &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  s->mallocMode = cfg->malloc_mode;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

int g7231_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) {
  G7231DecAdapterState* s = EntryStateOf<G7231DecAdapterState>(st);
  if (!s || !s->entry || !out || !in) return Fail(kDecLog, AUDIO_CODEC_POINTER_NULL);
  if (len < 1) return Fail(kDecLog, AUDIO_CODEC_IN_LEN_ERROR);
  // Short frames (4 and 1 octets) give 480 bytes each: more than the size rule foresees.
  const int64_t need = G7231DecodedBytes(s->entry, in, len);
  if (!HasRoom(out, static_cast<unsigned long long>(need))) return AUDIO_CODEC_OUTBUF_ERROR;
  AudioBuf local;
  std::memset(&local, 0, sizeof(local));
  local.pData = out->pData;
  local.buflen = out->buflen;
  const int r = g723dec(s->entry, in, len, &local);
  if (r != 0) return Fail(kDecLog, r == -2 ? AUDIO_CODEC_POINTER_NULL : AUDIO_CODEC_IN_LEN_ERROR);
  ClearFrameList(out);
  out->datalen = local.datalen;
  const int frames = local.datalen / kG7231PcmFrameBytes;
  out->frame_number = std::min(frames, AUDIO_MAX_FRAMES_PER_CALL);
  for (int i = 0; i < out->frame_number; ++i) out->eachframe_length[i] = kG7231PcmFrameBytes;
  out->simple_number = frames * kFrameSamples;
  Describe8k(out);
  return 0;
}

}  // namespace

const AdapterFunctions kG7231EncAdapter = {g7231_Enc_Init, g7231_Enc_GetVersion, g7231_Config, g7231_Enc, nullptr,
                                           g7231_Enc_Destroy};
const AdapterFunctions kG7231DecAdapter = {g7231_Dec_Init, g7231_Dec_GetVersion, g7231_Dec_Config, nullptr, g7231_Dec,
                                           g7231_Dec_Destroy};

} }
