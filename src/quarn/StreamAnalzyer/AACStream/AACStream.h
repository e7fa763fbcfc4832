// Stream reader of pushed ADTS AAC: one frame per ADTS frame.
#ifndef KAVRO_QUARN_STREAMANALZYER_AACSTREAM_AACSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_AACSTREAM_AACSTREAM_H

#include <cstdint>

#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/SampleClock.h"

namespace Kavro { namespace Quarn {

class CAACStream : public CStreamParseBase {
public:
    CAACStream();
    ~CAACStream() override;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_AAC_ADTS; }
    // Delivers a last frame too short for the usual look-ahead; nothing is kept after.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // A window whose 12 top bits are the ADTS sync word.
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame,
                    ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame,
                     ExtKVAVIFrameInfo& extension) override;

private:
    enum Built { kBuilt, kIncomplete, kNoFrame };
    Built TryFrame(CLogicData* logicData, int start, FrameInfo& frame);

    unsigned m_nAudioFrameSeq;
    unsigned m_nAudioTimeStamp;
    CSampleClock m_clock;
    bool m_bFlushing;
};

}}  // namespace Kavro::Quarn

#endif
