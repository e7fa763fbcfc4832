// The second Star stream format: H.264 only, each frame behind the mark FF FF FF FF and
// a subtype word whose first byte is 1 or 3, running to the next mark; its units each
// behind a 32-bit length. Frames are repacked into Annex B access units.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_STAR_STARSTREAMEX_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_STAR_STARSTREAMEX_H

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

struct StarStreamEx_Frame_Head {
    uint32_t frameID;
    uint32_t nframeSubType;
    static const int kSize = 8;
};

class CStarStreamEx : public CStreamParseBase, public CFrameHelper {
public:
    CStarStreamEx();
    ~CStarStreamEx() override;

    int GetType() override { return QN_STREAM_TYPE_STAR_EX; }
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Hands on the last frame, which otherwise waits for the next mark.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override { return static_cast<uint32_t>(scanID) == 0xFFFFFFFFu; }
    bool IsBorderID(int scanID) override { return static_cast<uint32_t>(scanID) == 0x46474746u; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    void DoInit() override;
    // Repacks the frame of frame.frameLen bytes at frameStartPos; false when it is not
    // a whole picture (not handed on, still a frame boundary).
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

    // Appends the slices and parameter sets of the frame at src (its 8-byte head
    // included) to dst, each unit L bytes from its start code where L is the
    // little-endian length in the 4 bytes before it; -1 for a null pointer, else 0.
    static int ParseN264(const uint8_t* src, int length, CDynamicBuffer* dst);

private:
    int Parse(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing);
    void Emit(CLogicData* logicData, int start, int end);

    CDynamicBuffer m_pN264Buffer;
    CLinkedBuffer m_frameListBuffer;
    CH264ESParser* m_H264Parser;
};

}}  // namespace Kavro::Quarn

#endif
