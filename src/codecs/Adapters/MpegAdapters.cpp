// Adapters of the MPEG audio encoders and decoders: MP2 (types 60, 61) and MP3 (62, 63). An
// encoder call codes as many frames as the frame list and the output room take and holds the
// rest of its input; a plain decode holds what its room could not take.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Adapters/HeldInput.h"
#include "Adapters/OutputRoom.h"
#include "Common/CodecMemory.h"
#include "MP2/MpaHeader.h"
#include "MP2/Mp2.h"
#include "MP3/Mp3.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";
const char kInLen[] = "The inLen is error!!!\n";

// What differs between the two encoders.
struct EncoderKind {
  const char* logName;
  int nullAnswer;  // the entry's answer for a missing state
  int roomAnswer;  // the entry's answer for output room that cannot take a frame
};

const EncoderKind kMp2Kind = {"MP2_Enc", -1, kMp2EncRoom};
const EncoderKind kMp3Kind = {"MP3_Enc", -7, kMp3EncRoom};

template <typename Entry>
struct EncAdapterState {
  Entry* entry = nullptr;
  // Allows size queries to be answered from the stored format. Encoding does not look at it.
  bool configured = false;
  UWORD32 mallocMode = 0;
  UWORD32 outLen = 0;
  // The format values are kept in 64 bits because EncOutputSize multiplies them.
  uint64_t frequency = 0;
  uint64_t bitrate = 0;
  uint64_t channels = 0;
  uint64_t chunk = 0;  // input bytes of one frame
  // Input bytes of one frame for one channel: 1152 samples of two bytes. MP3_Config halves it for
  // the lower sampling rates.
  uint64_t perFrameIn = 2304;
  // Samples per frame divided by 8, which turns bitrate / frequency into bytes per frame. It must
  // change together with perFrameIn.
  uint64_t perFrameScale = 144;
  HeldInput held;
};

using Mp2EncAdapterState = EncAdapterState<Mp2EncState>;
using Mp3EncAdapterState = EncAdapterState<Mp3EncState>;

// An upper estimate, not the exact size. The + 1 covers the rounded-down frame size and the + 2
// gives spare frames. For 9216 bytes, two channels, 192000 bit/s and 48000 Hz: (4 + 2) * 2 * (576
// + 1) = 6924. The frequency must be non-zero.
template <typename S>
uint64_t EncOutputSize(const S* s, uint64_t inLen) {
  return (inLen / s->perFrameIn + 2) * s->channels * (s->bitrate * s->perFrameScale / s->frequency + 1);
}

template <typename S>
S* StateOf(void** st) {
  return st ? static_cast<S*>(*st) : nullptr;
}

// The checks before the entry's format call; 0 to go on.
int CheckRecord(AUDIO_CODEC_Config* cfg, int* check) {
  // The output size divides by both.
  if (cfg->frequency == 0) return AUDIO_CODEC_FREQUENCY_ERROR;
  if (cfg->bitrate == 0) return AUDIO_CODEC_BITRATE_ERROR;
  *check = RepairCoefs(cfg);
  return 0;
}

