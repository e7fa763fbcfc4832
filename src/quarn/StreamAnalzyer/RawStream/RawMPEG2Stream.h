// Reader of raw MPEG-2 video: one frame from each sequence header, group or picture
// start up to the first such mark after its own picture header.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWMPEG2STREAM_H
#define KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWMPEG2STREAM_H

#include "ESParse/MPEG2ESParser.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

class CRawMPEG2Stream : public CStreamParseBase, public CFrameHelper {
public:
    CRawMPEG2Stream();
    ~CRawMPEG2Stream() override = default;

    int GetType() override;
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;

    // Frames shorter than this wait for more input, except at the end of the input.
    static const int kMinFrameBytes = 100;

private:
    CMPEG2ESParser m_mpeg2ESParser;
    CFrameEndSearch m_endSearch;
    bool m_bFlushing;
    unsigned char m_flushMark[4];
};

} }  // namespace Kavro::Quarn

#endif
