// Adapters of the Opus encoder (type 68) and decoder (type 69). The encoder is fed one frame's
// PCM per entry call and codes at most as many packets as the frame list and the output room
// take, holding the rest; the decoder takes each call's input as one packet (or, with the
// per-packet header, as a byte stream of packets).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Adapters/HeldInput.h"
#include "Adapters/OutputRoom.h"
#include "Adapters/PieceEncoder.h"
#include "Common/CodecMemory.h"
#include "Opus/Opus.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

const char kLog[] = "OPUS";
const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";
const char kInLen[] = "The inLen is error!!!\n";

int Fail(int code, const char* line) {
  AdapterLogLine(kLog);
  AdapterLine(line);
  return code;
}

// The entry's answers as the adapter gives them: -2 for a missing state, any other failure
// after the length line.
int EntryAnswer(int r) {
  if (r == 0) return 0;
  return Fail(r, r == -2 ? kHandleNull : kInLen);
}

int ClampLen(UWORD32 len) { return len > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(len); }

// ---------------------------------------------------------------- encoder

struct OpusEncAdapterState {
  void* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
  UWORD32 outLen = 0;
  uint64_t chunk = 0;       // PCM bytes of one frame
  uint64_t packetRoom = 0;  // the most one packet takes, header included
  HeldInput held;
};

// Every frame of the input, and one more that staged PCM may complete, at the largest packet.
uint64_t EncOutputSize(const OpusEncAdapterState* s, uint64_t inLen) {
  return (inLen / std::max<uint64_t>(s->chunk, 1) + 1) * s->packetRoom;
}

int OPUS_enc_init(void** st) { return InitEntryState<OpusEncAdapterState>(st, OPUS_Enc_Init, kLog); }
const char* OPUS_enc_getversion(void**) { return OPUS_CODEC_GetVersion(); }
int OPUS_enc_destroy(void** st) { return DestroyEntryState<OpusEncAdapterState>(st, OPUS_Enc_DeInit); }

int OPUS_enc_config(void** st, AUDIO_CODEC_Config* cfg) {
  OpusEncAdapterState* s = EntryStateOf<OpusEncAdapterState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    return AnswerSizeQuery(s, cfg, EncOutputSize(s, cfg->inbuf_len));
  }
  const int check = RepairCoefs(cfg);
  OpusEncParams p = {static_cast<int32_t>(cfg->frequency),   static_cast<int32_t>(cfg->channels),
                     static_cast<int32_t>(cfg->bitrate),     static_cast<int32_t>(cfg->mode),
                     static_cast<int32_t>(cfg->bitrate_Mode), static_cast<int32_t>(cfg->bandwidth),
                     static_cast<int32_t>(cfg->frame_size),  static_cast<int32_t>(cfg->max_payload),
                     static_cast<int32_t>(cfg->complexity),  static_cast<int32_t>(cfg->inbandfec),
                     static_cast<int32_t>(cfg->Module_Enable), static_cast<int32_t>(cfg->packet_loss_perc),
                     static_cast<int32_t>(cfg->variable_duration), static_cast<int32_t>(cfg->package_format)};
  s->configured = false;
  s->held.Clear();
  if (int r = OPUS_Enc_SetFormat(&s->entry, &p)) {
    if (r == -2) AdapterLine(kHandleNull);
    return FormatFailure(r);
  }
  // frame_size is in tenths of a millisecond.
  s->chunk = uint64_t(cfg->frame_size) * cfg->frequency * cfg->channels * 2 / 10000;
  s->packetRoom = uint64_t(cfg->max_payload) + (cfg->package_format ? kOpusHeaderBytes : 0);
  if (!StoreSize(EncOutputSize(s, cfg->inbuf_len), &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  s->outLen = cfg->outbuf_len;
  s->mallocMode = cfg->malloc_mode;
  if (check == AUDIO_CODEC_RESAMPLE) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

int OPUS_enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  OpusEncAdapterState* s = EntryStateOf<OpusEncAdapterState>(st);
  if (!s || !s->entry || !in || !out || !in->pData || s->chunk == 0) return Fail(AUDIO_CODEC_POINTER_NULL, kHandleNull);
  if (in->datalen < 1) return Fail(AUDIO_CODEC_IN_LEN_ERROR, kInLen);
  const PieceFrames f = {s->chunk, s->packetRoom,
                         OutputRoom(s->mallocMode, s->outLen, out, EncOutputSize(s, uint64_t(in->datalen)))};
  bool memoryFailed = false;
  const int r = EncodePieces(s->held, in, out, f, [&](AudioBuf* piece, unsigned char* to, int* len) {
    return EntryAnswer(OPUS_Enc_Encode(&s->entry, piece, to, len));
  }, &memoryFailed);
  if (memoryFailed) return Fail(AUDIO_CODEC_ALLOC_FAILED, "The memary alloc is error!!!\n");
  out->fs = in->fs;
  out->depth = in->depth;
  out->offset = in->offset;
  out->channels = in->channels;
  return r;
}

// ---------------------------------------------------------------- decoder

struct OpusDecAdapterState {
  void* entry = nullptr;
  bool configured = false;
  bool header = false;
  UWORD32 mallocMode = 0;
};

int OPUS_dec_init(void** st) { return InitEntryState<OpusDecAdapterState>(st, OPUS_Dec_Init, kLog); }
const char* OPUS_dec_getversion(void**) { return OPUS_CODEC_GetVersion(); }
int OPUS_dec_destroy(void** st) { return DestroyEntryState<OpusDecAdapterState>(st, OPUS_Dec_DeInit); }

int OPUS_dec_config(void** st, AUDIO_CODEC_Config* cfg) {
  OpusDecAdapterState* s = EntryStateOf<OpusDecAdapterState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  int room = 0;
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    if (OPUS_Dec_GetSize(&s->entry, ClampLen(cfg->inbuf_len), &room) != 0) return AUDIO_CODEC_IN_LEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(room);
    return AUDIO_CODEC_RUN_OK;
  }
  cfg->depth = 16;
  cfg->offset = cfg->channels * 2;
  RepairCoefs(cfg);
  OpusDecParams p = {static_cast<int32_t>(cfg->frequency), static_cast<int32_t>(cfg->channels),
                     static_cast<int32_t>(cfg->package_format)};
  s->configured = false;
  if (int r = OPUS_Dec_SetFormat(&s->entry, &p)) {
    if (r == -2) AdapterLine(kHandleNull);
    return FormatFailure(r);
  }
  s->header = p.header != 0;
  s->mallocMode = cfg->malloc_mode;
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_OWNED) {
    if (OPUS_Dec_GetSize(&s->entry, ClampLen(cfg->inbuf_len), &room) != 0) return AUDIO_CODEC_IN_LEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(room);
  }
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