// Runs after the entry has accepted the format. For MP3, perFrameIn and perFrameScale must be set
// before it, as both the chunk and the output size derive from them.
template <typename S>
int FinishConfig(S* s, AUDIO_CODEC_Config* cfg, int check) {
  s->frequency = cfg->frequency;
  s->bitrate = cfg->bitrate;
  s->channels = cfg->channels;
  s->chunk = s->channels * s->perFrameIn;
  if (!StoreSize(EncOutputSize(s, cfg->inbuf_len), &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  s->outLen = cfg->outbuf_len;
  s->mallocMode = cfg->malloc_mode;
  // Held PCM belongs to the previous format and must not be coded in the new one.
  s->held.Clear();
  // The new format is already stored and usable by the encode call, but `configured` stays false,
  // so a later size query goes through the full configuration again.
  if (check == AUDIO_CODEC_RESAMPLE) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

// 0 for an answer that lets the loop go on; else the call's answer after its lines.
int EncAnswer(const EncoderKind& k, int r) {
  if (r == 0) return 0;
  AdapterLogLine(k.logName);
  // Only the missing-state answer gets the handle line; every other failure is logged as a length
  // error, whatever its cause.
  AdapterLine(r == k.nullAnswer ? kHandleNull : kInLen);
  return r;
}

// The chunk loop of both encoders: whole sample frames only, one frame's input per call of the
// entry, each given the room left; what is not coded stays held.
template <typename S, typename Code>
int EncodeChunks(S* s, const EncoderKind& k, AudioBuf* in, Audio_FrameInfo* out, Code code) {
  if (!s || !s->entry || !in || !out || !in->pData) return EncAnswer(k, k.nullAnswer);
  if (in->datalen < 1) return EncAnswer(k, -2);
  out->frame_number = 0;
  out->simple_number = 0;
  ClearFrameList(out);
  const uint64_t room = OutputRoom(s->mallocMode, s->outLen, out, EncOutputSize(s, in->datalen));
  // Running out of memory is reported with the same answer as a missing state. The bytes held
  // earlier are still there afterwards.
  if (!s->held.Join(static_cast<const unsigned char*>(in->pData), size_t(in->datalen))) return EncAnswer(k, k.nullAnswer);
  // `offset` is the size of one sample across all channels. A value of 0 or less counts as 1,
  // which keeps the division below defined.
  const uint64_t frameBytes = in->offset > 0 ? uint64_t(in->offset) : 1;
  // With an offset of 4 and 4610 bytes in the view, 4608 are offered to the entry and 2 stay held
  // until the sample is complete.
  const uint64_t whole = s->held.Size() / frameBytes * frameBytes;
  unsigned char* base = static_cast<unsigned char*>(out->pData);
  // Copied so that each piece carries the caller's format fields; only the pointer and the length
  // change in the loop.
  AudioBuf piece = *in;
  uint64_t pos = 0;
  uint64_t written = 0;
  int failure = 0;
  // One call of the entry may give two frames (the MP3 core finishes one late).
  while (pos < whole && out->frame_number < AUDIO_MAX_FRAMES_PER_CALL - 1) {
    // The last piece may be shorter than a chunk. It is still passed to the entry instead of being
    // held back.
    const uint64_t n = std::min<uint64_t>(s->chunk, whole - pos);
    piece.pData = const_cast<unsigned char*>(s->held.Data() + pos);
    piece.datalen = static_cast<int32_t>(n);
    int len = 0;
    const int r = code(s->entry, &piece, base + written, int64_t(room - written), &len);
    if (r == k.roomAnswer) break;  // the output is full: this piece goes first next time
    // Comes after the room check, so a piece refused for lack of room is not counted as used and
    // Keep retains it.
    pos += n;
    // Splits the output of one entry call into list entries by reading each frame header. If the
    // headers announce 417 and 418 bytes in 835, two entries result. Fewer than 4 bytes cannot
    // hold a header and get no entry, though they still count in `written`.
    for (int at = 0; at + 4 <= len;) {
      MpaHeader h;
      const int size = MpaParseHeader(base + written + at, &h) ? MpaHeaderFrameBytes(h) : 0;
      // When the header cannot be read or announces more than is there, all remaining bytes become
      // one entry, which also ends the loop.
      const int frame = size > 0 && size <= len - at ? size : len - at;
      out->eachframe_length[out->frame_number] = frame;
      out->frame_number++;
      // Counts two-byte samples over all channels: a stereo chunk of 4608 bytes adds 2304. The
      // full chunk is counted even if the piece was shorter.
      out->simple_number += static_cast<int32_t>(s->chunk / 2);
      at += frame;
    }
    if (len > 0) written += uint64_t(len);
    // Checked after the output was counted, so frames finished before a failure are still reported
    // through datalen and the list.
    failure = EncAnswer(k, r);
    if (failure) break;
  }
  // After a failure the rest of the input is dropped, so the next call does not begin with the
  // piece that failed.
  if (failure || !s->held.Keep(pos)) s->held.Clear();
  out->datalen = static_cast<int32_t>(written);
  out->fs = in->fs;
  out->depth = in->depth;
  out->offset = in->offset;
  out->channels = in->channels;
  return failure;
}

template <typename S, typename EntryInit>
int InitEnc(void** st, const char* logName, EntryInit entryInit) {
  if (!st) return 1;
  S* s = AcNew<S>();
  // The entry is initialised only if the state was allocated. The caller's handle is written on
  // success alone, so a failed init leaves it as it was.
  if (!s || entryInit(&s->entry) != 0) {
    AcDelete(s);
    AdapterLogLine(logName);
    AdapterLine("It is failed to init!!!\n");
    return 1;
  }
  *st = s;
  return 0;
}

// ---------------------------------------------------------------- MP2 encoder

int MP2_Enc_Init(void** st) { return InitEnc<Mp2EncAdapterState>(st, kMp2Kind.logName, MP2L2_enc_init); }
const char* MP2_Enc_GetVersion(void**) { return MP2L2_enc_GetVersion(); }

int MP2_Config(void** st, AUDIO_CODEC_Config* cfg) {
  Mp2EncAdapterState* s = StateOf<Mp2EncAdapterState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  // The answer uses the format stored by the last configuration, not the one in cfg. `configured`
  // is required because the frequency is 0 before that and EncOutputSize divides by it.
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    return AnswerSizeQuery(s, cfg, EncOutputSize(s, cfg->inbuf_len));
  }
  int check = 0;
  if (int r = CheckRecord(cfg, &check)) return r;
  Mp2EncParams p = {static_cast<int32_t>(cfg->frequency), static_cast<int32_t>(cfg->bitrate),
                    static_cast<int32_t>(cfg->channels)};
  // Cleared before the entry is asked, so that after a rejected format no size query is answered
  // from the old values.
  s->configured = false;
  if (int r = MP2L2_enc_setFormat(s->entry, &p)) return FormatFailure(r);
  return FinishConfig(s, cfg, check);
}

int MP2_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  return EncodeChunks(StateOf<Mp2EncAdapterState>(st), kMp2Kind, in, out, MP2L2_enc);
}

int MP2_Enc_Destroy(void** st) {
  Mp2EncAdapterState* s = StateOf<Mp2EncAdapterState>(st);
  if (!s) return 0;
  // The entry goes first, while the state still holds its pointer. The handle is then cleared,
  // which makes a second destroy return 0 at the null check.
  if (s->entry) MP2L2_enc_deInit(s->entry);
  AcDelete(s);
  *st = nullptr;
  return 0;
}

// ---------------------------------------------------------------- MP3 encoder

int MP3_Enc_Init(void** st) { return InitEnc<Mp3EncAdapterState>(st, kMp3Kind.logName, MP3_enc_init); }
const char* MP3_Enc_GetVersion(void**) { return mp3Enc_GetVersion(); }

int MP3_Config(void** st, AUDIO_CODEC_Config* cfg) {
  Mp3EncAdapterState* s = StateOf<Mp3EncAdapterState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    return AnswerSizeQuery(s, cfg, EncOutputSize(s, cfg->inbuf_len));
  }
  int check = 0;
  if (int r = CheckRecord(cfg, &check)) return r;
  Mp3EncParams p = {static_cast<int32_t>(cfg->frequency), static_cast<int32_t>(cfg->bitrate),
                    static_cast<int32_t>(cfg->channels), cfg->standard == 3 ? 1 : 0};
  s->configured = false;
  if (int r = MP3_enc_setFormat(s->entry, &p)) return FormatFailure(r);
  // At these three rates a frame has 1152 samples, at the others 576, so both the input size and
  // the scale halve. 64000 bit/s at 22050 Hz gives 64000 * 72 / 22050 = 208, plus 1 in the size
  // estimate.
  const bool fullRate = cfg->frequency == 32000 || cfg->frequency == 44100 || cfg->frequency == 48000;
  s->perFrameIn = fullRate ? 2304 : 1152;
  s->perFrameScale = fullRate ? 144 : 72;
  return FinishConfig(s, cfg, check);
}

