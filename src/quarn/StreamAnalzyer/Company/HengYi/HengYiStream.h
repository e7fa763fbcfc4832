// HengYi reader: an optional 19-byte file head (00 00 01 C6) with the frame rate and the
// audio sample rate, then frames behind a 22-byte head (00 00 01 C7), cut by the vendor
// scan. The file head is looked for before the first scan.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_HENGYI_HENGYISTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_HENGYI_HENGYISTREAM_H

#include <cstdint>

#include "StreamAnalzyer/Company/Vendor/VendorScanStream.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct HY_FILE_HEAD {
    uint32_t nFlags;
    uint32_t nTime;
    uint16_t nReserved;
    uint16_t nFrameRate;
    uint16_t nSampleRate;
    int8_t nReserved1;
    uint16_t nWidth;
    uint16_t nHeight;
};
#pragma pack(pop)
static_assert(sizeof(HY_FILE_HEAD) == 19, "HY_FILE_HEAD is 19 bytes");

class CHengYiStream : public CVendorScanStream {
public:
    CHengYiStream();

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;

protected:
    void FillAudio(const CFieldReader& head, FrameInfo& frame) override;
    void AfterParse(const CFieldReader& head, FrameInfo& frame) override;

private:
    // Looks for the file head before the first frame; false while the call must wait.
    bool FindStreamHead(CLogicData* logicData);

    HY_FILE_HEAD m_fileInfo;
    bool m_nGetHeader;
};

}}  // namespace Kavro::Quarn

#endif
