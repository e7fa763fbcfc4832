/*
 * Codes and decodes G.722 through the spandsp core in whole frames. Each handle stages incoming
 * samples or octets until a frame is full, and a remainder waits there for the next call, so
 * callers may pass input of any valid length. Init builds a handle that works in mode 1, SetFormat
 * picks another mode and restarts the stream, and DeInit frees everything, dropping a staged
 * remainder without coding it.
 */
#include "G722/G722.h"

#include <cstdint>
#include <cstring>

#include "Common/CoreLibs.h"
#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// The core runs at the rate of a mode; the encoder always codes at 64 kbit/s and masks.
int CoreRate(int mode) { return mode == 2 ? 56000 : mode == 3 ? 48000 : 64000; }

// AcNew value-initialises the struct, so position starts at 0, formatSet at false and the pointers
// at null, which lets FreeEnc take a half-built state.
struct G722Enc {
  g722_encode_state_t* core;
  int16_t* staged;  // one frame of samples
  uint8_t* codes;   // one frame of octets
  int position;
  int frameSamples;
  int frameOctets;
  int mode;
  uint8_t mask;
  bool formatSet;
};

struct G722Dec {
  g722_decode_state_t* core;
  uint8_t* staged;  // one frame of octets
  int fill;
  int frameOctets;
  int mode;
};

void FreeEnc(G722Enc* s) {
  if (!s) return;
  // A non-null core was made through the loaded library, so G722LibLoad cannot answer null here.
  if (s->core) G722LibLoad()->g722_encode_free(s->core);
  AcFreeBytes(s->staged);
  AcFreeBytes(s->codes);
  AcDelete(s);
}

void FreeDec(G722Dec* s) {
  if (!s) return;
  if (s->core) G722LibLoad()->g722_decode_free(s->core);
  AcFreeBytes(s->staged);
  AcDelete(s);
}

}  // namespace

const char* g722Enc_GetVersion() { return "317809"; }
const char* Kavro_g722Dec_g722_Dec_GetVersion() { return "317817"; }

int G722_Enc_Init(void** h) {
  if (!h) return -2;
  if (!G722LibLoad()) return -1;
  G722Enc* s = AcNew<G722Enc>();
  if (!s) return -1;
  s->staged = reinterpret_cast<int16_t*>(AcAllocBytes(kG722FrameSamples * sizeof(int16_t)));
  s->codes = AcAllocBytes(kG722FrameOctets);
  // With a null first argument the core allocates its own state; passing an existing state, as
  // G722_Enc_SetFormat does, resets it in place.
  s->core = (s->staged && s->codes) ? G722LibLoad()->g722_encode_init(nullptr, 64000, 0) : nullptr;
  if (!s->core) {
    FreeEnc(s);
    return -1;
  }
  s->frameSamples = kG722FrameSamples;
  s->frameOctets = kG722FrameOctets;
  s->mode = 1;
  s->mask = 0xFF;
  *h = s;
  return 0;
}

int G722_Enc_SetFormat(int* mode, void** h) {
  if (!mode || !h || !*h) return -2;
  G722Enc* s = static_cast<G722Enc*>(*h);
  // A fresh handle needs no reset. On a later call the reset comes before the mode check, so
  // staged samples and coder history are gone even if the answer is then -3; the earlier mode and
  // mask stay.
  if (s->formatSet) {
    std::memset(s->staged, 0, kG722FrameSamples * sizeof(int16_t));
    std::memset(s->codes, 0, kG722FrameOctets);
    G722LibLoad()->g722_encode_init(s->core, 64000, 0);
    s->position = 0;
  }
  // Modes 1, 2 and 3 keep 8, 7 and 6 bits of each octet: 0xB7 goes out as 0xB7, 0xB6 or 0xB4.
  static const uint8_t kMasks[3] = {0xFF, 0xFE, 0xFC};
  if (*mode < 1 || *mode > 3) return -3;
  s->mask = kMasks[*mode - 1];
  s->mode = *mode;
  s->formatSet = true;
  return 0;
}

