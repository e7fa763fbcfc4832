// Adapters of the AAC encoder (type 64) and decoder (type 65).
#include <cstdint>
#include <cstring>

#include "AAC/AacDec.h"
#include "AAC/AacEnc.h"
#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Common/CodecMemory.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// Puts the AAC encoder and decoder entry layers behind the two function tables at the end, which
// share one handle, config and frame record style. Encoding cuts the input into chunks of 1024
// samples per channel, codes them one by one and lists the length of what each gives; input the
// frame list cannot take waits in the state and goes first next time. An empty input ends the
// stream: what is still held is coded once into a side buffer and handed out in whole frames over
// as many calls as needed. Decoding holds no bytes at this level and mostly translates records and
// status codes. Config must come before coding, because it sets the format and the buffer mode.
const char kEncLog[] = "AAC_Enc";
const char kDecLog[] = "AAC_Dec";
const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";

// Input held back by the encoder adapter when one call brought more than the frame list holds.
struct Pending {
  unsigned char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  // Grows by doubling from 4096, so a need of 10000 gives 16384. It changes capacity but not size,
  // which the caller sets after filling. Growth moves the bytes, so a pointer taken from data
  // earlier must be read again.
  bool Reserve(size_t need) {
    if (need <= capacity) return true;
    size_t cap = capacity ? capacity : 4096;
    while (cap < need) cap *= 2;
    unsigned char* p = AcAllocBytes(cap);  // made first: on failure the old bytes stay
    if (!p) return false;
    if (size) std::memcpy(p, data, size);
    AcFreeBytes(data);
    data = p;
    capacity = cap;
    return true;
  }
  void Release() {
    AcFreeBytes(data);
    data = nullptr;
    size = capacity = 0;
  }
};

// Two byte stores with opposite contents: pending holds PCM not yet coded, tail holds finished
// ADTS frames not yet handed out. Setting a size to 0 empties a store but keeps its memory for
// reuse; AAC_Enc_Destroy releases both.
struct AacEncAdapterState {
  AacEncState* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
  // Stays 0 until a format was accepted, and AAC_Enc refuses to run below 1, so the chunk size
  // there cannot be zero.
  int channels = 0;
  Pending pending;
  // The end of the stream: the frames the entry's flush gave, handed out as room allows.
  AudioBuf lastInput{};
  // Set by the first end-of-stream call so that the entry is flushed once; AAC_Config clears it.
  bool flushed = false;
  Pending tail;
};

struct AacDecAdapterState {
  AacDecState* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
};

// Allows 768 bytes for each full 2048 bytes of input (1024 samples of one channel) and 768 more
// for the remainder. An inLen of 5000 gives 2 * 768 + 768 = 2304.
uint64_t EncOutputSize(UWORD32 inLen) { return (uint64_t(inLen) >> 11) * 768 + 768; }

// ---------------------------------------------------------------- encoder

int AAC_Enc_init(void** st) {
  if (!st) return 1;
  AacEncAdapterState* s = AcNew<AacEncAdapterState>();
  if (!s || AAC_Enc_Init(&s->entry) != AUDIO_CODEC_RUN_OK) {
    AcDelete(s);
    AdapterLogLine(kEncLog);
    AdapterLine("It is failed to init!!!\n");
    return 1;
  }
  *st = s;
  return 0;
}

const char* AAC_Enc_GetVersion(void**) { return AACEnc_GetVersion(); }

