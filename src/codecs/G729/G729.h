// ITU-T G.729 with Annex B (VAD, DTX and comfort noise): one 10 ms frame of 8000 Hz mono 16-bit
// speech per call, coded by the packaged core and packed into 10-octet speech frames, 2-octet
// silence-description frames or nothing.
#ifndef KAVRO_AUDIOCODECS_G729_H
#define KAVRO_AUDIOCODECS_G729_H

#include <cstdint>

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

constexpr int kG729FrameSamples = 80;
constexpr int kG729SpeechOctets = 10;
constexpr int kG729SidOctets = 2;

// Frame type of a parameter vector.
enum G729FrameType { kG729NotSent = 0, kG729Speech = 1, kG729Sid = 2 };

// The coded parameters of one frame: a speech frame fills all 15 values (L0, L1, L2, L3, P1, P0,
// C1, S1, GA1, GB1, P2, C2, S2, GA2, GB2), a silence description the first four (L0, L1, L2 and
// the energy).
struct G729Params {
  int type;
  uint16_t value[15];
};

// Octets of the frame (10, 2 or 0); values wider than their field are cut to it.
int G729_Pack(const G729Params& params, uint8_t* out);
// Reads a frame of 10, 2 or 0 octets; false for any other length.
bool G729_Unpack(const uint8_t* in, int len, G729Params* params);

const char* g729ab_enc_GetVersion();
const char* g729_dec_GetVersion();

int g729ab_enc_init(void** h);
// *vad: 1 switches voice activity detection and discontinuous transmission on, 0 off.
int g729ab_enc_setFormat(void* h, const int* vad);
// Codes one frame of 80 samples, one each in->offset bytes; *outlen becomes 10, 2 or 0.
int g729ab_enc(void* h, AudioBuf* in, unsigned char* out, int* outlen);
int g729ab_enc_deInit(void** h);

int g729ab_dec_init(void** h);
int g729ab_dec_reset(void* h);
// Decodes one frame whose type is its octet count (10 speech, 2 silence description, 0 not
// sent) into 80 samples at out->pData, and describes them in out.
int g729ab_dec(void* h, const unsigned char* in, int type, AudioBuf* out);
int g729ab_dec_deInit(void** h);

} }

#endif