void DescribePlain(const AudioBuf& local, Audio_FrameInfo* out) {
  if (local.datalen <= 0) {
    out->fs = out->datalen = out->depth = out->offset = out->channels = 0;
    out->simple_number = out->left_data = out->frame_number = 0;
    return;
  }
  out->fs = local.fs;
  out->datalen = local.datalen;
  out->depth = local.depth;
  out->offset = local.offset;
  out->channels = local.channels;
  out->simple_number = local.datalen / 2;
  out->left_data = 0;
  out->eachframe_length[0] = local.datalen;
  // 20 ms frames at the output's rate and channels.
  const int64_t frameBytes = int64_t(local.fs) * local.channels * 200 * 2 / 10000;
  out->frame_number = frameBytes > 0 ? static_cast<int32_t>(local.datalen / frameBytes) : 0;
}

int OPUS_dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) {
  OpusDecAdapterState* s = EntryStateOf<OpusDecAdapterState>(st);
  if (!s || !s->entry || !out || !in) return Fail(AUDIO_CODEC_POINTER_NULL, kHandleNull);
  if (len < 1) return Fail(AUDIO_CODEC_IN_LEN_ERROR, kInLen);
  if (s->mallocMode == AUDIO_CODEC_MALLOC_OWNED) {
    // One packet per call: a packet longer than the buffer can take is asked room for first,
    // once it is known to be one the entry takes (the call after a grown buffer must not fail).
    if (!s->header && len > kOpusMaxPacket) return Fail(AUDIO_CODEC_IN_LEN_ERROR, kInLen);
    const long long need = s->header ? -1 : OpusPacketPcmBytes(&s->entry, in, len);
    if (need > 0 && !HasRoom(out, static_cast<unsigned long long>(need))) return AUDIO_CODEC_OUTBUF_ERROR;
    Audio_FrameInfo packet;
    std::memset(&packet, 0, sizeof(packet));
    packet.pData = in;
    packet.datalen = len;
    packet.depth = 16;
    packet.offset = 2;
    packet.channels = 1;
    packet.frame_number = 1;
    packet.eachframe_length_in[0] = len;
    return EntryAnswer(OPUS_Dec_Decode_Frame(&s->entry, &packet, out));
  }
  if (s->mallocMode != 0) return 0;
  AudioBuf local;
  std::memset(&local, 0, sizeof(local));
  local.pData = out->pData;
  local.buflen = out->buflen;
  const int r = OPUS_Dec_Decode(&s->entry, in, len, &local);
  DescribePlain(local, out);
  return EntryAnswer(r);
}

}  // namespace

const AdapterFunctions kOpusEncAdapter = {OPUS_enc_init, OPUS_enc_getversion, OPUS_enc_config, OPUS_enc, nullptr,
                                          OPUS_enc_destroy};
const AdapterFunctions kOpusDecAdapter = {OPUS_dec_init, OPUS_dec_getversion, OPUS_dec_config, nullptr, OPUS_dec,
                                          OPUS_dec_destroy};

} }
