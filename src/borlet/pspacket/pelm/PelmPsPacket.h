#ifndef KAVRO_BORLET_PELMPSPACKET_H
#define KAVRO_BORLET_PELMPSPACKET_H

// Program stream packaging of the Pelm platform (GB/T 28181 stream types). In back-play
// the stream map carries the maker's date descriptor and P frames repeat the headers when
// the frame's calendar second changes.

#include "Ostel/LocalClock.h"
#include "pspacket/ps/PSPackaging.h"

namespace Kavro { namespace Borlet {

class CPelmPsPacket : public CPSPackaging {
public:
    bool Is_Valid(const BLFrameInfo* f) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;
    int32_t Packet_P_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) override;
    int32_t Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_PS_MAP(const BLFrameInfo* f, CDynamicBuffer* dst) override;

    static uint8_t VideoStreamType(uint32_t encode);
    // 0 unless the sample rate is 8000 Hz.
    static uint8_t AudioStreamType(uint32_t encode, uint32_t sampleRate);

    uint8_t pTempBuffer[64] = {};
    uint32_t m_nFrameUTCTime = 0;
    CLocalClock m_localClock;
};

} }  // namespace Kavro::Borlet

#endif
