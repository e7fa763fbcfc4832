// Frame-rate estimate from video time stamps, and durations of audio frames.
#ifndef KAVRO_QUARN_TOOLS_CALCULATETIME_H
#define KAVRO_QUARN_TOOLS_CALCULATETIME_H

#include <cstdint>
#include <map>

#include "IAnalyzer/FrameInfo.h"

namespace Kavro { namespace Quarn {

class CCalculateTime {
public:
    CCalculateTime();
    ~CCalculateTime();

    // Feeds one video frame (frameSeq, timeStamp in ms, frameSubType) and answers the
    // current estimate in whole frames per second (0 until the first estimate). Sets the
    // frame's rateValue / rateDenominator to the estimator's rate pair. Answers 13
    // (QN_ERROR_SYSTEM_OUT_OF_MEMORY) when the time-stamp map cannot grow.
    float GetFrameRate(FrameInfo* pFrame);
    // Restarts the measurement; the last estimate stays.
    void SeekClear();
    // Divides both values by 10 until each fits in 16 bits; false (values unchanged)
    // when one of them would have to be divided while 9 or less.
    static bool DealRate(uint32_t& rateValue, uint32_t& rateDenominator);

    // Duration of one audio frame in milliseconds; 0 for codecs it does not know.
    static double GetAudioDuration(const FrameInfo* pFrame);
    // Number of ADTS frames (sync 0xFFF1) at the start of the buffer.
    static uint32_t GetAACFrameNum(const uint8_t* pBuffer, uint32_t nLen);
    // Number of MPEG audio Layer II frames at the start of the buffer.
    static uint32_t GetMP2FrameNum(const uint8_t* pBuffer, uint32_t nLen, uint32_t sampleRate);
    // Layer II bit rate in kbit/s for version 1 (MPEG-1) or 2 / 25 (MPEG-2 / 2.5); 0 otherwise.
    static uint32_t GetMPEGBitRateByIndex(uint32_t nVersion, uint32_t nLayer, uint32_t nBitRateIndex);
    // Samples per frame from the raw header codes (version 3/2/0, layer 3/2/1); 0 if reserved.
    static uint32_t CalMPEGSampleBit(int nVersion, int nLayer);

private:
    void Restart(const FrameInfo& frame);

    int m_pre_pts;
    int m_frame_count;
    int m_frame_last_seq;
    int m_preTimeStamp;
    float m_frame_rate;
    int time_diff;
    std::map<int, int> m_InfoMap;  // time stamp (ms) -> frame subtype
    int m_nPreTimeDiff;
    uint32_t m_nRateValue;
    uint32_t m_nRateDenominator;
    bool m_bBeginCal;
};

} }  // namespace Kavro::Quarn

#endif