int MP3_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  return EncodeChunks(StateOf<Mp3EncAdapterState>(st), kMp3Kind, in, out, MP3_enc);
}

int MP3_Enc_Destroy(void** st) {
  Mp3EncAdapterState* s = StateOf<Mp3EncAdapterState>(st);
  if (!s) return 0;
  if (s->entry) MP3_enc_deInit(s->entry);
  AcDelete(s);
  *st = nullptr;
  return 0;
}

// ---------------------------------------------------------------- decoders

template <typename Entry>
struct DecAdapterState {
  Entry* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
  // Used only when decoding in mode 0; the owned mode passes its input straight to the entry.
  HeldInput held;
};

using Mp2DecAdapterState = DecAdapterState<Mp2DecState>;
using Mp3DecAdapterState = DecAdapterState<Mp3DecState>;

// The entry points of one decoder entry layer.
template <typename Entry>
struct DecoderEntry {
  // InitDec, ConfigDec, Decode and DestroyDec reach the codec mainly through this table, so one
  // set of templates serves both decoders. The initialisers are positional and must follow this
  // order.
  const char* logName;
  int (*init)(Entry**);
  int (*reset)(Entry*);
  int (*getSize)(Entry**, int, int*);
  int (*decode)(Entry*, const unsigned char*, int, AudioBuf*);
  int (*decodeFrame)(Entry*, const unsigned char*, int, Audio_FrameInfo*);
  int (*deInit)(Entry*);
};

