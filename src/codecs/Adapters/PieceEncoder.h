// The loop of the encoders whose entry layer stages PCM itself (Opus, G.723.1): the held and the
// new input go to the entry in pieces of one frame's PCM, so that each call completes at most one
// coded frame; the loop stops while the frame list and the output room still take one more
// frame, and what it did not pass on stays held.
#ifndef KAVRO_AUDIOCODECS_PIECEENCODER_H
#define KAVRO_AUDIOCODECS_PIECEENCODER_H

#include <algorithm>
#include <cstdint>

#include "Adapters/AdapterCommon.h"
#include "Adapters/HeldInput.h"

namespace Kavro { namespace AudioCodecs {

struct PieceFrames {
  uint64_t chunk;      // PCM bytes of one frame
  uint64_t frameRoom;  // the most one coded frame takes
  uint64_t room;       // output room of the call
};

// code(piece, out, &len) answers 0 or a failure, which ends the loop and is returned (the held
// input is then dropped). Describes the frames in out; false when memory fails.
template <typename Code>
int EncodePieces(HeldInput& held, AudioBuf* in, Audio_FrameInfo* out, const PieceFrames& f, Code code,
                 bool* memoryFailed) {
  *memoryFailed = false;
  out->frame_number = 0;
  out->simple_number = 0;
  ClearFrameList(out);
  if (!held.Join(static_cast<const unsigned char*>(in->pData), size_t(in->datalen))) {
    *memoryFailed = true;
    return 0;
  }
  unsigned char* base = static_cast<unsigned char*>(out->pData);
  const uint64_t size = held.Size();
  AudioBuf piece = *in;
  uint64_t pos = 0;
  uint64_t written = 0;
  int failure = 0;
  while (pos < size && out->frame_number < AUDIO_MAX_FRAMES_PER_CALL &&
         f.room - std::min(f.room, written) >= f.frameRoom) {
    const uint64_t n = std::min(f.chunk, size - pos);
    piece.pData = const_cast<unsigned char*>(held.Data() + pos);
    piece.datalen = static_cast<int32_t>(n);
    int len = 0;
    failure = code(&piece, base + written, &len);
    if (failure) break;
    pos += n;
    if (len > 0) {
      out->eachframe_length[out->frame_number++] = len;
      out->simple_number += static_cast<int32_t>(f.chunk / 2);
      written += uint64_t(len);
    }
  }
  if (failure || !held.Keep(size_t(pos))) held.Clear();
  out->datalen = static_cast<int32_t>(written);
  return failure;
}

} }

#endif
