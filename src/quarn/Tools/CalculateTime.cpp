/*
 * Estimates a video frame rate from time stamps and computes audio durations from byte counts or
 * frame headers. The video half is stateful: GetFrameRate collects stamps in a sorted map, and a
 * later non-B frame turns the batch into gaps that add up over a window of about a second. A break
 * in the sequence numbers restarts the collection but leaves the last estimate standing. The audio
 * half is static: GetAudioDuration counts the frames in a buffer by walking their headers, then
 * multiplies by the samples per frame.
 */
#include "Tools/CalculateTime.h"

#include <cmath>
#include <new>

namespace Kavro { namespace Quarn {

namespace {
const float kOutOfMemoryRate = static_cast<float>(QN_ERROR_SYSTEM_OUT_OF_MEMORY);
}

CCalculateTime::CCalculateTime()
    : m_pre_pts(-1), m_frame_count(0), m_frame_last_seq(-1), m_preTimeStamp(-1), m_frame_rate(0.0f),
      time_diff(0), m_nPreTimeDiff(0), m_nRateValue(0), m_nRateDenominator(0), m_bBeginCal(true) {}

CCalculateTime::~CCalculateTime() {}

void CCalculateTime::SeekClear() {
    m_InfoMap.clear();
    m_pre_pts = -1;
    // With -1 here the next frame cannot count as consecutive, so GetFrameRate goes through
    // Restart.
    m_frame_last_seq = -1;
    m_preTimeStamp = -1;
    m_frame_count = 0;
    time_diff = 0;
    m_nPreTimeDiff = 0;
    m_bBeginCal = true;
}

// Begins a new batch with this frame as its first entry. Unlike SeekClear it keeps m_nPreTimeDiff
// and m_bBeginCal, so the outlier limit and the state of the first window survive a gap in the
// sequence.
void CCalculateTime::Restart(const FrameInfo& frame) {
    m_frame_count = 0;
    m_pre_pts = -1;
    time_diff = 0;
    m_InfoMap.clear();
    // Fields of the packed record are read by value: the map takes its key by reference.
    const int ts = frame.timeStamp;
    const int subType = frame.frameSubType;
    m_InfoMap[ts] = subType;
    m_frame_last_seq = frame.frameSeq;
    m_preTimeStamp = ts;
}

float CCalculateTime::GetFrameRate(FrameInfo* pFrame) {
    if (!pFrame) return m_frame_rate;
    const int seq = pFrame->frameSeq;
    const int ts = pFrame->timeStamp;
    const int subType = pFrame->frameSubType;
    const bool isB = subType == QN_FRAME_SUB_TYPE_VIDEO_B_FRAME;
    try {
        const bool consecutive =
            m_frame_last_seq != -1 && static_cast<int64_t>(seq) == static_cast<int64_t>(m_frame_last_seq) + 1;
        // B frames arrive after the later frame they refer to, so only for other types does a
        // stamp going backwards mean a jump.
        if (!consecutive || (ts < m_preTimeStamp && !isB)) {
            Restart(*pFrame);
            return m_frame_rate;
        }
        // The map has sorted the stamps into display order. Waiting for a non-B frame lets the B
        // frames of the batch arrive first. With stamps 0, 40 and 80 stored, the frame at 120
        // triggers the loop, and 120 itself opens the next batch.
        if (!isB && m_InfoMap.size() > 2) {
            for (const auto& entry : m_InfoMap) {
                // Only the first stamp after a restart has no predecessor. Later batches measure
                // their first gap from the last stamp of the batch before.
                if (m_pre_pts == -1) {
                    m_pre_pts = entry.first;
                    continue;
                }
                ++m_frame_count;
                int64_t gap = static_cast<int64_t>(entry.first) - m_pre_pts;
                m_pre_pts = entry.first;
                if (m_nPreTimeDiff != 0 && gap > 10 * static_cast<int64_t>(m_nPreTimeDiff)) {
                    // Storing the outlier as the new reference lets a lasting change of pace
                    // through: after gaps of 40, a gap of 500 is left out, but the next 500 is
                    // summed.
                    m_nPreTimeDiff = static_cast<int>(gap);  // outlier: counted, not summed
                    continue;
                }
                m_nPreTimeDiff = static_cast<int>(gap);
                time_diff = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(time_diff) + gap));
                const bool windowFull = static_cast<uint32_t>(time_diff) > 999u;
                // Until the first window fills, each gap refreshes the estimate so that a value is
                // available early; afterwards it changes once per window. The zero test guards the
                // division.
                if ((windowFull || m_bBeginCal) && time_diff != 0) {
                    // Adding 0.5 before truncation rounds to the nearest whole rate: 30 gaps over
                    // 1001 ms give 29.97 + 0.5, so 30.
                    double rate = m_frame_count * 1000.0 / time_diff + 0.5;
                    m_frame_rate = static_cast<float>(std::trunc(rate));
                }
                if (windowFull) {
                    m_bBeginCal = false;
                    m_frame_count = 0;
                    time_diff = 0;
                }
            }
            m_InfoMap.clear();
        }
        m_InfoMap[ts] = subType;
    } catch (const std::bad_alloc&) {
        return kOutOfMemoryRate;
    }
    m_frame_last_seq = seq;
    m_preTimeStamp = ts;
    DealRate(m_nRateValue, m_nRateDenominator);
    pFrame->rateValue = static_cast<uint16_t>(m_nRateValue);
    pFrame->rateDenominator = static_cast<uint16_t>(m_nRateDenominator);
    return m_frame_rate;
}