const DecoderEntry<Mp2DecState> kMp2Dec = {"MP2_Dec",    MP2L2_dec_init,  MP2L2_dec_reset,  MP2L2_dec_GetSize,
                                           MP2L2_dec,    MP2L2_dec_Frame, MP2L2_dec_deInit};
const DecoderEntry<Mp3DecState> kMp3Dec = {"MP3_Dec", MP3_dec_init,  MP3_dec_reset,  MP3_dec_GetSize,
                                           MP3_dec,   MP3_dec_Frame, MP3_dec_deInit};

// The entries take a signed length; a value such as 0x80000000 would turn negative without the
// limit.
int ClampLen(UWORD32 len) { return len > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(len); }

template <typename Entry>
int InitDec(void** st, const DecoderEntry<Entry>& e) {
  if (!st) return 1;
  auto* s = AcNew<DecAdapterState<Entry>>();
  if (!s || e.init(&s->entry) != 0) {
    AcDelete(s);
    AdapterLogLine(e.logName);
    AdapterLine("It is failed to init!!!\n");
    return 1;
  }
  *st = s;
  return 0;
}

// `configuredInEveryMode` decides when size queries are answered directly: after any full
// configuration for MP3, but only after one in the owned mode for MP2. Until then a query also
// resets the decoder.
template <typename Entry>
int ConfigDec(void** st, AUDIO_CODEC_Config* cfg, const DecoderEntry<Entry>& e, bool configuredInEveryMode) {
  auto* s = StateOf<DecAdapterState<Entry>>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  int room = 0;
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_QUERY && s->configured) {
    if (e.getSize(&s->entry, ClampLen(cfg->inbuf_len), &room) != 0) return AUDIO_CODEC_IN_LEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(room);
    return AUDIO_CODEC_RUN_OK;
  }
  if (e.reset(s->entry) != 0) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_SETCONF_ERROR;
  }
  // The reset starts a new stream, so undecoded bytes of the old one must not be put in front of
  // it.
  s->held.Clear();
  s->mallocMode = cfg->malloc_mode;
  // Only this mode and a direct size query report an output size; in the other modes outbuf_len is
  // left untouched.
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_OWNED) {
    if (e.getSize(&s->entry, ClampLen(cfg->inbuf_len), &room) != 0) return AUDIO_CODEC_IN_LEN_ERROR;
    cfg->outbuf_len = static_cast<UWORD32>(room);
    s->configured = true;
  } else if (configuredInEveryMode) {
    s->configured = true;
  }
  return AUDIO_CODEC_RUN_OK;
}

