// ITU-T G.711 A-law and u-law conversion of signed 16-bit PCM (8000 Hz, mono).
#ifndef KAVRO_AUDIOCODECS_G711_H
#define KAVRO_AUDIOCODECS_G711_H

namespace Kavro { namespace AudioCodecs {

const char* g711_GetVersion();
// All four answer 1 on success, -1 for a null pointer, -2 for a refused length.
int g711a_Encode(const unsigned char* pcm, char* out, int len, int* outlen);
int g711u_Encode(const unsigned char* pcm, char* out, int len, int* outlen);
int g711a_Decode(const unsigned char* in, short* out, int len, int* outlen);
int g711u_Decode(const unsigned char* in, short* out, int len, int* outlen);

} }

#endif
