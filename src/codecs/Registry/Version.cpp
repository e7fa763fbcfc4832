/*
 * Hands out two constant strings that callers must not free.
 */
#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {
const char* AudioCodecsBuildTag() { return "audiocodecs"; }
} }

extern "C" const char* Audio_Codecs_GetVersion(void) { return "320009"; }
