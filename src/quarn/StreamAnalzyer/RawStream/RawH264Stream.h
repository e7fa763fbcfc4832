// Reader of raw H.264 Annex B byte streams: one frame per access unit, with field pairs
// joined and frames that lost a field flagged.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWH264STREAM_H
#define KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWH264STREAM_H

#include <vector>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"

namespace Kavro { namespace Quarn {

class CRawH264Stream : public CStreamParseBase {
public:
    CRawH264Stream();
    ~CRawH264Stream() override = default;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override;
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    void SeekClear() override;
    // Data before the stream's first IDR or SPS is dropped; with this set, a delimiter
    // right before it is kept with it (for a container's payloads, all frame bytes).
    void SetKeepLeadingDelimiter(bool keep) { m_bKeepLeadingDelimiter = keep; }
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;

private:
    void ParsePreviousUnit(CLogicData* logicData);
    void Emit(CLogicData* logicData, uint32_t start, uint32_t end, int errorFlags);

    CRawFrameHelper m_nFrameHelper;
    CH264ESParser m_nH264ESParser;
    uint32_t m_nAccumulatePS;
    uint32_t m_nCurrentPS;
    uint32_t m_nHeight;
    uint32_t m_nWidth;
    uint32_t m_nFrameRate;
    uint32_t m_nInterlace;
    uint32_t m_nCurParseIndex;
    uint32_t m_nFrameStart;
    uint32_t m_nPreNALStart;
    uint32_t m_nPreNALEnd;
    uint8_t m_nPreNALType;
    int m_nPreFrameNum;
    bool m_bFindStreamStart;
    bool m_bKeepLeadingDelimiter;
    bool m_bAudPending;  // an access unit delimiter at m_nAudPos waits for the first key unit
    uint32_t m_nAudPos;
    bool m_bFieldMayLost;
    bool m_bFrameNumChanged;
    std::vector<int> m_nSliceType;
    unsigned char m_flushMark[6];
};

} }  // namespace Kavro::Quarn

#endif
