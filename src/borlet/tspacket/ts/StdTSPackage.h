#ifndef KAVRO_BORLET_STDTSPACKAGE_H
#define KAVRO_BORLET_STDTSPACKAGE_H

// The plain transport stream: the core's packets, AAC and MP2 audio.

#include "tspacket/ts/TSPackageBase.h"

namespace Kavro { namespace Borlet {

class CStdTSPackage : public CTSPackageBase {
public:
    bool Is_Valid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const override;
};

// The video codecs every TS packaging but Fimb takes: H.264 (4, 2, 8), MPEG-4, H.265, MPEG-2.
bool IsTsVideoCodec(uint32_t encode);

} }  // namespace Kavro::Borlet

#endif
