/*
 * Declares a packager that fixes the codec choice and the stream map, while CPSPackaging does the
 * rest of the packet work.
 */
#ifndef KAVRO_BORLET_STDSPSPACKET_H
#define KAVRO_BORLET_STDSPSPACKET_H

// Plain MPEG-2 program stream packaging.

#include "pspacket/ps/PSPackaging.h"

namespace Kavro { namespace Borlet {

class CStdsPsPacket : public CPSPackaging {
public:
    bool Is_Valid(const BLFrameInfo* f) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;
    int32_t Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_PS_MAP(const BLFrameInfo* f, CDynamicBuffer* dst) override;

    // The stream_type of a codec; 0 for one this packaging does not carry.
    static uint8_t VideoStreamType(uint32_t encode);
    // Both lookups are static with one signature, so Is_Valid can hand them to IsCarried as plain
    // functions.
    static uint8_t AudioStreamType(uint32_t encode);

    uint8_t pTempBuffer[64] = {};

protected:
    // CRnoxPsPacket builds its map with the same call but keeps the base class's answer here.
    bool MapEndsPack() const override { return true; }
};

} }  // namespace Kavro::Borlet

#endif
