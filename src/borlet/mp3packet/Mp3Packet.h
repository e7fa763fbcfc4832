#ifndef KAVRO_BORLET_MP3PACKET_H
#define KAVRO_BORLET_MP3PACKET_H

// The MP3 writer: an empty ID3v2.3 header, the MP3 frames as they come and an ID3v1 tag
// with no genre, each at its absolute position.

#include <cstdint>

#include "PackageImpl/Package.h"

namespace Kavro { namespace Borlet {

class CMp3Packet : public CPackage {
public:
    static const uint32_t kId3v2Len = 10;
    static const uint32_t kId3v1Len = 128;

    CMp3Packet(uint32_t nType, BLCreateParamInner* param);
    ~CMp3Packet() override = default;

    int32_t Init() override { return BL_ERR_NOERR; }
    int32_t Deinit() override { return BL_ERR_NOERR; }
    int32_t CreateHeader(BLHeaderInfo* header, uint32_t reserved) override;
    int32_t InputData(BLFrameInfo* frame, uint32_t reserved) override;
    int32_t CreateTailer(BLTailerInfo* tailer, uint32_t reserved) override;
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;

private:
    int32_t Output(uint8_t* data, uint32_t size);

    uint8_t m_pDynamicBuffer[kId3v1Len] = {};
    uint64_t m_nFileOffset = 0;
};

} }  // namespace Kavro::Borlet

#endif
