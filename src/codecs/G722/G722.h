// ITU-T G.722 entry layer: 20 ms frames (320 samples at 16000 Hz, 160 octets) over the packaged
// sub-band ADPCM core, with the mode (1: 64, 2: 56, 3: 48 kbit/s) applied to the octets.
#ifndef KAVRO_AUDIOCODECS_G722_H
#define KAVRO_AUDIOCODECS_G722_H

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

constexpr int kG722FrameSamples = 320;
constexpr int kG722FrameOctets = 160;

const char* g722Enc_GetVersion();
const char* Kavro_g722Dec_g722_Dec_GetVersion();

int G722_Enc_Init(void** h);
// Mode 1, 2 or 3; any other answers -3.
int G722_Enc_SetFormat(int* mode, void** h);
// Stages the samples of in (one each in->offset bytes); every full frame gives 160 octets.
int G722_Encode(void* h, AudioBuf* in, unsigned char* out, int* outlen);
int G722_Enc_DeInit(void** h);

int G722_Dec_Init(void** h);
int G722_Dec_SetFormat(int* mode, void** h);
// Stages the octets; every full frame gives 320 samples at out->pData.
int G722_Decode(void* h, const unsigned char* in, int len, AudioBuf* out);
int G722_Dec_DeInit(void** h);

} }

#endif
