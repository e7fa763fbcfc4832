// XGZT reader: packets of a 72-byte head ("AAAAAAAA"), a payload and a 4-byte trailer;
// video slice packets are joined into H.264 access units.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_VENDOR_XGZTSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_VENDOR_XGZTSTREAM_H

#include "ESParse/H264ESParser.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

class CXGZTStream : public CStreamParseBase {
public:
    CXGZTStream();

    int GetType() override { return QN_STREAM_TYPE_XGZT; }
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Hands on the access unit still being joined when the parser takes it as whole.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int) override { return true; }
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return false; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }

    static const int kHeadSize = 72;

private:
    void Deliver();
    // Offset of the next packet head at or after from, or -1.
    static int FindHead(const uint8_t* p, int size, int from);

    struct Helper : CFrameHelper {
        int NextVideo() { return ++m_nVideoFrameNumber; }
    } m_nFrameHelper;
    CH264ESParser m_nH264ESParser;
    CDynamicBuffer m_nFrameBuffer;
    CLinkedBuffer m_nFrameList;
    bool m_bLostData;
    int m_nFrameStart;
};

}}  // namespace Kavro::Quarn

#endif
