/*
 * Declares the CPSPackaging variant that maps codec numbers to stream types and writes the plain
 * stream map, leaving packets and time stamps to the base class.
 */
#ifndef KAVRO_BORLET_RNOXPSPACKET_H
#define KAVRO_BORLET_RNOXPSPACKET_H

// Program stream packaging of the Rnox platform: the plain form with G.711 audio.

#include "pspacket/ps/PSPackaging.h"

namespace Kavro { namespace Borlet {

class CRnoxPsPacket : public CPSPackaging {
public:
    bool Is_Valid(const BLFrameInfo* f) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;
    int32_t Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_PS_MAP(const BLFrameInfo* f, CDynamicBuffer* dst) override;

    static uint8_t VideoStreamType(uint32_t encode);
    // Gives the two G.711 numbers, 14 and 22, separate types 0x90 and 0x91, where CRZPsPacket uses
    // 0x90 for both.
    static uint8_t AudioStreamType(uint32_t encode);

    uint8_t pTempBuffer[64] = {};
};

} }  // namespace Kavro::Borlet

#endif
