/*
 * Reuses the codec rules and capacity tables of the Rnox packaging and changes one packing step of
 * the core, the audio PES header.
 */
#include "tspacket/kvts/KvTSPackage.h"

#include "tspacket/rnoxts/RnoxTSPackage.h"

namespace Kavro { namespace Borlet {

bool CKvTSPackage::Is_Valid(const BLFrameInfo* f) const { return IsKvRnoxValid(f); }

int32_t CKvTSPackage::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const {
    return KvRnoxCapacityC(type, list, count);
}

int32_t CKvTSPackage::GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const {
    return KvRnoxCapacityCPP(type, list, count);
}

// Stream id 0xBD is private_stream_1, and 0x80 leaves the data alignment bit clear that the core's
// 0x84 sets.
int32_t CKvTSPackage::Packet_Audio_PES(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    return WriteAudioPes(dest, destLen, frame, 0xBD, 0x80);
}

} }  // namespace Kavro::Borlet
