// Adapters of the G.722 encoder (type 26) and decoder (type 27). A call codes at most as many
// 20 ms frames as the frame list and the output room take; the rest of its input is held.
#include <algorithm>
#include <cstdint>

#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Adapters/HeldInput.h"
#include "Adapters/OutputRoom.h"
#include "Common/CodecMemory.h"
#include "G722/G722.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

const char kEncLog[] = "g722_Enc";
const char kDecLog[] = "g722_Dec";
const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";
constexpr int kPcmFrameBytes = kG722FrameSamples * 2;

struct G722AdapterState {
  void* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
  UWORD32 outLen = 0;  // the output size last answered
  HeldInput held;
};

uint64_t EncOutputSize(uint64_t inLen) { return (inLen / kPcmFrameBytes + 1) * kG722FrameOctets; }
uint64_t DecOutputSize(uint64_t inLen) { return (inLen / kG722FrameOctets + 1) * kPcmFrameBytes; }

// The G.722 mode of a bit rate; 0 for a rate no mode has.
int ModeOf(UWORD32 bitrate) {
  switch (bitrate) {
    case 64000: return 1;
    case 56000: return 2;
    case 48000: return 3;
    default: return 0;
  }
}

G722AdapterState* StateOf(void** st) { return EntryStateOf<G722AdapterState>(st); }

int SizeQuery(G722AdapterState* s, AUDIO_CODEC_Config* cfg, uint64_t (*outputSize)(uint64_t)) {
  if (cfg->malloc_mode != AUDIO_CODEC_MALLOC_QUERY || !s->configured) return -1;
  return AnswerSizeQuery(s, cfg, outputSize(cfg->inbuf_len));
}

