// Adapters of the G.729 encoder (type 22) and decoder (type 23): the input is cut into 10 ms
// frames (160 PCM bytes; 10-octet speech and 2-octet silence-description frames), one entry
// call per frame. A call codes at most as many frames as the frame list and the output room
// take; the rest is held for the next call.
#include <algorithm>
#include <cstdint>

#include "Adapters/AdapterCommon.h"
#include "Adapters/Adapters.h"
#include "Adapters/HeldInput.h"
#include "Adapters/OutputRoom.h"
#include "Common/CodecMemory.h"
#include "G729/G729.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

namespace {

const char kEncLog[] = "g729_Enc";
const char kDecLog[] = "g729_Dec";
const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";
constexpr int kPcmFrameBytes = kG729FrameSamples * 2;

struct G729EncState {
  void* entry = nullptr;
  // Set at the end of a full configuration. While it is false, a size query is not answered from
  // this state but runs through the whole configuration.
  bool configured = false;
  UWORD32 mallocMode = 0;
  UWORD32 outLen = 0;
  HeldInput held;  // PCM not yet coded
};

// The decoder cuts its input into frames as it arrives: a frame of 10 octets while at least 10
// remain before the end of the call, a silence description when exactly 2 remain, and a
// shorter tail waits in `partial` for the next call. Frames that the call cannot decode wait in
// `queue`, each behind its length octet.
struct G729DecState {
  void* entry = nullptr;
  bool configured = false;
  UWORD32 mallocMode = 0;
  UWORD32 outLen = 0;
  // A split frame is also completed here, so the array takes a whole speech frame and not just a
  // tail.
  unsigned char partial[kG729SpeechOctets] = {0};
  // Between calls this is 0, 1 or 3 to 9: two octets would already have been taken as a silence
  // description and ten as speech.
  int partialLen = 0;
  HeldInput queue;
};

// Worked out in 64 bits so that a large length does not wrap before StoreSize gets the result. 320
// bytes give 320 * 16 + 100 = 5220.
uint64_t EncOutputSize(uint64_t inLen) { return inLen * 16 + 100; }
// The division comes first and drops the tail; the added 160 bytes cover a frame made from it. 12
// octets give 160 + 160 = 320, enough for one speech frame and one silence description.
uint64_t DecOutputSize(uint64_t inLen) { return inLen / 10 * 160 + 160; }

// Returns -1 to tell the caller to go on with a full configuration, which also happens for a query
// on a state not configured yet. Any other value is the final answer of the config call.
template <typename State>
int SizeQuery(State* s, AUDIO_CODEC_Config* cfg, uint64_t (*outputSize)(uint64_t)) {
  if (cfg->malloc_mode != AUDIO_CODEC_MALLOC_QUERY || !s->configured) return -1;
  return AnswerSizeQuery(s, cfg, outputSize(cfg->inbuf_len));
}

int MemoryFailure(const char* logName) {
  AdapterLogLine(logName);
  AdapterLine("The memary alloc is error!!!\n");
  return AUDIO_CODEC_ALLOC_FAILED;
}

void Describe8k(Audio_FrameInfo* out) {
  out->fs = 8000;
  out->channels = 1;
  out->offset = 2;
  out->depth = 16;
  out->left_data = 0;
}

// ---------------------------------------------------------------- encoder

int g729_Enc_Init(void** st) { return InitEntryState<G729EncState>(st, g729ab_enc_init, kEncLog); }
const char* g729_Enc_GetVersion(void**) { return g729ab_enc_GetVersion(); }
int g729_Enc_Destroy(void** st) { return DestroyEntryState<G729EncState>(st, g729ab_enc_deInit); }

int g729_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G729EncState* s = EntryStateOf<G729EncState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  // Answered before anything reaches the entry, so a query on a configured encoder leaves its
  // format and the stored sizes alone.
  int q = SizeQuery(s, cfg, EncOutputSize);
  if (q != -1) return q;
  int check = RepairCoefs(cfg);
  // Only the low four bits go to the entry: a Module_Enable of 0x13 passes 3.
  const int vad = static_cast<int>(cfg->Module_Enable & 15);
  if (g729ab_enc_setFormat(s->entry, &vad) == -2) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (!StoreSize(EncOutputSize(cfg->inbuf_len), &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  s->outLen = cfg->outbuf_len;
  s->mallocMode = cfg->malloc_mode;
  // The size and the mode are already stored at this point, but `configured` keeps its earlier
  // value. After a first configuration that ends here, size queries still take the full path.
  if (check == AUDIO_CODEC_RESAMPLE) return AUDIO_CODEC_RESAMPLE;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

// A null pData is accepted when datalen is 0 or less; such a call codes only what is held. With
// nothing held, 400 bytes give two frames and leave 80 bytes; 240 more bytes in the next call
// complete two further frames.
int g729_Enc(void** st, AudioBuf* in, Audio_FrameInfo* out) {
  G729EncState* s = EntryStateOf<G729EncState>(st);
  if (!s || !s->entry || !in || !out || (!in->pData && in->datalen > 0)) {
    AdapterLogLine(kEncLog);
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  const size_t size = in->datalen > 0 ? static_cast<size_t>(in->datalen) : 0;
  const uint64_t room = OutputRoom(s->mallocMode, s->outLen, out, EncOutputSize(size));
  if (!s->held.Join(static_cast<const unsigned char*>(in->pData), size)) return MemoryFailure(kEncLog);
  ClearFrameList(out);
  out->frame_number = 0;
  out->simple_number = 0;
  unsigned char* cursor = static_cast<unsigned char*>(out->pData);
  uint64_t written = 0;
  size_t pos = 0;
  int coded = 0;
  int failure = 0;
  // `written` is capped at `room` because the unsigned difference would wrap otherwise. The size
  // of the next frame is not known in advance, so ten free octets are required: with a room of 25,
  // two speech frames fit and the loop stops with 5 octets left.
  while (s->held.Size() - pos >= kPcmFrameBytes && coded < AUDIO_MAX_FRAMES_PER_CALL &&
         room - std::min(room, written) >= kG729SpeechOctets) {
    AudioBuf frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.pData = const_cast<unsigned char*>(s->held.Data() + pos);
    frame.fs = 8000;
    frame.datalen = kPcmFrameBytes;
    frame.depth = 16;
    frame.offset = 2;
    frame.channels = 1;
    int len = 0;
    int r = g729ab_enc(s->entry, &frame, cursor, &len);
    if (r != 0) {
      AdapterLogLine(kEncLog);
      std::fprintf(stderr, "The return flag is %d!!!\n", r);
      failure = r;
      break;
    }
    pos += kPcmFrameBytes;
    ++coded;
    out->simple_number += kG729FrameSamples;
    // A coded frame may yield no octets. Its samples still count in simple_number, but it gets no
    // list entry, so `coded` can run ahead of frame_number. The loop limit on `coded` therefore
    // bounds the list index as well.
    if (len > 0) {
      out->eachframe_length[out->frame_number++] = len;
      cursor += len;
      written += len;
    }
  }
  if (failure) {
    // The PCM behind the failed frame is dropped with it, so the next call starts with its own
    // input.
    s->held.Clear();
    return failure;
  }
  // The view may still be the caller's buffer, so the uncoded rest has to be copied before
  // returning.
  if (!s->held.Keep(pos)) return MemoryFailure(kEncLog);
  out->datalen = static_cast<int32_t>(written);
  Describe8k(out);
  return 0;
}

// ---------------------------------------------------------------- decoder

int g729_Dec_Init(void** st) { return InitEntryState<G729DecState>(st, g729ab_dec_init, kDecLog); }
const char* g729_Dec_GetVersion(void**) { return g729_dec_GetVersion(); }
int g729_Dec_Destroy(void** st) { return DestroyEntryState<G729DecState>(st, g729ab_dec_deInit); }

int g729_Dec_Config(void** st, AUDIO_CODEC_Config* cfg) {
  G729DecState* s = EntryStateOf<G729DecState>(st);
  if (!s || !cfg) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  // A query must return before the reset below, or asking for a size in mid-stream would disturb
  // the decoder.
  int q = SizeQuery(s, cfg, DecOutputSize);
  if (q != -1) return q;
  if (g729ab_dec_reset(s->entry) == -2) {
    AdapterLine(kHandleNull);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (!StoreSize(DecOutputSize(cfg->inbuf_len), &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  s->outLen = cfg->outbuf_len;
  s->mallocMode = cfg->malloc_mode;
  s->configured = true;
  return AUDIO_CODEC_RUN_OK;
}

// Decodes one frame at the cursor, or queues it when the call has no room left for it.
struct FrameSink {
  G729DecState* s;
  unsigned char* cursor;
  // Frames this call may decode: the smaller of the frame list limit and the whole PCM frames that
  // fit the room.
  int cap;
  int decoded = 0;
  int failure = 0;

  // `decoded` is both the count and the output position: frame 2 is written at byte 320. It grows
  // only on success, so the output has no gaps.
  bool Decode(const unsigned char* frame, int len) {
    AudioBuf local;
    std::memset(&local, 0, sizeof(local));
    local.pData = cursor + decoded * kPcmFrameBytes;
    int r = g729ab_dec(s->entry, frame, len, &local);
    if (r != 0) {
      AdapterLogLine(kDecLog);
      AdapterLine("The inLen is error!!!\n");
      failure = r;
      return false;
    }
    ++decoded;
    return true;
  }

  bool Take(const unsigned char* frame, int len) {
    // Once a frame is queued, all later ones must queue too, even with room left, or they would
    // overtake it.
    if (s->queue.Held() == 0 && decoded < cap) return Decode(frame, len);
    const unsigned char mark = static_cast<unsigned char>(len);
    if (s->queue.Append(&mark, 1) && s->queue.Append(frame, len)) return true;
    failure = MemoryFailure(kDecLog);
    return false;
  }

  // Frames queued by earlier calls go first.
  bool DrainQueue() {
    if (s->queue.Held() == 0) return true;
    // Makes the held bytes the view. No bytes are added, so no memory is needed and the result can
    // be ignored.
    s->queue.Join(nullptr, 0);
    const unsigned char* q = s->queue.Data();
    const size_t size = s->queue.Size();
    size_t pos = 0;
    while (pos < size && decoded < cap) {
      const int len = q[pos];
      if (!Decode(q + pos + 1, len)) return false;
      // Steps over the length octet and the frame, to the next length octet: a speech frame at 0
      // is followed by one at 11.
      pos += 1 + len;
    }
    // Also runs when cap is 0 and nothing was decoded. Held() drops to 0 only if the whole queue
    // was decoded, and this is what lets Take decode new frames directly.
    if (s->queue.Keep(pos)) return true;
    failure = MemoryFailure(kDecLog);
    return false;
  }
};

int g729_Dec(void** st, unsigned char* in, int len, Audio_FrameInfo* out) {
  G729DecState* s = EntryStateOf<G729DecState>(st);
  if (!s || !s->entry || !out || !in || len < 1) {
    AdapterLogLine(kDecLog);
    AdapterLine(len < 1 && s && out && in ? "The inLen is error!!!\n" : kHandleNull);
    return len < 1 && s && out && in ? AUDIO_CODEC_IN_LEN_ERROR : AUDIO_CODEC_POINTER_NULL;
  }
  const uint64_t room = OutputRoom(s->mallocMode, s->outLen, out, DecOutputSize(len));
  FrameSink sink{s, static_cast<unsigned char*>(out->pData),
                 static_cast<int>(std::min<uint64_t>(AUDIO_MAX_FRAMES_PER_CALL, room / kPcmFrameBytes))};
  // Must run before the new input is cut, since its frames are younger than the queued ones.
  bool ok = sink.DrainQueue();
  int pos = 0;
  while (ok) {
    // Counts the waiting tail and the unread input together. 25 octets give two speech frames and
    // a tail of 5; if 7 octets follow, left is 12, so 5 of them complete a speech frame and the
    // last 2 are a silence description.
    const int left = s->partialLen + (len - pos);
    int frameLen;
    if (left >= kG729SpeechOctets)
      frameLen = kG729SpeechOctets;
    else if (left == kG729SidOctets)
      frameLen = kG729SidOctets;
    else
      break;
    // At least 1, because the waiting tail is shorter than either frame chosen here.
    const int take = frameLen - s->partialLen;
    std::memcpy(s->partial + s->partialLen, in + pos, take);
    pos += take;
    s->partialLen = 0;
    ok = sink.Take(s->partial, frameLen);
  }
  if (!ok) {
    s->partialLen = 0;
    return sink.failure;
  }
  // The loop ended with fewer than 10 octets left, so the tail fits. A call that brings only a
  // tail succeeds with 0 frames.
  std::memcpy(s->partial + s->partialLen, in + pos, len - pos);
  s->partialLen += len - pos;

  ClearFrameList(out);
  out->datalen = sink.decoded * kPcmFrameBytes;
  out->frame_number = sink.decoded;
  for (int i = 0; i < sink.decoded; ++i) out->eachframe_length[i] = kPcmFrameBytes;
  out->simple_number = out->datalen / 2;
  Describe8k(out);
  return 0;
}

}  // namespace

const AdapterFunctions kG729EncAdapter = {g729_Enc_Init, g729_Enc_GetVersion, g729_Config, g729_Enc, nullptr,
                                          g729_Enc_Destroy};
const AdapterFunctions kG729DecAdapter = {g729_Dec_Init, g729_Dec_GetVersion, g729_Dec_Config, nullptr, g729_Dec,
                                          g729_Dec_Destroy};

} }
