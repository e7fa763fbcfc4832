// CBitsOperate is declared beside the bit reader.
#ifndef KAVRO_QUARN_TOOLS_BITSOPERATE_H
#define KAVRO_QUARN_TOOLS_BITSOPERATE_H
#include "Tools/BitsStream.h"
#endif