int Configure(G722AdapterState* s, AUDIO_CODEC_Config* cfg, int (*setFormat)(int*, void**),
              uint64_t (*outputSize)(uint64_t), bool encoder) {
  int check = RepairCoefs(cfg);
  int mode = ModeOf(cfg->bitrate);
  if (mode == 0) return AUDIO_CODEC_IN_LEN_ERROR;
  if (!StoreSize(outputSize(cfg->inbuf_len), &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  if (setFormat(&mode, &s->entry) == -2) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  s->outLen = cfg->outbuf_len;
  s->mallocMode = cfg->malloc_mode;
  s->held.Clear();
  if (encoder && check == AUDIO_CODEC_RESAMPLE) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

int EntryAnswer(const char* logName, int r) {
  if (r == -2) {
    AdapterLogLine(logName);
    AdapterLine(kHandleNull);
    return r;
  }
  if (r == -7) {
    AdapterLogLine(logName);
    AdapterLine("The inLen is error!!!\n");
    return r;
  }
  return 0;
}

// Frames one call may give: the frame list holds 100, the room what it holds.
int FrameCap(uint64_t room, uint64_t written, int frameBytes) {
  const uint64_t left = room > written ? room - written : 0;
  return static_cast<int>(std::min<uint64_t>(AUDIO_MAX_FRAMES_PER_CALL, left / frameBytes));
}

// Feeds the view to the entry in pieces of one frame, then the remainder (which completes at
// most one more frame) while the cap allows; answers the entry's error or 0, and the bytes used.
template <typename Feed>
int FeedFrames(const HeldInput& view, int pieceBytes, int cap, size_t* used, int* frames, Feed feed) {
  size_t pos = 0;
  const size_t size = view.Size();
  while (*frames < cap && pos < size) {
    const size_t n = std::min<size_t>(pieceBytes, size - pos);
    int got = 0;
    int r = feed(view.Data() + pos, n, &got);
    if (r) return r;
    pos += n;
    *frames += got;
  }
  *used = pos;
  return 0;
}

void FrameList(Audio_FrameInfo* out, int frames, int frameBytes) {
  ClearFrameList(out);
  out->left_data = 0;
  out->frame_number = frames;
  for (int i = 0; i < frames; ++i) out->eachframe_length[i] = frameBytes;
}

// ---------------------------------------------------------------- encoder

int g722_Enc_Init(void** st) { return InitEntryState<G722AdapterState>(st, G722_Enc_Init, kEncLog); }
const char* g722_Enc_GetVersion(void**) { return g722Enc_GetVersion(); }
int g722_Enc_Destroy(void** st) { return DestroyEntryState<G722AdapterState>(st, G722_Enc_DeInit); }

int g722_Enc_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G722AdapterState* s = StateOf(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  int q = SizeQuery(s, cfg, EncOutputSize);
  if (q != -1) return q;
  if (cfg->bitrate == 0) return AUDIO_CODEC_IN_LEN_ERROR;
  return Configure(s, cfg, G722_Enc_SetFormat, EncOutputSize, true);
}

int g722_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  G722AdapterState* s = StateOf(st);
  if (!s || !s->entry || !in || !out || !in->pData) return EntryAnswer(kEncLog, -2);
  if (in->datalen <= 0 || (in->datalen & 1)) return EntryAnswer(kEncLog, -7);
  in->fs = 16000;
  in->channels = 1;
  in->offset = 2;
  in->depth = 16;
  const uint64_t room = OutputRoom(s->mallocMode, s->outLen, out, EncOutputSize(in->datalen));
  if (!s->held.Join(static_cast<const unsigned char*>(in->pData), in->datalen)) return EntryAnswer(kEncLog, -2);
  unsigned char* cursor = static_cast<unsigned char*>(out->pData);
  const int cap = FrameCap(room, 0, kG722FrameOctets);
  int frames = 0;
  size_t used = 0;
  AudioBuf piece = *in;
  int r = FeedFrames(s->held, kPcmFrameBytes, cap, &used, &frames, [&](const unsigned char* p, size_t n, int* got) {
    piece.pData = const_cast<unsigned char*>(p);
    piece.datalen = static_cast<int32_t>(n);
    int len = 0;
    int e = EntryAnswer(kEncLog, G722_Encode(s->entry, &piece, cursor, &len));
    cursor += len;
    *got = len / kG722FrameOctets;
    return e;
  });
  if (r || !s->held.Keep(used)) {
    s->held.Clear();
    return r ? r : EntryAnswer(kEncLog, -2);
  }
  out->datalen = frames * kG722FrameOctets;
  FrameList(out, frames, kG722FrameOctets);
  out->simple_number = frames * kG722FrameSamples;
  out->fs = 16000;
  out->channels = 1;
  out->offset = 2;
  out->depth = 16;
  return 0;
}

// ---------------------------------------------------------------- decoder

int g722_Dec_Init(void** st) { return InitEntryState<G722AdapterState>(st, G722_Dec_Init, kDecLog); }
const char* g722_Dec_GetVersion(void**) { return Kavro_g722Dec_g722_Dec_GetVersion(); }
int g722_Dec_Destroy(void** st) { return DestroyEntryState<G722AdapterState>(st, G722_Dec_DeInit); }

int g722_Dec_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G722AdapterState* s = StateOf(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  int q = SizeQuery(s, cfg, DecOutputSize);
  if (q != -1) return q;
  // The mode says which bits carry audio; a stream is not decoded at a guessed one.
  if (ModeOf(cfg->bitrate) == 0) {
    AdapterLine("The bitrate is not support!!!\n");
    return AUDIO_CODEC_CONFIG_ERROR;
  }
  return Configure(s, cfg, G722_Dec_SetFormat, DecOutputSize, false);
}

int g722_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) {
  G722AdapterState* s = StateOf(st);
  if (!s || !s->entry || !out || !in) return EntryAnswer(kDecLog, -2);
  if (len <= 0) return EntryAnswer(kDecLog, -7);
  const uint64_t room = OutputRoom(s->mallocMode, s->outLen, out, DecOutputSize(len));
  if (!s->held.Join(in, len)) return EntryAnswer(kDecLog, -2);
  unsigned char* cursor = static_cast<unsigned char*>(out->pData);
  const int cap = FrameCap(room, 0, kPcmFrameBytes);
  int frames = 0;
  size_t used = 0;
  int r = FeedFrames(s->held, kG722FrameOctets, cap, &used, &frames, [&](const unsigned char* p, size_t n, int* got) {
    AudioBuf local;
    std::memset(&local, 0, sizeof(local));
    local.pData = cursor;
    int e = EntryAnswer(kDecLog, G722_Decode(s->entry, p, static_cast<int>(n), &local));
    cursor += local.datalen;
    *got = local.datalen / kPcmFrameBytes;
    return e;
  });
  if (r || !s->held.Keep(used)) {
    s->held.Clear();
    return r ? r : EntryAnswer(kDecLog, -2);
  }
  out->datalen = frames * kPcmFrameBytes;
  FrameList(out, frames, kPcmFrameBytes);
  out->simple_number = out->datalen / 2;
  out->fs = 16000;
  out->channels = 1;
  out->offset = 2;
  out->depth = 16;
  return 0;
}

}  // namespace

const AdapterFunctions kG722EncAdapter = {g722_Enc_Init, g722_Enc_GetVersion, g722_Enc_Config, g722_Enc, nullptr,
                                          g722_Enc_Destroy};
const AdapterFunctions kG722DecAdapter = {g722_Dec_Init, g722_Dec_GetVersion, g722_Dec_Config, nullptr, g722_Dec,
                                          g722_Dec_Destroy};

} }
