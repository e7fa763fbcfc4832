#include "tspacket/kvts/KvTSPackage.h"

#include <cstring>
#include <new>

#include "tspacket/rnoxts/RnoxTSPackage.h"

namespace Kavro { namespace Borlet {

bool CKvTSPackage::Is_Valid(const BLFrameInfo* f) const { return IsKvRnoxValid(f); }

int32_t CKvTSPackage::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const {
    return KvRnoxCapacityC(type, list, count);
}

int32_t CKvTSPackage::GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const {
    return KvRnoxCapacityCPP(type, list, count);
}

int32_t CKvTSPackage::Packet_Audio_PES(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    if (frame->frame_pointer == nullptr || frame->frame_size == 0) return -1;
    const uint64_t total = 14ull + frame->frame_size;
    if (total > 0x7FFFFFFFull) return -1;
    uint8_t* pes = new (std::nothrow) uint8_t[total];
    if (pes == nullptr) return -1;
    pes[0] = 0x00;
    pes[1] = 0x00;
    pes[2] = 0x01;
    pes[3] = 0xBD;
    const uint64_t length = total - 6 <= 0xFFFF ? total - 6 : 0;
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    pes[6] = 0x80;
    pes[7] = 0x80;
    pes[8] = 5;
    WriteTimeStamp(pes + 9, 0x2, m_nAudioPTS);
    std::memcpy(pes + 14, frame->frame_pointer, frame->frame_size);
    const int32_t r = Packet_TSPack_PES(dest, destLen, pes, static_cast<int32_t>(total), false);
    delete[] pes;
    return r;
}

} }  // namespace Kavro::Borlet
