// DongYang reader: H.264 slices without frame heads, each behind a 16-bit little-endian
// length and two more bytes. Slices are joined into a frame until the H.264 parser sees
// the buffered ones make a picture and the next one begin another.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_DONGYANG_DONGYANGSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_DONGYANG_DONGYANGSTREAM_H

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

class CDongYangStream : public CStreamParseBase {
public:
    CDongYangStream();

    int GetType() override { return QN_STREAM_TYPE_DONGYANG; }
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Hands on the frame still being joined when the parser takes it as whole.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int) override { return false; }
    bool IsBorderID(int) override { return false; }
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return false; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }

private:
    bool BufferIsFrame();
    void Deliver();

    struct Helper : CFrameHelper {
        int NextVideo() { return ++m_nVideoFrameNumber; }
    } m_nFrameHelper;
    CH264ESParser m_nH264ESParser;
    int32_t m_nCurParseIndex;
    int32_t m_nFrameStart;
    int32_t m_nNALStart;
    CDynamicBuffer m_nFrameBuffer;
    CLinkedBuffer m_nFrameList;
};

}}  // namespace Kavro::Quarn

#endif