// Turns the shared configuration into the entry's parameters and starts a new stream. The state's
// own fields change only after the entry has accepted the format, so a refused one leaves the held
// bytes in place.
int AAC_Config(void** st, AUDIO_CODEC_Config* cfg) {
  AacEncAdapterState* s = st ? static_cast<AacEncAdapterState*>(*st) : nullptr;
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  // On a configured handle a query only computes a size, so it can come in mid-stream without
  // resetting the encoder or losing held input.
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    uint64_t n = EncOutputSize(cfg->inbuf_len);
    if (n > UINT32_MAX) return AUDIO_CODEC_BUFLEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(n);
    return AUDIO_CODEC_RUN_OK;
  }
  // Must run before the parameters are read, since it may mend the values in cfg.
  int check = RepairCoefs(cfg);
  AacEncParams p;
  p.sampleRate = static_cast<int32_t>(cfg->frequency);
  p.channels = static_cast<int32_t>(cfg->channels);
  p.bitRate = static_cast<int32_t>(cfg->bitrate);
  // Packs the object type into bits 4-7 and block switching into bits 0-3: profile 1 with
  // block_switch 2 gives 0x12.
  p.options = static_cast<int32_t>(((cfg->profile << 4) | cfg->block_switch) & 0xFF);
  int r = AAC_Enc_SetFormat(&p, &s->entry);
  switch (r) {
    case AUDIO_CODEC_RUN_OK: break;
    case AUDIO_CODEC_POINTER_NULL: AdapterLine(kHandleNull); return r;
    case AUDIO_CODEC_CHANNEL_ERROR: AdapterLine("The channle set error!!!\n"); return r;
    case AUDIO_CODEC_ALLOC_FAILED: AdapterLine("The memary alloc is error!!!\n"); return r;
    case AUDIO_CODEC_SETCONF_ERROR: AdapterLine("The para is set error!!!\n"); return r;
    default: return FormatFailure(r);
  }
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_OWNED) {
    uint64_t n = EncOutputSize(cfg->inbuf_len);
    if (n > UINT32_MAX) return AUDIO_CODEC_BUFLEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(n);
  }
  s->mallocMode = cfg->malloc_mode;
  s->channels = p.channels;
  // Held input and undelivered frames belong to the old format and must not reach the new stream.
  s->pending.size = 0;
  s->flushed = false;
  s->tail.size = 0;
  // The answer is passed on although the format is set; configured keeps its earlier value on this
  // path.
  if (check == AUDIO_CODEC_RESAMPLE) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

// 0 for an answer that counts as success, else the answer after its lines.
int EncAnswer(int r) {
  switch (r) {
    case AUDIO_CODEC_BITRATE_ERROR:
    case AUDIO_CODEC_IN_LEN_ERROR:
      AdapterLogLine(kEncLog);
      AdapterLine("The inLen is error!!!\n");
      return r;
    case AUDIO_CODEC_CHANNEL_ERROR:
      AdapterLogLine(kEncLog);
      AdapterLine("The channel is error!!!\n");
      return r;
    case AUDIO_CODEC_OFFSET_ERROR:
      AdapterLogLine(kEncLog);
      AdapterLine("The offset is error!!!\n");
      return r;
    case AUDIO_CODEC_POINTER_NULL:
      AdapterLogLine(kEncLog);
      AdapterLine(kHandleNull);
      return r;
    case AUDIO_CODEC_BUFLEN_ERROR:  // a frame found no room: never a success
      AdapterLogLine(kEncLog);
      return r;
    default:
      return 0;
  }
}

