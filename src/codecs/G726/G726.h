// ITU-T G.726 ADPCM at 16, 24, 32 and 40 kbit/s over 8000 Hz mono 16-bit PCM, with the packing
// of code words into octets most significant bits first (0) or least significant first (1).
#ifndef KAVRO_AUDIOCODECS_G726_H
#define KAVRO_AUDIOCODECS_G726_H

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

const char* g726_enc_GetVersion();
const char* g726_dec_GetVersion();

// fmt[0]: code word size in bits (2 to 5); fmt[1]: bits 3-0 the packing, bits 7-4 the standard
// selector. Answers 0, -2 for a null argument, -10 for a size outside 2..5, -11 for bad flags.
int g726_enc_init(void** h);
int g726_enc_setFormat(void* h, const int fmt[2]);
// Codes every whole sample of in (one each in->offset bytes); completed octets go to out.
int g726_enc(void* h, AudioBuf* in, unsigned char* out, int* outlen);
int g726_enc_deInit(void** h);

int g726_dec_init(void** h);
int g726_dec_setFormat(void* h, const int fmt[2]);
// Decodes every code word that the len octets complete into out->pData.
int g726_dec(void* h, const unsigned char* in, int len, AudioBuf* out);
int g726_dec_deInit(void** h);

} }

#endif