bool CCalculateTime::DealRate(uint32_t& rateValue, uint32_t& rateDenominator) {
    uint32_t v = rateValue, d = rateDenominator;
    while (v > 0xFFFF || d > 0xFFFF) {
        if (v <= 9 || d <= 9) return false;
        // Dividing both keeps their ratio, apart from lost remainders: 90000 and 3000 become 9000
        // and 300.
        v /= 10;
        d /= 10;
    }
    rateValue = v;
    rateDenominator = d;
    return true;
}

double CCalculateTime::GetAudioDuration(const FrameInfo* pFrame) {
    if (!pFrame) return 0.0;
    const int64_t rate = pFrame->samplesPerSec;
    if (rate <= 0) return 0.0;
    const int64_t len = pFrame->streamLen > 0 ? pFrame->streamLen : 0;
    const uint8_t* data = pFrame->streamPointer;
    switch (pFrame->frameEncodeType) {
    case QN_ENCODE_AUDIO_PCM:
    case QN_ENCODE_AUDIO_G711A:
    case QN_ENCODE_AUDIO_G711U:
        // One byte per sample, with the channel count left out: 320 bytes at 8000 Hz give 40 ms,
        // and 20 ms in the 16-bit case below.
        return static_cast<double>(len * 1000) / rate;
    case QN_ENCODE_AUDIO_PCM16:
        return static_cast<double>(len * 1000) / (2 * rate);
    case QN_ENCODE_AUDIO_AAC: {
        uint64_t n = GetAACFrameNum(data, static_cast<uint32_t>(len));
        // Each AAC frame is taken as 1024 samples, so two frames at 48000 Hz last about 42.7 ms.
        return static_cast<double>(n * 1024000u) / rate;
    }
    case QN_ENCODE_AUDIO_MP2: {
        if (!data || len < 2) return 0.0;
        uint64_t n = GetMP2FrameNum(data, static_cast<uint32_t>(len), static_cast<uint32_t>(rate));
        // Passes the raw 2-bit header codes, not the translated numbers GetMPEGBitRateByIndex
        // takes. The first frame's sample count stands for all the frames.
        uint64_t samples = CalMPEGSampleBit((data[1] >> 3) & 3, (data[1] >> 1) & 3);
        return static_cast<double>(n * samples * 1000u) / rate;
    }
    default:
        return 0.0;
    }
}

uint32_t CCalculateTime::GetAACFrameNum(const uint8_t* pBuffer, uint32_t nLen) {
    if (!pBuffer || nLen == 0) return 0;
    uint32_t count = 0;
    uint64_t pos = 0;
    while (pos < nLen) {
        if (nLen - pos < 6) break;
        const uint8_t* p = pBuffer + pos;
        if (p[0] != 0xFF || p[1] != 0xF1) break;
        // A 13-bit length spread over three bytes, header included: low bits 0, then 0x17 and 0xE0
        // give 184 + 7 = 191. A last frame cut off by the buffer end still counts, since only its
        // header has to fit.
        uint32_t frameLen = ((p[3] & 0x03u) << 11) | (static_cast<uint32_t>(p[4]) << 3) | (p[5] >> 5);
        // A zero length would never advance pos and the loop would not end.
        if (frameLen == 0) break;
        ++count;
        pos += frameLen;
    }
    return count;
}

uint32_t CCalculateTime::GetMP2FrameNum(const uint8_t* pBuffer, uint32_t nLen, uint32_t sampleRate) {
    if (!pBuffer || nLen == 0 || sampleRate == 0) return 0;
    uint32_t count = 0;
    uint64_t pos = 0;
    uint32_t version = 0, layer = 0;
    while (pos < nLen && nLen - pos >= 3) {
        const uint8_t* p = pBuffer + pos;
        if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) break;
        switch ((p[1] >> 3) & 3) {
        case 3: version = 1; break;
        case 2: version = 2; break;
        case 0: version = 25; break;
        default: break;  // reserved: keep the previous frame's
        }
        switch ((p[1] >> 1) & 3) {
        case 3: layer = 1; break;
        case 2: layer = 2; break;
        case 1: layer = 3; break;
        default: break;
        }
        // 144 * bit rate / sample rate, plus the padding bit: 128 kbit/s at 44100 Hz gives 417
        // bytes, or 418 with padding.
        uint64_t frameLen = 144000ull * GetMPEGBitRateByIndex(version, layer, p[2] >> 4) / sampleRate +
                            ((p[2] >> 1) & 1u);
        if (frameLen == 0) break;
        ++count;
        pos += frameLen;
    }
    return count;
}

uint32_t CCalculateTime::GetMPEGBitRateByIndex(uint32_t nVersion, uint32_t nLayer, uint32_t nBitRateIndex) {
    static const uint32_t kMpeg1Layer2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const uint32_t kMpeg2Layer2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    // Indexes 0 (free format) and 15 (forbidden) have no rate; the check also keeps the lookup
    // inside the 15 entries.
    if (nLayer != 2 || nBitRateIndex < 1 || nBitRateIndex > 14) return 0;
    if (nVersion == 1) return kMpeg1Layer2[nBitRateIndex];
    if (nVersion == 2 || nVersion == 25) return kMpeg2Layer2[nBitRateIndex];
    return 0;
}

uint32_t CCalculateTime::CalMPEGSampleBit(int nVersion, int nLayer) {
    if (nVersion != 3 && nVersion != 2 && nVersion != 0) return 0;
    // Raw layer codes run backwards: 3 is Layer I, 2 is Layer II and 1 is Layer III.
    switch (nLayer) {
    case 3: return 384;
    case 2: return 1152;
    case 1: return nVersion == 3 ? 1152 : 576;
    default: return 0;
    }
}

} }  // namespace Kavro::Quarn
