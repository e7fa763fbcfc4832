/*
 * Decodes two fields from the third and fourth bytes of an ADTS header, keeping no state between
 * calls.
 */
#include "Tools/AudioParser.h"

namespace Kavro { namespace Quarn {

int CAudioParser::ParseAAC(const uint8_t* pAACData, int32_t nDataLen, FrameInfo* pFrameInfo) {
    static const int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    if (!pAACData || !pFrameInfo) return QN_ERROR_EMPTY_PTR;
    if (nDataLen < 7) return QN_ERROR_PARAMETER;
    uint32_t index = (pAACData[2] >> 2) & 0x0F;
    if (index <= 12) pFrameInfo->samplesPerSec = kRates[index];
    // The 3-bit field straddles two bytes: 0x50, 0x80 gives index 4 (44100) and 2 channels.
    pFrameInfo->channels = ((pAACData[2] & 0x01) << 2) | (pAACData[3] >> 6);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
