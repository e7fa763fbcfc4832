// Reader of raw H.265 Annex B byte streams: one frame per access unit.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWH265STREAM_H
#define KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWH265STREAM_H

#include "ESParse/H265ESParser.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"

namespace Kavro { namespace Quarn {

// ParseData and FlushBuffer both run Scan, which finds the frame borders itself and hands each
// finished range to Emit.
class CRawH265Stream : public CStreamParseBase {
public:
    CRawH265Stream();
    ~CRawH265Stream() override = default;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override;
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;

private:
    // Gives the last frame out only when flushing is set, since otherwise its end is not known
    // yet.
    int Scan(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing);
    void Emit(CLogicData* logicData, int start, int end, int errorFlags);

    // Scan state kept with the resume point.
    static const int kHasFrame = 1;
    // Set once the frame holds a slice; from then on a unit that opens an access unit ends it.
    // Being separate bits, both states fit into one int: 3 means a frame with a slice.
    static const int kFullFrame = 2;

    CRawFrameHelper m_frameHelper;
    CH265ESParser m_h265ESParser;
    CFrameEndSearch m_scan;
    // Start code appended at a flush; Scan takes its four bytes off the last frame's end.
    unsigned char m_flushMark[4];
};

} }  // namespace Kavro::Quarn

#endif
