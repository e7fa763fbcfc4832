/*
 * Counts the AAC and MPEG audio frames in a buffer, turns frames or bytes into milliseconds, and
 * smooths a measured frame rate. GetAudioDuration picks the rule by codec: PCM and G.711 divide
 * bytes by bytes per second, while AAC and MP2 count headers and multiply by samples per frame.
 * The static functions keep no state. CalcFrameRate does, so each stream needs its own object and
 * its own `used` value.
 */
#include "tool/CalculateTime.h"

namespace Kavro { namespace Borlet {

// The raw layer bits run backwards: 3 is Layer I, 2 Layer II, 1 Layer III. Raw version 3 is
// MPEG-1, 2 is MPEG-2 and 0 is MPEG-2.5.
uint32_t CCalculateTime::CalMPEGSampleBit(int32_t version, int32_t layer) {
    switch (layer) {
    case 3: return 384;
    case 2: return 1152;
    case 1: return (version == 0 || version == 2) ? 576 : (version == 3 ? 1152 : 0);
    default: return 0;
    }
}

uint32_t CCalculateTime::GetMPEGBitRateByIndex(uint32_t version, uint32_t layer, uint32_t index) {
    static const uint32_t mpeg1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const uint32_t mpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if (layer != 2 || index == 0 || index > 14) return 0;
    if (version == 1) return mpeg1[index];
    if (version == 2) return mpeg2[index];
    return 0;
}

uint32_t CCalculateTime::GetAACFrameNum(const uint8_t* buf, uint32_t len) {
    if (buf == nullptr || len == 0) return 0;
    uint32_t count = 0;
    uint64_t i = 0;
    while (i + 6 <= len) {
        // The mask tests the 12 sync bits and the two zero layer bits, and ignores the MPEG
        // version and CRC bits.
        if (buf[i] == 0xFF && (buf[i + 1] & 0xF6) == 0xF0) {
            // The 13-bit length spans three bytes and includes the header. Low bits 0, then 0x2E
            // and 0xE0, give 46 * 8 + 7 = 375. Jumping by it keeps sync patterns inside the
            // payload from being counted.
            const uint32_t frameLen = ((buf[i + 3] & 0x03u) << 11) | (static_cast<uint32_t>(buf[i + 4]) << 3) |
                                      (buf[i + 5] >> 5);
            if (frameLen != 0) {
                ++count;
                i += frameLen;
            } else {
                i += 2;
            }
        } else {
            ++i;
        }
    }
    return count;
}

uint32_t CCalculateTime::GetMP2FrameNum(const uint8_t* buf, uint32_t len, uint32_t sampleRate, uint32_t& version,
                                        uint32_t& layer) {
    if (buf == nullptr || len == 0 || sampleRate == 0) return 0;
    uint32_t count = 0;
    uint64_t i = 0;
    while (i + 3 <= len) {
        if (buf[i] != 0xFF || (buf[i + 1] & 0xE0) != 0xE0) {
            ++i;
            continue;
        }
        version = (buf[i + 1] >> 3) & 0x03;
        layer = (buf[i + 1] >> 1) & 0x03;
        // A reserved version or layer ends the count with 0, even after frames were found.
        if (version == 1 || layer == 0) return 0;
        if (version == 0 || layer != 2) {
            ++i;
            continue;
        }
        // The table function numbers versions differently from the header: raw 3 becomes 1 and raw
        // 2 stays 2.
        const uint32_t kbps = GetMPEGBitRateByIndex(version == 3 ? 1 : 2, layer, buf[i + 2] >> 4);
        if (kbps == 0) {
            ++i;
            continue;
        }
        ++count;
        // 1152 samples / 8 bits * 1000 gives 144000. At 192 kbit/s and 44100 Hz a frame has 626
        // bytes, or 627 with padding.
        const uint64_t step = 144000ull * kbps / sampleRate + ((buf[i + 2] >> 1) & 0x01);
        i += step > 0 ? step : 1;
    }
    return count;
}

double CCalculateTime::GetAudioDuration(const BLFrameInfo* frame) {
    if (frame == nullptr || frame->sample_rate == 0) return 0;
    const uint64_t rate = frame->sample_rate;
    const uint64_t size = frame->frame_size;
    switch (frame->frame_encode) {
    case BL_ENCODE_AUDIO_PCM:
    case BL_ENCODE_AUDIO_PCM16: {
        const uint64_t bytesPerSecond = rate * frame->channels * frame->bit_per_sample / 8;
        // 320 bytes of 8000 Hz mono 16-bit PCM: 320000 / 16000 = 20 ms.
        return bytesPerSecond == 0 ? 0 : static_cast<double>(size * 1000) / static_cast<double>(bytesPerSecond);
    }
    case BL_ENCODE_AUDIO_G711A:
    case BL_ENCODE_AUDIO_G711U: {
        const uint64_t bytesPerSecond = rate * frame->channels;
        return bytesPerSecond == 0 ? 0 : static_cast<double>(size * 1000) / static_cast<double>(bytesPerSecond);
    }
    case BL_ENCODE_AUDIO_AAC: {
        const uint64_t frames = GetAACFrameNum(frame->frame_pointer, frame->frame_size);
        // An AAC frame counts as 1024 samples, so one frame at 48000 Hz lasts 21.33 ms.
        return static_cast<double>(frames * 1024000) / static_cast<double>(rate);
    }
    case BL_ENCODE_AUDIO_MP2: {
        uint32_t version = 0, layer = 0;
        const uint64_t frames = GetMP2FrameNum(frame->frame_pointer, frame->frame_size, frame->sample_rate, version, layer);
        const uint64_t samples = CalMPEGSampleBit(static_cast<int32_t>(version), static_cast<int32_t>(layer));
        return static_cast<double>(frames * samples * 1000) / static_cast<double>(rate);
    }
    default: return 0;
    }
}

// A new rate replaces `used` at once while the current one has been seen at most 5 times. Later it
// must come in an unbroken run longer than the current rate's count: after 10 calls with 25, the
// eleventh 30 in a row switches. Any other rate restarts the run.
void CCalculateTime::CalcFrameRate(uint32_t cur, uint32_t& used) {
    if (cur == used) {
        m_nNewFrameRate = cur;
        m_nNewFrameRateCount = 0;
        if (m_nFrameRateCount < 10000) ++m_nFrameRateCount;
        return;
    }
    if (m_nFrameRateCount > 5) {
        if (cur == m_nNewFrameRate) {
            ++m_nNewFrameRateCount;
        } else {
            m_nNewFrameRate = cur;
            m_nNewFrameRateCount = 1;
        }
        if (m_nFrameRateCount >= m_nNewFrameRateCount) return;
    }
    used = cur;
    m_nNewFrameRate = cur;
    m_nNewFrameRateCount = 0;
    m_nFrameRateCount = 1;
}

} }  // namespace Kavro::Borlet