// The caller must give out room for every frame this call completes, counting samples staged
// earlier. Success with *outlen at 0 means that no frame was filled yet.
int G722_Encode(void* h, AudioBuf* in, unsigned char* out, int* outlen) {
  if (!h || !in || !out || !in->pData) return -2;
  if (in->datalen <= 0 || (in->datalen & 1)) return -7;
  if (in->offset < 1) return -6;
  if (in->fs != 16000) return -8;
  if (in->channels != 1) return -4;
  if (outlen) *outlen = 0;
  G722Enc* s = static_cast<G722Enc*>(h);
  const unsigned char* p = static_cast<const unsigned char*>(in->pData);
  int total = 0;
  // A step narrower than a sample still reads whole samples inside the input.
  for (int pos = 0; pos + 2 <= in->datalen; pos += in->offset) {
    // offset is the byte distance between sample starts: 2 takes every sample, 4 every second one.
    std::memcpy(&s->staged[s->position++], p + pos, 2);
    if (s->position < s->frameSamples) continue;
    s->position = 0;
    if (G722LibLoad()->g722_encode(s->core, s->codes, s->staged, s->frameSamples) != s->frameOctets) return -10;
    for (int i = 0; i < s->frameOctets; ++i) out[i] = s->codes[i] & s->mask;
    out += s->frameOctets;
    total += s->frameOctets;
    // Updated after each frame, so if a later frame fails with -10, the count still covers those
    // already written.
    if (outlen) *outlen = total;
  }
  return 0;
}

int G722_Enc_DeInit(void** h) {
  if (!h || !*h) return -2;
  FreeEnc(static_cast<G722Enc*>(*h));
  *h = nullptr;
  return 0;
}

int G722_Dec_Init(void** h) {
  if (!h) return -2;
  if (!G722LibLoad()) return -1;
  G722Dec* s = AcNew<G722Dec>();
  if (!s) return -1;
  s->staged = AcAllocBytes(kG722FrameOctets);
  s->core = s->staged ? G722LibLoad()->g722_decode_init(nullptr, 64000, 0) : nullptr;
  if (!s->core) {
    FreeDec(s);
    return -1;
  }
  s->frameOctets = kG722FrameOctets;
  s->mode = 1;
  *h = s;
  return 0;
}

int G722_Dec_SetFormat(int* mode, void** h) {
  if (!mode || !h || !*h) return -2;
  // Checked before anything changes, so a refused mode leaves the running stream as it was.
  if (*mode < 1 || *mode > 3) return -3;
  G722Dec* s = static_cast<G722Dec*>(*h);
  G722LibLoad()->g722_decode_init(s->core, CoreRate(*mode), 0);
  std::memset(s->staged, 0, kG722FrameOctets);
  s->fill = 0;
  s->frameOctets = kG722FrameOctets;
  s->mode = *mode;
  return 0;
}

int G722_Decode(void* h, const unsigned char* in, int len, AudioBuf* out) {
  if (!out || !h || !in || !out->pData) return -2;
  if (len <= 0) return -7;
  G722Dec* s = static_cast<G722Dec*>(h);
  out->offset = 2;
  out->fs = 16000;
  out->channels = 1;
  out->datalen = 0;
  unsigned char* cursor = static_cast<unsigned char*>(out->pData);
  // The core takes the code words of 56 and 48 kbit/s without the bits the mode drops.
  const int shift = s->mode - 1;
  for (int i = 0; i < len; ++i) {
    // The shift moves the kept bits to the bottom: in mode 3, 0xB4 becomes 0x2D. It must match the
    // rate given to the core in G722_Dec_SetFormat.
    s->staged[s->fill++] = static_cast<uint8_t>(in[i] >> shift);
    if (s->fill < s->frameOctets) continue;
    s->fill = 0;
    int16_t pcm[kG722FrameSamples];
    if (G722LibLoad()->g722_decode(s->core, pcm, s->staged, s->frameOctets) != kG722FrameSamples) return -10;
    // Decoding into a local array first means that out->pData need not be aligned for int16_t.
    std::memcpy(cursor, pcm, sizeof(pcm));
    cursor += sizeof(pcm);
    out->datalen += kG722FrameSamples * 2;
  }
  return 0;
}

int G722_Dec_DeInit(void** h) {
  // DeInit nulls the handle, so a second call with it answers -2 instead of freeing twice.
  if (!h || !*h) return -2;
  FreeDec(static_cast<G722Dec*>(*h));
  *h = nullptr;
  return 0;
}

} }
