// Shared pieces of the adapters: the diagnostic lines and the frame description helpers.
#ifndef KAVRO_AUDIOCODECS_ADAPTERCOMMON_H
#define KAVRO_AUDIOCODECS_ADAPTERCOMMON_H

#include <cstdio>
#include <cstring>

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

inline void AdapterLogLine(const char* logName) { std::fprintf(stderr, "[%s] [%s]:\n", logName, "error"); }

inline void AdapterLine(const char* text) { std::fputs(text, stderr); }

inline void ClearFrameList(Audio_FrameInfo* out) {
  std::memset(out->eachframe_length, 0, sizeof(out->eachframe_length));
}

// A format call of an entry layer failed: the answer must be one the dispatcher does not take
// for success (it accepts 0 to 3).
inline int FormatFailure(int code) {
  if (code < 0 && code != AUDIO_CODEC_RESAMPLE && code != AUDIO_CODEC_CONFIG_ERROR) return code;
  return AUDIO_CODEC_SETCONF_ERROR;
}

} }

#endif