// The 13-bit frame length of the ADTS header at p (7 bytes available).
size_t AdtsLength(const unsigned char* p) {
  return (size_t(p[3] & 3u) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
}

// At the end of the stream: codes what the adapter and the entry still hold, then hands
// out whole frames while the caller's room (out->buflen) takes them.
int AAC_Enc_Drain(AacEncAdapterState* s, Audio_FrameInfo* out) {
  out->frame_number = 0;
  out->simple_number = 0;
  out->datalen = 0;
  ClearFrameList(out);
  if (!s->flushed) {
    // Set before the work, so a failure below is not followed by a second flush; later calls go
    // straight to handing out.
    s->flushed = true;
    const long long pendingRoom =
        s->pending.size > 0 ? AAC_Enc_OutputBound(s->entry, static_cast<long long>(s->pending.size),
                                                  s->lastInput.offset, 0x7FFF)
                            : 0;
    const long long flushRoom = AAC_Enc_FlushBound(s->entry);
    // The sum must fit an int because the entry layer takes its room as one. The whole space is
    // reserved up front, since the two coding calls below write into tail one after the other.
    if (flushRoom <= 0 || pendingRoom < 0 || pendingRoom + flushRoom > 0x7FFFFFFF ||
        !s->tail.Reserve(size_t(pendingRoom + flushRoom)))
      return EncAnswer(AUDIO_CODEC_POINTER_NULL);
    int len = 0;
    if (s->pending.size > 0) {
      AudioBuf work = s->lastInput;
      work.pData = s->pending.data;
      work.datalen = static_cast<int32_t>(s->pending.size);
      if (int r = EncAnswer(AAC_Enc_EncodeRoom(s->entry, &work, s->tail.data, static_cast<int>(pendingRoom), &len)))
        return r;
      s->pending.size = 0;
    }
    int flushed = 0;
    // Flushing comes after the pending input, which is earlier in the stream, and its frames are
    // placed directly behind.
    if (int r = EncAnswer(AAC_Enc_Encode_flushRoom(s->entry, s->tail.data + len, static_cast<int>(flushRoom), &flushed)))
      return r;
    s->tail.size = size_t(len) + size_t(flushed);
  }
  unsigned char* dst = static_cast<unsigned char*>(out->pData);
  const size_t room = out->buflen > 0 ? size_t(out->buflen) : 0;
  size_t at = 0;
  while (dst && at + 7 <= s->tail.size && out->frame_number < AUDIO_MAX_FRAMES_PER_CALL) {
    const size_t n = AdtsLength(s->tail.data + at);
    // A length below the 7 header bytes would not move past a frame, and 0 would repeat the same
    // spot, so the loop stops. It also stops before a frame that would pass the end of tail or the
    // caller's room, so frames are never split.
    if (n < 7 || at + n > s->tail.size || size_t(out->datalen) + n > room) break;
    std::memcpy(dst + out->datalen, s->tail.data + at, n);
    out->eachframe_length[out->frame_number++] = static_cast<int32_t>(n);
    out->simple_number += 1024;
    out->datalen += static_cast<int32_t>(n);
    at += n;
  }
  // What is not handed out now waits for the next call; a frame that can never fit is dropped.
  if (at == 0 && s->tail.size > 0 && out->datalen == 0) at = s->tail.size;
  // The regions can overlap, hence memmove; the next undelivered frame is then at the front again.
  std::memmove(s->tail.data, s->tail.data + at, s->tail.size - at);
  s->tail.size -= at;
  // The end-of-stream call brings no format of its own, so the output is described by the last
  // real input.
  out->fs = s->lastInput.fs;
  out->depth = s->lastInput.depth;
  out->offset = s->lastInput.offset;
  out->channels = s->lastInput.channels;
  return 0;
}

// Codes held input plus new input until the input or the frame list runs out. Anything left over
// is kept in pending, so a caller need not resend it.
int AAC_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  AacEncAdapterState* s = st ? static_cast<AacEncAdapterState*>(*st) : nullptr;
  if (!s || !s->entry || !in || !out || s->channels < 1) return EncAnswer(AUDIO_CODEC_POINTER_NULL);
  // Tested before lastInput is overwritten, because the drain still needs the previous format.
  if (in->pData == nullptr && in->datalen == 0) return AAC_Enc_Drain(s, out);
  s->lastInput = *in;
  // One frame of 16-bit samples, 1024 * 2 bytes per channel: 4096 for stereo.
  const size_t chunk = size_t(s->channels) * 2048;
  const long long bytes = static_cast<long long>(s->pending.size) + (in->datalen > 0 ? in->datalen : 0);
  // The bound counts held and new bytes together and is checked before either is touched, so the
  // caller can repeat the same call with a larger buffer and lose nothing.
  if (!HasRoom(out, static_cast<unsigned long long>(
                        AAC_Enc_OutputBound(s->entry, bytes, in->offset, AUDIO_MAX_FRAMES_PER_CALL))))
    return AUDIO_CODEC_OUTBUF_ERROR;
  out->frame_number = 0;
  out->simple_number = 0;
  ClearFrameList(out);

  // Input held back by the previous call goes first.
  const unsigned char* src = static_cast<const unsigned char*>(in->pData);
  size_t total = in->datalen > 0 ? size_t(in->datalen) : 0;
  const bool fromPending = s->pending.size > 0;
  if (fromPending) {
    // New bytes are appended behind the held ones to keep the samples in order. src is set only
    // afterwards, as Reserve may have moved the data.
    if (!src || !s->pending.Reserve(s->pending.size + total)) return EncAnswer(AUDIO_CODEC_POINTER_NULL);
    std::memcpy(s->pending.data + s->pending.size, src, total);
    s->pending.size += total;
    src = s->pending.data;
    total = s->pending.size;
  }

  AudioBuf work = *in;
  unsigned char* cursor = static_cast<unsigned char*>(out->pData);
  int64_t written = 0;
  size_t pos = 0;
  int failure = 0;
  // Codes the next bytes at pos and moves the cursors on. A call that gives no output, as while
  // the encoder's delay fills, takes no slot in the frame list, so more chunks than slots can be
  // consumed.
  auto codeOne = [&](size_t bytes) {
    work.pData = const_cast<unsigned char*>(src + pos);
    work.datalen = static_cast<int32_t>(bytes);
    int len = 0;
    int r = EncAnswer(AAC_Enc_EncodeRoom(s->entry, &work, cursor, RoomLeft(out, written), &len));
    pos += bytes;
    if (r) {
      failure = r;
      return;
    }
    if (len > 0) {
      out->eachframe_length[out->frame_number] = len;
      out->frame_number++;
      out->simple_number += static_cast<int32_t>(chunk / 2);
      cursor += len;
      written += len;
    }
  };
  while (!failure && total - pos >= chunk && out->frame_number < AUDIO_MAX_FRAMES_PER_CALL) codeOne(chunk);
  // A remainder shorter than a chunk also goes to the entry layer, which stages samples until a
  // frame is full. With 10000 stereo bytes, two chunks of 4096 are coded and 1808 bytes follow
  // here.
  if (!failure && pos < total && out->frame_number < AUDIO_MAX_FRAMES_PER_CALL) codeOne(total - pos);

  // What the frame list could not take stays for the next call.
  if (failure) {
    // After a failure the held input is dropped, so the next call starts from its own bytes.
    s->pending.size = 0;
  } else if (pos < total) {
    const size_t rest = total - pos;
    // The rest already lies in pending and only slides to the front; otherwise it is still in the
    // caller's buffer, which may not outlive this call, and has to be copied.
    if (fromPending) {
      std::memmove(s->pending.data, s->pending.data + pos, rest);
      s->pending.size = rest;
    } else if (s->pending.Reserve(rest)) {
      std::memcpy(s->pending.data, src + pos, rest);
      s->pending.size = rest;
    } else {
      failure = EncAnswer(AUDIO_CODEC_POINTER_NULL);
    }
  } else {
    s->pending.size = 0;
  }
  out->datalen = static_cast<int32_t>(written);
  out->fs = work.fs;
  out->depth = work.depth;
  out->offset = work.offset;
  out->channels = work.channels;
  return failure;
}

