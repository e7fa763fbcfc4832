// Time stamps of the codec frames that one transcoded source audio frame becomes: the
// first takes the source frame's stamp, each later one adds the duration of the audio
// before it, and a time never steps backwards. The first audio channel and all other
// channels together keep separate time lines.
#ifndef KAVRO_VOLMEX_CALCUTIME_H
#define KAVRO_VOLMEX_CALCUTIME_H

#include <cstdint>

#include "Borlet/Borlet.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Volmex {

class CCalcuTime {
public:
    CCalcuTime();
    virtual ~CCalcuTime();

    // Notes a frame with a non-zero stamp on its channel.
    void SetHaveTimeStampFlag(const QN_FRAME_INFO* frame);
    bool GetHaveTimeStampFlag(const QN_FRAME_INFO* frame) const;
    // The last time stamp given on the frame's channel, -1 for none yet.
    int32_t LastTime(const QN_FRAME_INFO* frame) const;
    // Takes the frame's stamp as its channel's base when the channel waits for one.
    void SetNoUseTime(const QN_FRAME_INFO* frame);
    // Milliseconds of one coded frame as the record describes it.
    static unsigned CalcAudioFrameDuration(const BLFrameInfo* record);
    // Stamps the codec frame number index (from 0) of the current source frame; addTime
    // is the caller's running offset, 0 before the first codec frame.
    void CalcFrameTime(BLFrameInfo& record, const QN_FRAME_INFO* frame, int index, int& addTime);

    // Helpers over whole source frames.
    static double GetAudioDuration(const QN_FRAME_INFO* frame);
    static int GetAACFrameNum(const uint8_t* data, int length);
    static int GetMP2FrameNum(const uint8_t* data, int length, int rate, int& version, int& layer);
    static int GetMPEGBitRateByIndex(int version, int layer, int index);
    static int CalMPEGSampleBit(int version, int layer);
    static int64_t CalTimeStampFlow(const QN_FRAME_INFO* frame, int64_t previous);

private:
    int32_t m_nLastTime;
    int32_t m_nLastTimeEx;
    int32_t m_bHaveNoUseTimeFlag;
    int32_t m_nNoUseTime;
    int32_t m_bHaveNoUseTimeFlagEx;
    int32_t m_nNoUseTimeEx;
    bool m_bHaveAudioStamp;
    bool m_bHaveAudioStampEx;
};

}}  // namespace Kavro::Volmex

#endif
