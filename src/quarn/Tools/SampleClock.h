// The running time of audio frames from the samples counted, exact over any length: the
// samples since the rate was last set are divided once, so no per-frame rounding adds up.
// A change of rate starts a new count from the time reached.
#ifndef KAVRO_QUARN_TOOLS_SAMPLECLOCK_H
#define KAVRO_QUARN_TOOLS_SAMPLECLOCK_H

#include <cstdint>

namespace Kavro { namespace Quarn {

class CSampleClock {
public:
    // The time in ms at the end of samples more samples at rate (above 0).
    int64_t Add(int32_t rate, int64_t samples)
    {
        if (rate <= 0) return Now();
        if (rate != m_nRate) {
            m_nRateStartMs = Now();
            m_nRate = rate;
            m_nSamples = 0;
        }
        m_nSamples += samples;
        return Now();
    }
    int64_t Now() const { return m_nRate != 0 ? m_nRateStartMs + m_nSamples * 1000 / m_nRate : m_nRateStartMs; }
    void Reset() { *this = CSampleClock(); }

private:
    int32_t m_nRate = 0;         // of the samples counted
    int64_t m_nRateStartMs = 0;  // time at which that rate began
    int64_t m_nSamples = 0;      // samples since then
};

}}  // namespace Kavro::Quarn

#endif
