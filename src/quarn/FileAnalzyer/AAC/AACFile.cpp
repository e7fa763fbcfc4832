#include "FileAnalzyer/AAC/AACFile.h"

#include "Quarn/Quarn.h"
#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

int CAACFile::GetAACHeader(uint8_t* pData, AACATDSHeader* pAACHeader)
{
    if (pData == nullptr || pAACHeader == nullptr)
        return QN_ERROR_EMPTY_PTR;
    CBitsStream bits;
    bits.Init(pData, 9);
    AACATDSHeader& h = *pAACHeader;
    h.sync = bits.GetBits(12);
    h.version = bits.GetBits(1);
    h.layer = bits.GetBits(2);
    h.protection = bits.GetBits(1);
    h.profile = bits.GetBits(2);
    h.sample = bits.GetBits(4);
    h.privateStream = bits.GetBits(1);
    h.cannelConf = bits.GetBits(3);
    h.originality = bits.GetBits(1);
    h.home = bits.GetBits(1);
    h.copyStream = bits.GetBits(1);
    h.copyStart = bits.GetBits(1);
    h.frameLen = bits.GetBits(13);
    h.bufferFullness = bits.GetBits(11);
    h.numberFrames = bits.GetBits(2);
    h.crc = bits.GetBits(16);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
