// Sample rate and channel count from an ADTS header.
#ifndef KAVRO_QUARN_TOOLS_AUDIOPARSER_H
#define KAVRO_QUARN_TOOLS_AUDIOPARSER_H

#include <cstdint>

#include "IAnalyzer/FrameInfo.h"

namespace Kavro { namespace Quarn {

class CAudioParser {
public:
    // Sets samplesPerSec (sampling-frequency index 0..12; 13..15 leave it) and channels.
    // Answers QN_SUCCESS, QN_ERROR_EMPTY_PTR for a null pointer, QN_ERROR_PARAMETER for
    // fewer than 7 bytes. The sync word is not examined.
    static int ParseAAC(const uint8_t* pAACData, int32_t nDataLen, FrameInfo* pFrameInfo);
};

} }  // namespace Kavro::Quarn

#endif
