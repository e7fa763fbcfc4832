// G.722.1 entry layer: 16-bit mono PCM at 16000 Hz (7 kHz band) or 32000 Hz (14 kHz band) in
// 20 ms frames, with the sample and word staging, the packed-word and G.192 frame forms, the
// optional byte swap and the result codes. The transform coder itself is a core that codes one
// frame of samples into packed words and back; this build has no such core, so every
// configuration is answered as not supported.
#ifndef KAVRO_AUDIOCODECS_G7221_H
#define KAVRO_AUDIOCODECS_G7221_H

#include <cstdint>

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

struct G7221EncParams {
  int32_t bitRate;
  int32_t bandwidth;   // 7000 or 14000 Hz
  int32_t format;      // low nibble 0 packed words, 1 G.192; high nibble 0x00 native, 0x10 swapped
  int32_t sampleRate;  // 16000 or 32000 Hz
};

struct G7221DecParams {
  int32_t bitRate;
  int32_t bandwidth;
  int32_t format;
};

constexpr int kG7221Sync = 0x6B21;
constexpr int kG7221One = 0x0081;
constexpr int kG7221Zero = 0x007F;
constexpr int kG7221MaxSamples = 640;

// Answer of both set-format calls for a configuration without a core.
constexpr int kG7221NotSupported = -10;
// Answer of both coding calls when out->buflen / the stated room cannot take the frames.
constexpr int kG7221RoomError = -16;

// One frame of the transform coder for a sample rate and bit rate. Packed words carry the bit
// stream from each word's most significant bit down.
struct G7221Core {
  void* (*open)(int sampleRate, int bitRate, bool encoder);
  void (*encode)(void* core, const int16_t* samples, uint16_t* words);
  // bad: the frame is lost or damaged and is concealed.
  void (*decode)(void* core, const uint16_t* words, bool bad, int16_t* samples);
  void (*close)(void* core);
};

// The core of a configuration, or null where this build has none.
const G7221Core* G7221CoreFor(int sampleRate, bool encoder);
bool G7221HasCore(bool encoder);
// Stands a core in for every configuration (null: none). For the tests of the frame forms.
void G7221UseCore(const G7221Core* core);

int G7221_Enc_Init(void** state);
int G7221_Enc_SetFormat(const G7221EncParams* params, void** state);
// room: bytes out may take (0: trusted to hold every frame the input completes).
int G7221_Encode(void* state, AudioBuf* in, unsigned char* out, int* outLen, int64_t room = 0);
int G7221_Enc_DeInit(void** state);
const char* g7221_Enc_GetVersion();

int G7221_Dec_Init(void** state);
int G7221_Dec_SetFormat(const G7221DecParams* params, void** state);
// out->buflen, when positive, bounds the bytes written.
int G7221_Decode(void* state, unsigned char* in, int len, AudioBuf* out);
int G7221_Dec_DeInit(void** state);
const char* g7221_Dec_GetVersion();

// Bytes of one coded frame in the configured form, and PCM bytes per frame; 0 when not
// configured.
int G7221EncodedFrameBytes(const void* encState);
int G7221DecodedFrameBytes(const void* decState);

} }

#endif
