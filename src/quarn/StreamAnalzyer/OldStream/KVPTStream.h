// Reader of the maker's old "KVPT" stream (type 3): MPEG-4 frames behind an 8-byte head
// tagged "KVPT", mixed with old audio frames of the 8-byte form.
#ifndef KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_KVPTSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_KVPTSTREAM_H

#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/OldStream/OldStreamDefine.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct KVPT_HEADER {
    uint32_t nID;  // the bytes "KVPT"
    uint32_t nFrameBodyLen;
};
#pragma pack(pop)

class CKVPTStream : public COldScanStream, public COldFrameHelper {
public:
    CKVPTStream() = default;
    int GetType() override { return QN_STREAM_TYPE_KVPT; }
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

private:
    bool BuildVideoFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame);
    // Subtype, size, rate and group time of an MPEG-4 payload.
    void AnalysePayload(uint8_t* payload, int32_t len, FrameInfo& frame);

    CMPEG4ESParser m_mpeg4ESParser;
};

}}  // namespace Kavro::Quarn

#endif
