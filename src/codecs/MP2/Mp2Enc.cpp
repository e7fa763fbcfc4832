// MP2 encoder entry layer: configuration, sample staging and the framing loop; each frame is
// coded by libavcodec's Layer II encoder.
#include <cstring>

#include "Common/CodecMemory.h"
#include "MP2/Mp2.h"
#include "MP2/MpaCore.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// The position of a rate in its list is stored as sampleRateIndex, and each half rate stands at
// the position of its double: 22050 under 44100.
const int kFullRates[3] = {44100, 48000, 32000};
const int kHalfRates[3] = {22050, 24000, 16000};
const int kFullKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
const int kHalfKbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

int IndexOf(const int* list, int count, int value) {
  for (int i = 0; i < count; ++i)
    if (list[i] == value) return i;
  return -1;
}

// Leaves the state unconfigured with no staged samples. The core is closed first, since the memset
// erases the only pointer to it.
void Clear(Mp2EncState* s) {
  MpaEncClose(s->core);
  std::memset(s, 0, sizeof(*s));
}

}  // namespace

int MP2L2_enc_init(Mp2EncState** state) {
  if (!state) return -1;
  Mp2EncState* s = AcNew<Mp2EncState>();
  if (!s) return -2;
  *state = s;
  return 0;
}

int MP2L2_enc_setFormat(Mp2EncState* s, const Mp2EncParams* p) {
  // Bad arguments are refused before Clear, so they keep the old configuration. Any later failure
  // leaves the state unconfigured, and MP2L2_enc then answers -2.
  if (!s || !p || (p->channels != 1 && p->channels != 2)) return -1;
  Clear(s);
  int rate = IndexOf(kFullRates, 3, p->sampleRate);
  const int half = rate < 0 ? 1 : 0;
  if (half) rate = IndexOf(kHalfRates, 3, p->sampleRate);
  if (rate < 0) return -2;
  // Free format (index 0) cannot be filled by the encoder, so 0 is refused with the others.
  const int kbps = p->bitRate / 1000;
  const int index = kbps > 0 ? IndexOf(half ? kHalfKbps : kFullKbps, 15, kbps) : -1;
  if (index < 1) return -3;
  MpaEncCore* core = MpaEncOpen(p->sampleRate, p->channels, kbps * 1000);
  if (!core) return -3;
  s->core = core;
  s->channels = p->channels;
  s->sampleRate = p->sampleRate;
  s->bitRate = kbps * 1000;
  s->halfRate = half;
  s->bitRateIndex = index;
  s->sampleRateIndex = rate;
  // A frame holds 1152 samples, or 144 octets per kbit/s and kHz. At 192 kbit/s and 44100 Hz this
  // gives 626 whole bytes, plus one for padding: 627.
  s->largestFrame = static_cast<int>(int64_t(144000) * kbps / p->sampleRate) + 1;
  s->configured = 1;
  return 0;
}

int MP2L2_enc(Mp2EncState* s, AudioBuf* in, unsigned char* out, int64_t room, int* outLen) {
  if (outLen) *outLen = 0;
  if (!s || !in || !out || !outLen) return -1;
  if (!in->pData || !s->configured) return -2;
  if (in->channels != 1 && in->channels != 2) return -3;
  if (in->datalen < 1) return -4;
  if (in->depth != 16) return -5;
  // Each sample frame gives the encoder its first `channels` samples.
  const int64_t take = int64_t(s->channels) * 2;
  if (in->offset < take) return -6;
  // Counts the sample frames the loop below will visit; the last may be shorter than offset if it
  // still holds `take` bytes. With 10 bytes, offset 4 and take 4, that is 6 / 4 + 1 = 2.
  const int64_t frames = in->datalen >= take ? (int64_t(in->datalen) - take) / in->offset + 1 : 0;
  const int64_t completes = (s->staged + frames) / kMp2FrameSamples;
  // Checked before a sample is staged, so the caller can repeat the call with the same input and
  // more room.
  if (completes * s->largestFrame > room) return kMp2EncRoom;
  const unsigned char* src = static_cast<const unsigned char*>(in->pData);
  int64_t written = 0;
  for (int64_t pos = 0; pos + take <= in->datalen; pos += in->offset) {
    std::memcpy(s->staging + s->staged * s->channels, src + pos, size_t(take));
    if (++s->staged < kMp2FrameSamples) continue;
    // Reset before coding, so a frame that fails is dropped and not coded again.
    s->staged = 0;
    const int n = MpaEncFrame(s->core, s->staging, out + written, room - written);
    if (n < 0) {
      *outLen = static_cast<int>(written);
      return kMp2EncRoom;
    }
    written += n;
  }
  *outLen = static_cast<int>(written);
  return 0;
}

// Samples still staged for an incomplete frame are discarded, not coded.
int MP2L2_enc_deInit(Mp2EncState* s) {
  if (!s) return -1;
  MpaEncClose(s->core);
  AcDelete(s);
  return 0;
}

const char* MP2L2_enc_GetVersion() { return "317878"; }

} }