template <typename Entry>
int Decode(void** st, unsigned char* in, int len, Audio_FrameInfo* out, const DecoderEntry<Entry>& e) {
  auto* s = StateOf<DecAdapterState<Entry>>(st);
  if (!s || !s->entry || !out || !in) {
    AdapterLogLine(e.logName);
    AdapterLine(kHandleNull);
    return -1;
  }
  if (len < 1) {
    AdapterLogLine(e.logName);
    AdapterLine(kInLen);
    return -2;
  }
  // Here the entry fills the whole output record itself, and each of its failures becomes -2.
  if (s->mallocMode == AUDIO_CODEC_MALLOC_OWNED) return e.decodeFrame(s->entry, in, len, out) == 0 ? 0 : -2;
  // A state last configured in any other non-zero mode decodes nothing: the call returns 0 and
  // leaves `out` as it was.
  if (s->mallocMode != 0) return 0;
  // The room of the caller's buffer; what it cannot take is held for the next call.
  int room = 0;
  e.getSize(&s->entry, len, &room);
  const uint64_t bound = OutputRoom(0, 0, out, uint64_t(room));
  if (!s->held.Join(in, size_t(len))) return -1;
  AudioBuf local;
  std::memset(&local, 0, sizeof(local));
  local.pData = out->pData;
  // buflen is a signed 32-bit field, so a larger room is cut to its maximum.
  local.buflen = static_cast<int32_t>(std::min<uint64_t>(bound, INT32_MAX));
  const int size = static_cast<int>(std::min<size_t>(s->held.Size(), INT32_MAX));
  // The return value is not used. What happened is read from local.datalen and from the entry's
  // `untaken` count.
  e.decode(s->entry, s->held.Data(), size, &local);
  // `untaken` counts bytes at the end of the input: with 1000 offered and 300 untaken, Keep(700)
  // holds the last 300. Keep is also needed because the view may be the caller's buffer.
  if (!s->held.Keep(size_t(size - s->entry->untaken))) s->held.Clear();
  // Both must be positive, since the frame count divides by the number of channels.
  if (local.datalen > 0 && local.channels > 0) {
    out->fs = local.fs;
    out->datalen = local.datalen;
    out->depth = local.depth;
    out->offset = local.offset;
    out->channels = local.channels;
    out->simple_number = local.datalen / 2;
    out->left_data = 0;
    // One frame is taken as 2304 bytes per channel: 9216 bytes of stereo PCM count as 2 frames.
    out->frame_number = local.datalen / (local.channels * 2304);
  } else {
    // No PCM came out, for example because the input is still incomplete. The record is zeroed so
    // that no values of an earlier call remain, and the call still returns 0.
    out->fs = out->datalen = out->depth = out->offset = out->channels = 0;
    out->simple_number = out->left_data = out->frame_number = 0;
  }
  return 0;
}

template <typename Entry>
int DestroyDec(void** st, const DecoderEntry<Entry>& e) {
  auto* s = StateOf<DecAdapterState<Entry>>(st);
  if (!s) return 0;
  if (s->entry) e.deInit(s->entry);
  AcDelete(s);
  *st = nullptr;
  return 0;
}

int MP2_Dec_Init(void** st) { return InitDec(st, kMp2Dec); }
const char* MP2_Dec_GetVersion(void**) { return MP2L2_dec_GetVersion(); }
int MP2_Dec_Config(void** st, AUDIO_CODEC_Config* cfg) { return ConfigDec(st, cfg, kMp2Dec, false); }
int MP2_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) { return Decode(st, in, len, out, kMp2Dec); }
int MP2_Dec_Destroy(void** st) { return DestroyDec(st, kMp2Dec); }

int MP3_Dec_Init(void** st) { return InitDec(st, kMp3Dec); }
const char* MP3_Dec_GetVersion(void**) { return mp3Dec_GetVersion(); }
int MP3_Dec_Config(void** st, AUDIO_CODEC_Config* cfg) { return ConfigDec(st, cfg, kMp3Dec, true); }
int MP3_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) { return Decode(st, in, len, out, kMp3Dec); }
int MP3_Dec_Destroy(void** st) { return DestroyDec(st, kMp3Dec); }

}  // namespace

// Encoders leave the decode slot null and decoders the encode slot, because the two calls have
// different signatures.
const AdapterFunctions kMp2EncAdapter = {MP2_Enc_Init, MP2_Enc_GetVersion, MP2_Config, MP2_Enc, nullptr, MP2_Enc_Destroy};
const AdapterFunctions kMp2DecAdapter = {MP2_Dec_Init, MP2_Dec_GetVersion, MP2_Dec_Config, nullptr, MP2_Dec,
                                         MP2_Dec_Destroy};
const AdapterFunctions kMp3EncAdapter = {MP3_Enc_Init, MP3_Enc_GetVersion, MP3_Config, MP3_Enc, nullptr, MP3_Enc_Destroy};
const AdapterFunctions kMp3DecAdapter = {MP3_Dec_Init, MP3_Dec_GetVersion, MP3_Dec_Config, nullptr, MP3_Dec,
                                         MP3_Dec_Destroy};

} }
