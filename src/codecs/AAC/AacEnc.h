// AAC encoder entry layer: interleaved 16-bit PCM in, ADTS AAC frames out.
#ifndef KAVRO_AUDIOCODECS_AACENC_H
#define KAVRO_AUDIOCODECS_AACENC_H

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

struct AacEncParams {
  int32_t sampleRate;
  int32_t channels;
  int32_t bitRate;  // all channels together
  int32_t options;  // bits 4-7 object type (0 LC, 1 main, 3 LTP), bits 0-3 block switching
};

struct AacEncCore;

struct AacEncState {
  AacEncCore* encoder;
  void* config;  // the core's configuration lives inside the core
  short* pcm;
  int capacity;
  int inputSamples;
  int maxOutputBytes;
  int channels;
  int frameBytes;
  int staged;
  int blockSwitch;
};

int AAC_Enc_Init(AacEncState** state);
int AAC_Enc_SetFormat(AacEncParams* params, AacEncState** state);
// The output buffer holds the frames of the call (at most AAC_Enc_OutputBound bytes).
int AAC_Enc_Encode(AacEncState* state, AudioBuf* in, unsigned char* out, int* outlen);
// The same into room bytes at out: a frame that does not fit is not written and the call
// answers -5 (the rest of the input is not taken).
int AAC_Enc_EncodeRoom(AacEncState* state, AudioBuf* in, unsigned char* out, int room, int* outlen);
int AAC_Enc_Encode_flush(AacEncState* state, unsigned char* out, int* outlen);
int AAC_Enc_Encode_flushRoom(AacEncState* state, unsigned char* out, int room, int* outlen);
// The most bytes that coding inBytes more input of the given sample-frame stride can put
// out, at most maxFrames frames (the samples already staged counted); 0 unconfigured.
long long AAC_Enc_OutputBound(const AacEncState* state, long long inBytes, int offset, int maxFrames);
// The most bytes one flush can put out.
long long AAC_Enc_FlushBound(const AacEncState* state);
int AAC_Enc_GetSize(AacEncState* state, int inLen, int* outSize);
int AAC_Enc_DeInit(AacEncState* state);
const char* AACEnc_GetVersion();

// The encoding core behind the entry layer.
// Opens for a rate and channel count; reports samples per frame and the largest frame.
AacEncCore* AacEncCoreOpen(int sampleRate, int channels, int* inputSamples, int* maxOutputBytes);
// Applies object type (0 LC, 1 main, 3 LTP) and per-channel bit rate; false when refused.
bool AacEncCoreConfigure(AacEncCore* core, int objectType, int bitRatePerChannel, int blockSwitch);
// Encodes one frame of interleaved samples (null for none) into out (room bytes): answers the
// bytes written, ADTS header included, 0 while the encoder's delay fills, -1 on failure,
// kAacEncCoreNoRoom when a frame is larger than the room (it stays with the core and
// comes first on the next call).
constexpr int kAacEncCoreNoRoom = -2;
int AacEncCoreEncode(AacEncCore* core, const short* samples, int count, unsigned char* out, int room);
void AacEncCoreClose(AacEncCore* core);

} }

#endif
