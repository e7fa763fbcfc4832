// The codec adapters: each turns one entry layer into the five node functions of the registry.
#ifndef KAVRO_AUDIOCODECS_ADAPTERS_H
#define KAVRO_AUDIOCODECS_ADAPTERS_H

#include "Registry/Registry.h"

namespace Kavro { namespace AudioCodecs {

extern const AdapterFunctions kG711EncAdapter;  // types 0 and 2
extern const AdapterFunctions kG711DecAdapter;  // types 1 and 3
extern const AdapterFunctions kG726EncAdapter;  // type 6
extern const AdapterFunctions kG726DecAdapter;  // type 7
extern const AdapterFunctions kG729EncAdapter;  // type 22
extern const AdapterFunctions kG729DecAdapter;  // type 23
extern const AdapterFunctions kG722EncAdapter;  // type 26
extern const AdapterFunctions kG722DecAdapter;  // type 27
extern const AdapterFunctions kG7221EncAdapter;  // type 28, when a core serves it
extern const AdapterFunctions kG7221DecAdapter;  // type 29, when a core serves it
extern const AdapterFunctions kG7231EncAdapter;  // type 24
extern const AdapterFunctions kG7231DecAdapter;  // type 25
extern const AdapterFunctions kMp2EncAdapter;   // type 60
extern const AdapterFunctions kMp2DecAdapter;   // type 61
extern const AdapterFunctions kMp3EncAdapter;   // type 62
extern const AdapterFunctions kMp3DecAdapter;   // type 63
extern const AdapterFunctions kAacEncAdapter;   // type 64
extern const AdapterFunctions kAacDecAdapter;   // type 65
extern const AdapterFunctions kOpusEncAdapter;  // type 68
extern const AdapterFunctions kOpusDecAdapter;  // type 69

} }

#endif
