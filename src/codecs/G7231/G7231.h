// G.723.1 entry layer: 8000 Hz mono 16-bit speech in 30 ms frames of 240 samples. The decoder
// (exported, declared in the public header) takes every frame type; the encoder writes
// 6.3 kbit/s frames of 24 octets.
#ifndef KAVRO_AUDIOCODECS_G7231_H
#define KAVRO_AUDIOCODECS_G7231_H

#include <cstdint>

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

constexpr int kG7231PcmFrameBytes = 480;

// Octets of the frame whose first octet is given: its two lowest bits say 6.3 kbit/s (24),
// 5.3 kbit/s (20), silence description (4) or nothing sent (1).
int G7231FrameOctets(unsigned char first);

// PCM bytes a g723dec call with this input writes on the state, worked out without decoding.
int64_t G7231DecodedBytes(const void* state, const unsigned char* in, int len);

int g723enc_init(void** state);
// Mode 0 is 6.3 kbit/s. Mode 1 (5.3 kbit/s) has no core here and, like any other value, answers
// -4 with the state reset at 6.3 kbit/s.
int g723enc_setMode(void* state, int mode);
// out must hold 24 octets for every frame the input completes.
int g723enc(void* state, AudioBuf* in, unsigned char* out, int* outLen);
int g723enc_deInit(void** state);
const char* g723Enc_GetVersion();

} }

#endif
