#ifndef KAVRO_BORLET_TSPACKET_H
#define KAVRO_BORLET_TSPACKET_H

// The MPEG-2 transport stream writer. Nothing goes out at the header and tail steps; each
// frame's packets (with the tables due in front of it) go out in one piece. The output
// buffer comes from the creation record's allocation function; it starts small and
// follows the largest frame, in steps of kBufferStep.

#include <cstdint>

#include "PackageImpl/Package.h"
#include "tspacket/ts/TSPackageBase.h"

namespace Kavro { namespace Borlet {

class CTsPacket : public CPackage {
public:
    static const uint32_t kInitialBuffer = 65536;
    static const uint32_t kBufferStep = 65536;

    CTsPacket(uint32_t nType, BLCreateParamInner* param);
    ~CTsPacket() override;

    int32_t Init() override { return BL_ERR_NOERR; }
    int32_t Deinit() override { return BL_ERR_NOERR; }
    int32_t CreateHeader(BLHeaderInfo* header, uint32_t size) override;
    int32_t InputData(BLFrameInfo* frame, uint32_t size) override;
    int32_t CreateTailer(BLTailerInfo*, uint32_t) override { return BL_ERR_NOERR; }
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const override;

    CTSPackageBase* Packager() const { return m_pTSPackage; }
    uint32_t BufferCapacity() const { return m_nOutBufLen; }

private:
    CTSPackageBase* m_pTSPackage = nullptr;
    uint8_t* m_pOutBuffer = nullptr;
    uint32_t m_nOutBufLen = 0;
    uint64_t m_nFileOffset = 0;
};

} }  // namespace Kavro::Borlet

#endif
