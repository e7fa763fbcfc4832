#ifndef KAVRO_BORLET_CALCULATETIME_H
#define KAVRO_BORLET_CALCULATETIME_H

// Audio frame counting and durations, and the frame-rate stabiliser of the writers.

#include <cstdint>

#include "Borlet/Borlet.h"

namespace Kavro { namespace Borlet {

class CCalculateTime {
public:
    // Samples per frame by the header's raw version and layer bits.
    static uint32_t CalMPEGSampleBit(int32_t version, int32_t layer);
    // Layer II bit rate in kbit/s: version 1 MPEG-1, 2 MPEG-2; 0 otherwise.
    static uint32_t GetMPEGBitRateByIndex(uint32_t version, uint32_t layer, uint32_t index);
    static uint32_t GetAACFrameNum(const uint8_t* buf, uint32_t len);
    static uint32_t GetMP2FrameNum(const uint8_t* buf, uint32_t len, uint32_t sampleRate, uint32_t& version,
                                   uint32_t& layer);
    // Duration of an audio frame in milliseconds; 0 without a rule or a sample rate.
    static double GetAudioDuration(const BLFrameInfo* frame);

    // Keeps `used` steady against single odd frame rates.
    void CalcFrameRate(uint32_t cur, uint32_t& used);

private:
    uint32_t m_nFrameRateCount = 0;
    uint32_t m_nNewFrameRateCount = 0;
    uint32_t m_nNewFrameRate = 0;
};

} }  // namespace Kavro::Borlet

#endif
