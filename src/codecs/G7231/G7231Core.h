// libavcodec's G.723.1 coder behind the entry layer: the 6.3 kbit/s encoder and the decoder of
// every frame type, one 30 ms frame per call.
#ifndef KAVRO_AUDIOCODECS_G7231CORE_H
#define KAVRO_AUDIOCODECS_G7231CORE_H

#include <cstdint>

namespace Kavro { namespace AudioCodecs {

struct G7231Core;

constexpr int kG7231FrameSamples = 240;
constexpr int kG7231MaxFrame = 24;

// A 6.3 kbit/s encoder (encoder true) or a decoder; null when libavcodec refuses.
G7231Core* G7231CoreOpen(bool encoder);
// Codes 240 samples into out (24 octets of room): the frame's octets, or -1.
int G7231CoreEncode(G7231Core* core, const int16_t* samples, unsigned char* out);
// Decodes one frame of size octets into 240 samples; false when the core refused it.
bool G7231CoreDecode(G7231Core* core, const unsigned char* frame, int size, int16_t* samples);
void G7231CoreClose(G7231Core* core);

} }

#endif
