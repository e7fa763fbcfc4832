// libavcodec's MPEG audio coders behind the MP2 and MP3 entry layers: one Layer II encoder, and a
// frame decoder that takes one whole frame per call.
#ifndef KAVRO_AUDIOCODECS_MPACORE_H
#define KAVRO_AUDIOCODECS_MPACORE_H

#include <cstdint>

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

struct MpaEncCore;
struct MpaDecCore;

// A Layer II encoder for the rate, channels and bit rate (bit/s); null when refused.
MpaEncCore* MpaEncOpen(int sampleRate, int channels, int bitRate);
// Codes 1152 interleaved samples per channel into out (room bytes): answers the frame's bytes,
// or -1 on failure or when the frame does not fit the room.
int MpaEncFrame(MpaEncCore* core, const int16_t* samples, unsigned char* out, int64_t room);
void MpaEncClose(MpaEncCore* core);

// Layer II (layer3 false) or Layer III decoder in fixed point.
MpaDecCore* MpaDecOpen(bool layer3);
// Decodes one frame of size bytes into interleaved 16-bit PCM at out (room bytes). Answers the
// bytes written (0 when the frame gave no samples), or -1 when it failed to decode or did not
// fit; *channels and *rate describe the output.
int MpaDecFrame(MpaDecCore* core, const unsigned char* frame, int size, unsigned char* out, int64_t room,
                int* channels, int* rate);
void MpaDecClose(MpaDecCore* core);

// What one decode call of the MP2 and MP3 entry layers did: PCM bytes written, frames decoded
// and input bytes taken.
struct MpaRunResult {
  int64_t written = 0;
  int frames = 0;
  int taken = 0;
};

// Describes a decode call of len input bytes in out; desc holds the PCM format of its frames.
inline void DescribeMpaRun(const MpaRunResult& r, const AudioBuf& desc, int len, Audio_FrameInfo* out) {
  out->datalen = static_cast<int32_t>(r.written);
  out->simple_number = static_cast<int32_t>(r.written / 2);
  out->frame_number = r.frames;
  out->left_data = len - r.taken;
  if (r.frames > 0) {
    out->fs = desc.fs;
    out->depth = desc.depth;
    out->channels = desc.channels;
    out->offset = desc.offset;
  }
}

} }

#endif
