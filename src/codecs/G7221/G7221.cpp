#include "G7221/G7221.h"

#include <algorithm>
#include <cstring>

#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {

const G7221Core* g_standIn = nullptr;

constexpr int kMaxWords = 960 / 16;

struct G7221EncState {
  int words, bytes, bits;  // per frame
  int regions;
  int sampleRate;
  int samples;  // per frame
  bool g192;
  bool swap;
  int16_t frame[kG7221MaxSamples];
  int staged;
  const G7221Core* core;
  void* coreState;
};

struct G7221DecState {
  int format;
  int words, bits;  // per frame, packed
  int regions;
  int samples;
  int outBytes;
  int inWords;  // packed: bits / 16; G.192: bits + 2
  uint16_t* frame;
  int staged;
  bool frameError;
  bool swap;
  const G7221Core* core;
  void* coreState;
};

// Bit rates of a configuration, by band.
bool RateOfBand(int bandwidth, int bitRate) {
  if (bandwidth == 7000) return bitRate == 16000 || bitRate == 24000 || bitRate == 32000;
  if (bandwidth == 14000) return bitRate == 24000 || bitRate == 32000 || bitRate == 48000;
  return false;
}

void PutWord(unsigned char* p, uint16_t w, bool swap) {
  p[swap ? 1 : 0] = static_cast<unsigned char>(w);
  p[swap ? 0 : 1] = static_cast<unsigned char>(w >> 8);
}

uint16_t GetWord(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Writes one frame in the state's form at out; answers its bytes.
int WriteFrame(const G7221EncState* s, const uint16_t* words, unsigned char* out) {
  if (!s->g192) {
    for (int i = 0; i < s->words; ++i) PutWord(out + 2 * i, words[i], s->swap);
    return s->bytes;
  }
  PutWord(out, kG7221Sync, s->swap);
  PutWord(out + 2, static_cast<uint16_t>(s->bits), s->swap);
  for (int b = 0; b < s->bits; ++b) {
    const bool one = (words[b / 16] >> (15 - b % 16)) & 1;
    PutWord(out + 4 + 2 * b, one ? kG7221One : kG7221Zero, s->swap);
  }
  return s->bits * 2 + 4;
}

// Rebuilds the packed words of a G.192 frame; false when the frame is bad.
bool ReadG192(const G7221DecState* s, uint16_t* words) {
  std::memset(words, 0, sizeof(uint16_t) * size_t(s->words));
  if (s->frame[0] != kG7221Sync) return false;
  bool good = true;
  for (int b = 0; b < s->bits; ++b) {
    const uint16_t v = s->frame[2 + b];
    if (v == kG7221One)
      words[b / 16] = static_cast<uint16_t>(words[b / 16] | 1u << (15 - b % 16));
    else if (v != kG7221Zero)
      good = false;
  }
  return good;
}

void CloseCore(const G7221Core* core, void** coreState) {
  if (core && *coreState) core->close(*coreState);
  *coreState = nullptr;
}

}  // namespace

const G7221Core* G7221CoreFor(int, bool) { return g_standIn; }
bool G7221HasCore(bool encoder) { return G7221CoreFor(16000, encoder) || G7221CoreFor(32000, encoder); }
void G7221UseCore(const G7221Core* core) { g_standIn = core; }

const char* g7221_Enc_GetVersion() { return "317857"; }
const char* g7221_Dec_GetVersion() { return "317859"; }

int G7221_Enc_Init(void** state) {
  if (!state) return -2;
  G7221EncState* s = AcNew<G7221EncState>();
  if (!s) return -1;
  *state = s;
  return 0;
}

int G7221_Enc_SetFormat(const G7221EncParams* p, void** state) {
  if (!p || !state || !*state) return -2;
  G7221EncState* s = static_cast<G7221EncState*>(*state);
  CloseCore(s->core, &s->coreState);
  std::memset(s, 0, sizeof(*s));
  if ((p->format & 0x0F) > 1) return -3;
  if ((p->format & ~0x0F) != 0x00 && (p->format & ~0x0F) != 0x10) return -9;
  if (p->sampleRate != 16000 && p->sampleRate != 32000) return -8;
  if (p->bandwidth != (p->sampleRate == 16000 ? 7000 : 14000)) return -5;
  if (!RateOfBand(p->bandwidth, p->bitRate)) return -4;
  const G7221Core* core = G7221CoreFor(p->sampleRate, true);
  if (!core) return kG7221NotSupported;
  void* coreState = core->open(p->sampleRate, p->bitRate, true);
  if (!coreState) return -1;
  s->bits = p->bitRate / 50;
  s->words = s->bits / 16;
  s->bytes = s->bits / 8;
  s->regions = p->sampleRate == 16000 ? 14 : 28;
  s->sampleRate = p->sampleRate;
  s->samples = p->sampleRate / 50;
  s->g192 = (p->format & 0x0F) == 1;
  s->swap = (p->format & 0x10) != 0;
  s->core = core;
  s->coreState = coreState;
  return 0;
}

