// Stream reader of pushed ADTS AAC: one frame per ADTS frame.
#ifndef KAVRO_QUARN_STREAMANALZYER_AACSTREAM_AACSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_AACSTREAM_AACSTREAM_H

#include <cstdint>

#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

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

    // The end time (ms) of a frame of this many samples at this rate after those before.
    uint32_t EndTimeAfter(int32_t rate, int samples);

    unsigned m_nAudioFrameSeq;
    unsigned m_nAudioTimeStamp;
    int32_t m_nRate;         // of the samples counted
    int64_t m_nRateStartMs;  // time at which that rate began
    int64_t m_nSamples;      // samples since then
    bool m_bFlushing;
};

}}  // namespace Kavro::Quarn

#endif
