#ifndef KAVRO_BORLET_RNOXTSPACKAGE_H
#define KAVRO_BORLET_RNOXTSPACKAGE_H

// The Rnox platform's transport stream: the core's packets, G.711 audio besides AAC and MP2.

#include "tspacket/ts/TSPackageBase.h"

namespace Kavro { namespace Borlet {

class CRnoxTSPackage : public CTSPackageBase {
public:
    bool Is_Valid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const override;
};

// Codec rules and tables shared with the Kv packaging.
bool IsKvRnoxValid(const BLFrameInfo* frame);
int32_t KvRnoxCapacityC(int32_t type, const void** list, int32_t* count);
int32_t KvRnoxCapacityCPP(int32_t type, const void** list, int32_t* count);

} }  // namespace Kavro::Borlet

#endif
