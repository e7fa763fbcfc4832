/*
 * Supplies the codec checks and capacity answers for the plain packaging, while all packing is
 * inherited from the core.
 */
#include "tspacket/ts/StdTSPackage.h"

namespace Kavro { namespace Borlet {

namespace {
const BLVideoConstraint kVideoC[] = {{4, 0, 0, 0, {}}, {12, 0, 0, 0, {}}, {1, 0, 0, 0, {}}};
const BLAudioConstraint kAudioC[] = {{26, 0, 0, 0, 0, {}}, {31, 0, 0, 0, 0, {}}};
const BLVideoConstraint kVideoCpp[] = {{2, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {1, 0, 0, 0, {}}};
const BLAudioConstraint kAudioCpp[] = {{33, 0, 0, 0, 0, {}}, {38, 0, 0, 0, 0, {}}};
}  // namespace

// Shared with the Kv and Rnox check, so a code added here is accepted there too. It also needs a
// stream type in Get_Video_Encode_Type, or Init_Encode_Type refuses the frame.
bool IsTsVideoCodec(uint32_t encode) {
    return encode == 4 || encode == 2 || encode == 8 || encode == 1 || encode == 12 || encode == 9;
}

bool CStdTSPackage::Is_Valid(const BLFrameInfo* f) const {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) return IsTsVideoCodec(f->frame_encode);
    if (f->frame_type == BL_FRAME_TYPE_AUDIO) return f->frame_encode == 26 || f->frame_encode == 31;
    return false;
}

// The counts 3 and 2 are written out by hand and must match the arrays above.
int32_t CStdTSPackage::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const {
    return AnswerCapacity(type, kVideoC, 3, kAudioC, 2, list, count);
}

int32_t CStdTSPackage::GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const {
    return AnswerCapacity(type, kVideoCpp, 3, kAudioCpp, 2, list, count);
}

} }  // namespace Kavro::Borlet
