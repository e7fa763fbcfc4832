// Reader of HanBang's V3.0 stream (type 158): frames behind a 16-byte head of bit fields,
// video frames with a 24-byte video head and, on I frames, OSD text segments that go on
// in the extension record.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_HBV30_HBSTREAMV30_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_HBV30_HBSTREAMV30_H

#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FieldReader.h"

namespace Kavro { namespace Quarn {

class CHBStreamV30 : public CStreamParseBase {
public:
    static const uint32_t kFrameId = 0x680062FFu;
    static const int kHeadSize = 16;
    static const int kVideoHeadSize = 24;

    CHBStreamV30() = default;
    int GetType() override { return QN_STREAM_TYPE_HBStreamV30; }
    bool CheckFrameID(int scanID) override { return static_cast<uint32_t>(scanID) == kFrameId; }
    bool IsBorderID(int) override { return true; }
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    void DoInit() override { m_linkBuffer.Clear(); }

private:
    void FillVideo(const CFieldReader& frameBytes, int64_t headerSize, int algorithm, int frameType, int segments,
                   FrameInfo& frame, ExtKVAVIFrameInfo& extension);
    // The text segments of an I frame's head area, the last one into the extension.
    void ReadOsd(const CFieldReader& frameBytes, int64_t headerSize, int64_t from, int segments,
                 ExtKVAVIFrameInfo& extension);

    CLinkedBuffer m_linkBuffer;
};

}}  // namespace Kavro::Quarn

#endif