int G7221_Encode(void* state, AudioBuf* in, unsigned char* out, int* outLen, int64_t room) {
  if (!state || !in || !in->pData || !out || !outLen) return -2;
  *outLen = 0;
  if (in->datalen <= 0 || (in->datalen & 1)) return -7;
  if (in->offset <= 0) return -6;
  G7221EncState* s = static_cast<G7221EncState*>(state);
  if (!s->core || in->fs != s->sampleRate) return -8;
  const int64_t step = in->offset;
  const int64_t taken = (int64_t(in->datalen) - 2) / step + 1;
  const int frameOut = s->g192 ? s->bits * 2 + 4 : s->bytes;
  if (room > 0 && (s->staged + taken) / s->samples * frameOut > room) return kG7221RoomError;
  const unsigned char* p = static_cast<const unsigned char*>(in->pData);
  uint16_t words[kMaxWords];
  for (int64_t at = 0; at + 2 <= in->datalen; at += step) {
    std::memcpy(&s->frame[s->staged++], p + at, 2);
    if (s->staged < s->samples) continue;
    s->staged = 0;
    s->core->encode(s->coreState, s->frame, words);
    *outLen += WriteFrame(s, words, out + *outLen);
  }
  return 0;
}

int G7221_Enc_DeInit(void** state) {
  if (!state || !*state) return -2;
  G7221EncState* s = static_cast<G7221EncState*>(*state);
  CloseCore(s->core, &s->coreState);
  AcDelete(s);
  *state = nullptr;
  return 0;
}

int G7221EncodedFrameBytes(const void* state) {
  const G7221EncState* s = static_cast<const G7221EncState*>(state);
  if (!s || !s->core) return 0;
  return s->g192 ? s->bits * 2 + 4 : s->bytes;
}

int G7221_Dec_Init(void** state) {
  if (!state) return -2;
  G7221DecState* s = AcNew<G7221DecState>();
  if (!s) return -1;
  *state = s;
  return 0;
}

int G7221_Dec_SetFormat(const G7221DecParams* p, void** state) {
  if (!p || !state || !*state) return -2;
  G7221DecState* s = static_cast<G7221DecState*>(*state);
  CloseCore(s->core, &s->coreState);
  AcFreeBytes(s->frame);
  std::memset(s, 0, sizeof(*s));
  if (p->bandwidth != 7000 && p->bandwidth != 14000) return -5;
  if (!RateOfBand(p->bandwidth, p->bitRate)) return -4;
  if ((p->format & 0x0F) > 1) return -3;
  if ((p->format & ~0x0F) != 0x00 && (p->format & ~0x0F) != 0x10) return -8;
  const int rate = p->bandwidth == 7000 ? 16000 : 32000;
  const G7221Core* core = G7221CoreFor(rate, false);
  if (!core) return kG7221NotSupported;
  s->bits = p->bitRate / 50;
  s->words = s->bits / 16;
  s->inWords = (p->format & 0x0F) == 1 ? s->bits + 2 : s->words;
  s->frame = reinterpret_cast<uint16_t*>(AcAllocBytes(sizeof(uint16_t) * size_t(s->inWords)));
  if (!s->frame) return -1;
  s->coreState = core->open(rate, p->bitRate, false);
  if (!s->coreState) {
    AcFreeBytes(s->frame);
    s->frame = nullptr;
    return -1;
  }
  s->format = p->format;
  s->regions = rate == 16000 ? 14 : 28;
  s->samples = rate / 50;
  s->outBytes = s->samples * 2;
  s->swap = (p->format & 0x10) != 0;
  s->core = core;
  return 0;
}

int G7221_Decode(void* state, unsigned char* in, int len, AudioBuf* out) {
  if (!state || !in || !out || !out->pData) return -2;
  out->datalen = 0;
  if (len <= 0) return -7;
  G7221DecState* s = static_cast<G7221DecState*>(state);
  if (!s->core || !s->frame) return -2;
  if (len < 2) return 0;
  const int words = len / 2;
  const int64_t frames = (int64_t(s->staged) + words) / s->inWords;
  if (out->buflen > 0 && frames * s->outBytes > out->buflen) return kG7221RoomError;
  if (s->swap)
    for (int i = 0; i < words; ++i) std::swap(in[2 * i], in[2 * i + 1]);
  unsigned char* pcm = static_cast<unsigned char*>(out->pData);
  uint16_t packed[kMaxWords];
  int16_t samples[kG7221MaxSamples];
  for (int i = 0; i < words; ++i) {
    s->frame[s->staged++] = GetWord(in + 2 * i);
    if (s->staged < s->inWords) continue;
    s->staged = 0;
    bool bad = false;
    if ((s->format & 0x0F) == 1) {
      s->frameError = !ReadG192(s, packed);
      bad = s->frameError;
    } else {
      std::memcpy(packed, s->frame, sizeof(uint16_t) * size_t(s->words));
    }
    s->core->decode(s->coreState, packed, bad, samples);
    std::memcpy(pcm + out->datalen, samples, size_t(s->outBytes));
    out->datalen += s->outBytes;
  }
  return 0;
}

int G7221_Dec_DeInit(void** state) {
  if (!state || !*state) return -2;
  G7221DecState* s = static_cast<G7221DecState*>(*state);
  CloseCore(s->core, &s->coreState);
  AcFreeBytes(s->frame);
  AcDelete(s);
  *state = nullptr;
  return 0;
}

int G7221DecodedFrameBytes(const void* state) {
  const G7221DecState* s = static_cast<const G7221DecState*>(state);
  return s && s->core ? s->outBytes : 0;
}

} }
