// Reader of raw SVAC video: one frame per picture, field pairs joined and frames that
// lost a field flagged.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWSVACSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWSVACSTREAM_H

#include "ESParse/SvacESParser.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"

namespace Kavro { namespace Quarn {

class CRawSvacStream : public CStreamParseBase {
public:
    CRawSvacStream();
    ~CRawSvacStream() override = default;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override;
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;

    // The header byte of the first start code at or after frameStartPos.
    uint8_t GetNalType(CLogicData* logicData, int frameStartPos);

private:
    int Scan(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing);
    // Handles the unit [start, end); false when its bytes cannot be had.
    bool HandleUnit(CLogicData* logicData, int start, int end, int& frameStart);
    void Emit(CLogicData* logicData, int start, int end, int errorFlags);
    // Forgets the slices gathered for the picture under construction.
    void ResetPicture();

    CRawFrameHelper m_frameHelper;
    CSvacESParser m_SvacESParser;
    CFrameEndSearch m_scan;
    uint32_t m_curSliceCount;
    uint32_t m_curPictureStructure;
    uint32_t m_nFrameType;
    uint32_t m_nHeight;
    uint32_t m_nWidth;
    uint32_t m_nInterlace;
    uint32_t m_nFrameRate;
    unsigned char m_flushMark[4];
};

} }  // namespace Kavro::Quarn

#endif
