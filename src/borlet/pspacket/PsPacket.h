#ifndef KAVRO_BORLET_PSPACKET_H
#define KAVRO_BORLET_PSPACKET_H

// The MPEG-2 program stream writer. Every frame goes out as one piece holding its pack
// header, the tables due with it and its PES packets; the packaging variant chosen by the
// stream type builds the bytes.

#include <cstdint>

#include "PackageImpl/Package.h"
#include "pspacket/ps/PSPackaging.h"
#include "tool/DynamicBuffer.h"

namespace Kavro { namespace Borlet {

class CPsPacket : public CPackage {
public:
    CPsPacket(uint32_t nType, BLCreateParamInner* param);
    ~CPsPacket() override;

    int32_t Init() override { return BL_ERR_NOERR; }
    int32_t Deinit() override { return BL_ERR_NOERR; }
    int32_t CreateHeader(BLHeaderInfo*, uint32_t) override { return BL_ERR_NOERR; }
    int32_t InputData(BLFrameInfo* frame, uint32_t reserved) override;
    int32_t CreateTailer(BLTailerInfo*, uint32_t) override { return BL_ERR_NOERR; }
    int32_t SetParam(const void* param, int32_t length) override;
    int32_t GetFileHeader(BLOutputData*) override { return BL_ERR_NOERR; }
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;

    CPSPackaging* Packaging() const { return m_pPSPackage; }

private:
    CPSPackaging* m_pPSPackage = nullptr;
    uint64_t m_nFileOffset = 0;
    uint8_t* m_pOutBuffer = nullptr;
    CDynamicBuffer m_DynamicBuffer;
    CDynamicBuffer* m_pDynamicBuffer = &m_DynamicBuffer;
};

} }  // namespace Kavro::Borlet

#endif