int AAC_Enc_Destroy(void** st) {
  if (!st || !*st) return 0;
  AacEncAdapterState* s = static_cast<AacEncAdapterState*>(*st);
  if (s->entry) AAC_Enc_DeInit(s->entry);
  s->pending.Release();
  s->tail.Release();
  AcDelete(s);
  *st = nullptr;
  return 0;
}

// ---------------------------------------------------------------- decoder

int AAC_Dec_Init(void** st) {
  if (!st) return 1;
  AacDecAdapterState* s = AcNew<AacDecAdapterState>();
  if (!s || AAC_DEC_Init(&s->entry) != kAacDecOk) {
    AcDelete(s);
    AdapterLogLine(kDecLog);
    AdapterLine("It is failed to init!!!\n");
    return 1;
  }
  *st = s;
  return 0;
}

const char* AAC_Dec_GetVersion(void**) { return AACDec_GetVersion(); }

// Entry lengths are signed: 3000000000 becomes 2147483647 instead of turning negative.
int ClampLen(UWORD32 len) { return len > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(len); }

// Takes no rate or channel count from cfg; the decoder is only reset. A query on a configured
// handle returns before that reset, so decoding can go on undisturbed.
int AAC_Dec_Config(void** st, AUDIO_CODEC_Config* cfg) {
  AacDecAdapterState* s = st ? static_cast<AacDecAdapterState*>(*st) : nullptr;
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    int room = 0;
    if (AAC_DEC_GetSize(&s->entry, ClampLen(cfg->inbuf_len), &room) != kAacDecOk) return AUDIO_CODEC_IN_LEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(room);
    return AUDIO_CODEC_RUN_OK;
  }
  int r = AAC_DEC_Reset(&s->entry);
  if (r == kAacDecNull) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_SETCONF_ERROR;
  }
  if (r == kAacDecAlloc) {
    AdapterLine("The memary alloc is error!!!\n");
    return AUDIO_CODEC_ALLOC_FAILED;
  }
  if (r != kAacDecOk) return AUDIO_CODEC_SETCONF_ERROR;
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_OWNED) {
    int room = 0;
    if (AAC_DEC_GetSize(&s->entry, ClampLen(cfg->inbuf_len), &room) != kAacDecOk) return AUDIO_CODEC_IN_LEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(room);
  }
  s->mallocMode = cfg->malloc_mode;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

