/*
 * Holds the codec rules and capacity tables as free functions, which the class here and the Kv
 * packaging both forward to, so a change reaches both. Packing itself is left entirely to the
 * core.
 */
#include "tspacket/rnoxts/RnoxTSPackage.h"

#include "tspacket/ts/StdTSPackage.h"

namespace Kavro { namespace Borlet {

namespace {
// The C tables and the C++ tables are separate lists with their own codec numbers, so a codec
// added to one needs its counterpart in the other.
const BLVideoConstraint kVideoC[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {12, 0, 0, 0, {}}, {9, 0, 0, 0, {}}};
const BLAudioConstraint kAudioC[] = {{14, 0, 0, 0, 0, {}}, {22, 0, 0, 0, 0, {}}, {26, 0, 0, 0, 0, {}}, {31, 0, 0, 0, 0, {}}};
const BLVideoConstraint kVideoCpp[] = {{2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {6, 0, 0, 0, {}}};
const BLAudioConstraint kAudioCpp[] = {{28, 0, 0, 0, 0, {}}, {31, 0, 0, 0, 0, {}}, {33, 0, 0, 0, 0, {}}, {38, 0, 0, 0, 0, {}}};
}  // namespace

// A null frame or a frame type other than audio and video is refused.
bool IsKvRnoxValid(const BLFrameInfo* f) {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) return IsTsVideoCodec(f->frame_encode);
    if (f->frame_type == BL_FRAME_TYPE_AUDIO)
        return f->frame_encode == 14 || f->frame_encode == 22 || f->frame_encode == 26 || f->frame_encode == 31;
    return false;
}

// The type is a plain integer so that both interface enums can pass through. The literal counts
// must follow the table lengths when an entry is added.
int32_t KvRnoxCapacityC(int32_t type, const void** list, int32_t* count) {
    return AnswerCapacity(type, kVideoC, 4, kAudioC, 4, list, count);
}

int32_t KvRnoxCapacityCPP(int32_t type, const void** list, int32_t* count) {
    return AnswerCapacity(type, kVideoCpp, 4, kAudioCpp, 4, list, count);
}

bool CRnoxTSPackage::Is_Valid(const BLFrameInfo* f) const { return IsKvRnoxValid(f); }

int32_t CRnoxTSPackage::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const {
    return KvRnoxCapacityC(type, list, count);
}

int32_t CRnoxTSPackage::GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const {
    return KvRnoxCapacityCPP(type, list, count);
}

} }  // namespace Kavro::Borlet
