#ifndef KAVRO_BORLET_KVTSPACKAGE_H
#define KAVRO_BORLET_KVTSPACKAGE_H

// The maker's transport stream: the Rnox codec set, audio carried in private_stream_1 PES.

#include "tspacket/ts/TSPackageBase.h"

namespace Kavro { namespace Borlet {

class CKvTSPackage : public CTSPackageBase {
public:
    bool Is_Valid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const override;
    int32_t Packet_Audio_PES(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) override;
};

} }  // namespace Kavro::Borlet

#endif