// Needing more data is a normal state for a stream and answers 0. Null and length errors get fixed
// codes, and other statuses are returned negated.
int DecAnswer(int status) {
  if (status == kAacDecOk || status == kAacDecMoreData) return 0;
  AdapterLogLine(kDecLog);
  if (status == kAacDecNull) {
    AdapterLine(kHandleNull);
    return -1;
  }
  if (status == kAacDecInLen) {
    AdapterLine("The inLen is error!!!\n");
    return -2;
  }
  return -status;
}

int AAC_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) {
  AacDecAdapterState* s = st ? static_cast<AacDecAdapterState*>(*st) : nullptr;
  if (!s || !out) return DecAnswer(kAacDecNull);
  // In this mode the entry layer fills the caller's frame record itself; the path below goes
  // through a plain AudioBuf and derives the record from it.
  if (s->mallocMode == AUDIO_CODEC_MALLOC_OWNED) return DecAnswer(AAC_DEC_Decode_Frame(s->entry, in, len, out));
  if (s->mallocMode != 0) return 0;
  AudioBuf local;
  std::memset(&local, 0, sizeof(local));
  local.pData = out->pData;
  local.buflen = out->buflen;
  int status = AAC_DEC_Decode(s->entry, in, len, &local);
  // Decided by the bytes produced, not by status, so samples decoded before an error still reach
  // the caller along with the error code.
  if (local.datalen > 0) {
    out->fs = local.fs;
    out->datalen = local.datalen;
    out->depth = local.depth;
    out->offset = local.offset;
    out->channels = local.channels;
    out->simple_number = local.datalen / 2;
    out->left_data = 0;
    // A decoded frame is 1024 16-bit samples per channel, so 8192 stereo bytes make 2 frames. The
    // test keeps a zero channel count out of the division.
    out->frame_number = local.channels > 0 ? local.datalen / (local.channels * 2048) : 0;
  } else {
    out->fs = out->datalen = out->depth = out->offset = out->channels = 0;
    out->simple_number = out->left_data = out->frame_number = 0;
  }
  return DecAnswer(status);
}

// Clearing the caller's handle makes a second destroy do nothing.
int AAC_Dec_Destroy(void** st) {
  if (!st || !*st) return 0;
  AacDecAdapterState* s = static_cast<AacDecAdapterState*>(*st);
  if (s->entry) AAC_DEC_Cleanup(&s->entry);
  AcDelete(s);
  *st = nullptr;
  return 0;
}

}  // namespace

// Entries are matched by position; the encoder leaves the decode slot null and the decoder the
// encode slot.
const AdapterFunctions kAacEncAdapter = {AAC_Enc_init, AAC_Enc_GetVersion, AAC_Config, AAC_Enc, nullptr, AAC_Enc_Destroy};
const AdapterFunctions kAacDecAdapter = {AAC_Dec_Init, AAC_Dec_GetVersion, AAC_Dec_Config, nullptr, AAC_Dec, AAC_Dec_Destroy};

} }
