#ifndef KAVRO_BORLET_KVPSPACKET_H
#define KAVRO_BORLET_KVPSPACKET_H

// The maker's program stream packaging: the plain form with a "KVES" block in the ES info
// of each stream map entry, and the headers repeated on P frames when the date changes.

#include <ctime>

#include "Ostel/LocalClock.h"
#include "pspacket/ps/PSPackaging.h"

namespace Kavro { namespace Borlet {

class CKvPsPacket : public CPSPackaging {
public:
    CKvPsPacket();

    bool Is_Valid(const BLFrameInfo* f) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;
    int32_t Packet_P_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) override;
    int32_t Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_PS_MAP(const BLFrameInfo* f, CDynamicBuffer* dst) override;

    static uint8_t VideoStreamType(uint32_t encode);
    static uint8_t AudioStreamType(uint32_t encode);
    // The block's EncodeType of a video codec.
    static uint16_t VideoBlockEncode(uint32_t encode);

    // The two blocks exactly as they are written.
    uint8_t m_nVideoInfo[20];
    uint8_t m_nAudioInfo[20];
    time_t m_nBaseTime = 0;
    time_t m_nCurTime = 0;
    mutable CLocalClock m_localClock;
    uint32_t m_nPreDate = 0;

private:
    // Packed local date of the frame's calendar time, else of m_nCurTime.
    uint32_t FrameDate(const BLFrameInfo* f) const;
    uint32_t VideoDate() const;
};

} }  // namespace Kavro::Borlet

#endif
