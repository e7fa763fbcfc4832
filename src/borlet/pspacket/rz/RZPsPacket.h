#ifndef KAVRO_BORLET_RZPSPACKET_H
#define KAVRO_BORLET_RZPSPACKET_H

// Program stream packaging of the RZ platform: no system header, aligned pack headers, a
// fixed stream map, fixed time-stamp steps and PES packets padded to multiples of 4 bytes.

#include "pspacket/ps/PSPackaging.h"

namespace Kavro { namespace Borlet {

class CRZPsPacket : public CPSPackaging {
public:
    static const uint32_t kAudioStep = 3240;
    static const uint32_t kMapSize = 36;

    bool Is_Valid(const BLFrameInfo* f) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;
    int32_t Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) override;
    int32_t Packet_pack_header(const BLFrameInfo* f, CDynamicBuffer* dst, bool bVideo, bool bAligned) override;
    int32_t Packet_PS_MAP(const BLFrameInfo* f, CDynamicBuffer* dst) override;
    int32_t Packet_system_header(const BLFrameInfo* f, CDynamicBuffer* dst) override;
    int32_t Packet_Video_PES(const uint8_t* data, int32_t len, CDynamicBuffer* dst, bool bFirst) override;
    int32_t Packet_Audio_PES(const uint8_t* data, int32_t len, CDynamicBuffer* dst, uint32_t channel) override;
    int32_t Generate_PES_From_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) override;
    void Calc_Video_TimeStamp(const BLFrameInfo* f) override;
    void Calc_Audio_TimeStamp(const BLFrameInfo* f) override;

    static uint8_t VideoStreamType(uint32_t encode);
    static uint8_t AudioStreamType(uint32_t encode);

    uint8_t pTempBuffer[64] = {};

private:
    // The 90 kHz ticks of an audio frame: its G.711 samples, or the fixed step for 36 ms
    // frames where its length says nothing. The remainder carries to the next frame.
    uint64_t AudioTicks(const BLFrameInfo* f);

    uint64_t m_nPrevAudioTicks = kAudioStep;
    uint64_t m_nAudioTickRest = 0;

    bool m_bRzStamped = false;  // the last video frame had a stamp
    uint32_t m_nRzPrevTime = 0;
    uint64_t m_nRzTickRest = 0;  // of the exact-rate steps
    // A PES with PTS and 0xFF stuffing that pads the whole packet to a multiple of 4.
    int32_t TimedPes(uint8_t streamId, uint64_t pts, const uint8_t* data, uint32_t len, CDynamicBuffer* dst);
};

} }  // namespace Kavro::Borlet

#endif
