// What the Opus adapters need of the entry layer beyond its exported functions.
#ifndef KAVRO_AUDIOCODECS_OPUS_H
#define KAVRO_AUDIOCODECS_OPUS_H

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

constexpr int kOpusMaxPacket = 1500;        // the decoder's staging
constexpr int kOpusHeaderBytes = 8;
constexpr int kOpusMaxFrameSamples = 5760;  // 120 ms at 48000 Hz, per channel

// PCM bytes that decoding the packet gives on a configured decoder; -1 when the packet is not
// one libopus can read.
long long OpusPacketPcmBytes(void* const* state, const unsigned char* packet, int len);

} }

#endif
