#include "G7231/G7231.h"

#include <algorithm>
#include <cstring>

#include "Common/CodecMemory.h"
#include "G7231/G7231Core.h"

namespace Kavro { namespace AudioCodecs {

namespace {

struct G7231EncState {
  G7231Core* core;
  int mode;
  int16_t frame[kG7231FrameSamples];
  int fill;
};

struct G7231DecState {
  G7231Core* core;
  unsigned char assembly[kG7231MaxFrame];
  int assembled;
  int expected;  // octets of the frame being assembled, 0 before its first octet
};

}  // namespace

int G7231FrameOctets(unsigned char first) {
  static const int kOctets[4] = {24, 20, 4, 1};
  return kOctets[first & 3];
}

int64_t G7231DecodedBytes(const void* state, const unsigned char* in, int len) {
  if (!state || !in || len < 1) return 0;
  const G7231DecState* s = static_cast<const G7231DecState*>(state);
  int expected = s->expected;
  int assembled = s->assembled;
  int64_t frames = 0;
  for (int pos = 0; pos < len;) {
    if (expected == 0) expected = G7231FrameOctets(in[pos]);
    const int n = std::min(expected - assembled, len - pos);
    pos += n;
    assembled += n;
    if (assembled == expected) {
      ++frames;
      assembled = 0;
      expected = 0;
    }
  }
  return frames * kG7231PcmFrameBytes;
}

const char* g723Enc_GetVersion() { return "317820"; }

int g723enc_init(void** state) {
  if (!state) return -2;
  G7231EncState* s = AcNew<G7231EncState>();
  if (!s) return -1;
  s->core = G7231CoreOpen(true);
  if (!s->core) {
    AcDelete(s);
    return -1;
  }
  *state = s;
  return 0;
}

int g723enc_setMode(void* state, int mode) {
  if (!state) return -2;
  G7231EncState* s = static_cast<G7231EncState*>(state);
  // A failure to make the new coder keeps the old one: the state stays valid.
  G7231Core* core = G7231CoreOpen(true);
  if (!core) return -1;
  G7231CoreClose(s->core);
  s->core = core;
  s->fill = 0;
  s->mode = 0;
  std::memset(s->frame, 0, sizeof(s->frame));
  return mode == 0 ? 0 : -4;
}

int g723enc(void* state, AudioBuf* in, unsigned char* out, int* outLen) {
  if (!state || !in || !in->pData || !out || !outLen) return -2;
  *outLen = 0;
  if (in->datalen <= 0 || (in->datalen & 1)) return -3;
  if (in->channels != 1) return -5;
  if (in->fs != 8000) return -6;
  if (in->depth != 16) return -7;
  G7231EncState* s = static_cast<G7231EncState*>(state);
  const int64_t step = in->offset >= 2 ? in->offset : 2;
  const unsigned char* p = static_cast<const unsigned char*>(in->pData);
  for (int64_t at = 0; at + 2 <= in->datalen; at += step) {
    std::memcpy(&s->frame[s->fill++], p + at, 2);
    if (s->fill < kG7231FrameSamples) continue;
    s->fill = 0;
    const int n = G7231CoreEncode(s->core, s->frame, out + *outLen);
    if (n > 0) *outLen += n;
  }
  return 0;
}

int g723enc_deInit(void** state) {
  if (!state || !*state) return -2;
  G7231EncState* s = static_cast<G7231EncState*>(*state);
  G7231CoreClose(s->core);
  AcDelete(s);
  *state = nullptr;
  return 0;
}

} }

using namespace Kavro::AudioCodecs;

extern "C" {

const char* g723Dec_GetVersion(void) { return "317823"; }

int g723dec_init(void** state) {
  if (!state) return -2;
  G7231DecState* s = AcNew<G7231DecState>();
  if (!s) return -1;
  s->core = G7231CoreOpen(false);
  if (!s->core) {
    AcDelete(s);
    return -1;
  }
  *state = s;
  return 0;
}

int g723dec_reset(void* state) {
  if (!state) return -2;
  G7231DecState* s = static_cast<G7231DecState*>(state);
  G7231Core* core = G7231CoreOpen(false);
  if (!core) return -1;  // the old decoder stays
  G7231CoreClose(s->core);
  s->core = core;
  s->assembled = 0;
  s->expected = 0;
  return 0;
}

int g723dec(void* state, unsigned char* in, int len, AudioBuf* out) {
  if (!state || !out || !out->pData || (!in && len > 0)) return -2;
  out->datalen = 0;
  if (len < 1) return -3;
  G7231DecState* s = static_cast<G7231DecState*>(state);
  const int64_t need = G7231DecodedBytes(s, in, len);
  if (out->buflen > 0 && need > out->buflen) return G723_DEC_ROOM_ERROR;
  unsigned char* pcm = static_cast<unsigned char*>(out->pData);
  int64_t written = 0;
  for (int pos = 0; pos < len;) {
    if (s->expected == 0) s->expected = G7231FrameOctets(in[pos]);
    const int n = std::min(s->expected - s->assembled, len - pos);
    std::memcpy(s->assembly + s->assembled, in + pos, size_t(n));
    s->assembled += n;
    pos += n;
    if (s->assembled < s->expected) break;
    int16_t samples[kG7231FrameSamples];
    // A frame the core refuses still takes its 30 ms, as silence.
    if (!G7231CoreDecode(s->core, s->assembly, s->expected, samples)) std::memset(samples, 0, sizeof(samples));
    std::memcpy(pcm + written, samples, sizeof(samples));
    written += kG7231PcmFrameBytes;
    s->assembled = 0;
    s->expected = 0;
  }
  out->datalen = static_cast<int32_t>(written);
  return 0;
}

int g723dec_deInit(void** state) {
  if (!state || !*state) return -2;
  G7231DecState* s = static_cast<G7231DecState*>(*state);
  G7231CoreClose(s->core);
  AcDelete(s);
  *state = nullptr;
  return 0;
}

}  // extern "C"
