// How many bytes a coding call may write at out->pData.
#ifndef KAVRO_AUDIOCODECS_OUTPUTROOM_H
#define KAVRO_AUDIOCODECS_OUTPUTROOM_H

#include <algorithm>
#include <cstdint>

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

// The size of the owned buffer in malloc mode 1 (the adapter's last answer to a configuration
// or a size query); otherwise the caller's stated buffer length, or, when it states none, the
// size the configuration asks for the input of this call.
inline uint64_t OutputRoom(UWORD32 mallocMode, uint64_t ownedSize, const Audio_FrameInfo* out, uint64_t forThisInput) {
  if (mallocMode == AUDIO_CODEC_MALLOC_OWNED) return ownedSize;
  if (out->buflen > 0) return static_cast<uint64_t>(out->buflen);
  return std::max(ownedSize, forThisInput);
}

// An output size as the configuration record holds it; false when it does not fit 32 bits.
inline bool StoreSize(uint64_t size, UWORD32* field) {
  if (size > UINT32_MAX) return false;
  *field = static_cast<UWORD32>(size);
  return true;
}

// The answer to a size query once configured: the size goes to cfg->outbuf_len and becomes
// the owned buffer's size.
template <typename State>
int AnswerSizeQuery(State* s, AUDIO_CODEC_Config* cfg, uint64_t size) {
  if (!StoreSize(size, &cfg->outbuf_len)) return AUDIO_CODEC_BUFLEN_ERROR;
  s->outLen = cfg->outbuf_len;
  return AUDIO_CODEC_RUN_OK;
}

} }

#endif
