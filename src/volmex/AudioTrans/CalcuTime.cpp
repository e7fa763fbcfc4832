/*
 * Gives coded audio frames their times in milliseconds and measures how long audio lasts, from
 * record fields or by walking AAC and MP2 frame headers. The state is two parallel sets of
 * members, one for curChannel 0 and one for the other channels. For a source frame, SetNoUseTime
 * comes first and latches the base time; CalcFrameTime then runs for its coded frames in index
 * order and re-arms the latch. The static helpers touch none of this state.
 */
#include "AudioTrans/CalcuTime.h"

namespace Kavro { namespace Volmex {

CCalcuTime::CCalcuTime()
    : m_nLastTime(-1),
      m_nLastTimeEx(-1),
      m_bHaveNoUseTimeFlag(1),
      m_nNoUseTime(0),
      m_bHaveNoUseTimeFlagEx(1),
      m_nNoUseTimeEx(0),
      m_bHaveAudioStamp(false),
      m_bHaveAudioStampEx(false)
{
}

CCalcuTime::~CCalcuTime() {}

// A flag stays set for the object's life once a stamp was seen; a stamp of 0 counts as no stamp.
void CCalcuTime::SetHaveTimeStampFlag(const QN_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->timeStamp == 0) {
        return;
    }
    if (frame->curChannel == 0) {
        m_bHaveAudioStamp = true;
    } else {
        m_bHaveAudioStampEx = true;
    }
}

bool CCalcuTime::GetHaveTimeStampFlag(const QN_FRAME_INFO* frame) const
{
    if (frame == nullptr) {
        return false;
    }
    return frame->curChannel == 0 ? m_bHaveAudioStamp : m_bHaveAudioStampEx;
}

int32_t CCalcuTime::LastTime(const QN_FRAME_INFO* frame) const
{
    if (frame == nullptr) {
        return -1;
    }
    return frame->curChannel == 0 ? m_nLastTime : m_nLastTimeEx;
}

// While source frames yield no coded frame the latch stays closed and later stamps are ignored, so
// the next coded frame starts from the oldest stamp waiting.
void CCalcuTime::SetNoUseTime(const QN_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        return;
    }
    if (frame->curChannel == 0) {
        if (m_bHaveNoUseTimeFlag) {
            m_nNoUseTime = frame->timeStamp;
            m_bHaveNoUseTimeFlag = 0;
        }
    } else if (m_bHaveNoUseTimeFlagEx) {
        m_nNoUseTimeEx = frame->timeStamp;
        m_bHaveNoUseTimeFlagEx = 0;
    }
}

unsigned CCalcuTime::CalcAudioFrameDuration(const BLFrameInfo* record)
{
    if (record == nullptr || record->sample_rate == 0) {
        return 0;
    }
    const unsigned rate = record->sample_rate;
    switch (record->frame_encode) {
    case BL_ENCODE_AUDIO_G711A:
        // Widened to 64 bits because bytes times 1000 can pass 32 bits. 160 bytes at 8000 Hz give
        // 160000 / 8000 = 20 ms.
        return static_cast<unsigned>(static_cast<uint64_t>(record->frame_size) * 1000u / rate);
    case BL_ENCODE_AUDIO_PCM16:
        return static_cast<unsigned>(static_cast<uint64_t>(record->frame_size / 2) * 1000u / rate);
    case BL_ENCODE_AUDIO_MP2:
        // 1152 samples a frame, so 24 ms at 48000 Hz; the division drops fractions of a
        // millisecond.
        return 1152000u / rate;
    default:
        return 1024000u / rate;
    }
}

void CCalcuTime::CalcFrameTime(BLFrameInfo& record, const QN_FRAME_INFO* frame, int index, int& addTime)
{
    if (frame == nullptr) {
        return;
    }
    const bool first = frame->curChannel == 0;
    int32_t& last = first ? m_nLastTime : m_nLastTimeEx;
    const int32_t base = first ? m_nNoUseTime : m_nNoUseTimeEx;
    // Index 0 keeps the base itself. With base 1000 and records of 20 ms the times are 1000, 1020
    // and 1040.
    if (index > 0) {
        addTime += static_cast<int>(CalcAudioFrameDuration(&record));
    }
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(addTime));
    // Seeding with t makes the first difference 0, so a channel's first time is taken as it is.
    if (last == -1) {
        last = t;
    }
    // A time behind the last one (as a 16-bit difference) repeats the last time.
    const int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(t) - static_cast<uint32_t>(last)));
    // Comparing 16 bits lets a stamp clock that wraps at 65536 go on: last 65530 and t 4 differ by
    // +10, so 4 is kept, while last 1000 and t 990 differ by -10, so 1000 is repeated.
    record.frame_time = static_cast<uint32_t>(diff < 0 ? last : t);
    last = static_cast<int32_t>(record.frame_time);
    if (first) {
        m_bHaveNoUseTimeFlag = 1;
    } else {
        m_bHaveNoUseTimeFlagEx = 1;
    }
}

int CCalcuTime::GetMPEGBitRateByIndex(int version, int layer, int index)
{
    static const int kMpeg1[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kMpeg2[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    (void)layer;
    // Header indexes 0 and 15 name no bit rate; the 0 answered here makes GetMP2FrameNum pass over
    // such a header.
    if (index < 1 || index > 14) {
        return 0;
    }
    return version == 3 ? kMpeg1[index - 1] : kMpeg2[index - 1];
}

int CCalcuTime::CalMPEGSampleBit(int version, int layer)
{
    if (version == 1) {
        return 0;  // reserved version
    }
    switch (layer) {
    case 3: return 384;   // Layer I
    case 2: return 1152;  // Layer II
    case 1: return version == 3 ? 1152 : 576;
    default: return 0;
    }
}

int CCalcuTime::GetAACFrameNum(const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0) {
        return 0;
    }
    int count = 0;
    int pos = 0;
    while (pos + 6 <= length) {
        if (data[pos] == 0xFF && data[pos + 1] == 0xF1) {
            // The 13-bit frame length includes the header, so adding it lands on the next sync
            // word. Its last bits sit in byte 5, hence the six bytes the loop asks for.
            const int len = ((data[pos + 3] & 0x03) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5);
            if (len > 0) {
                ++count;
                pos += len;
                continue;
            }
        }
        // Also taken for a sync word with length 0, which would otherwise keep the loop in place.
        ++pos;
    }
    return count;
}

int CCalcuTime::GetMP2FrameNum(const uint8_t* data, int length, int rate, int& version, int& layer)
{
    version = 0;
    layer = 0;
    if (data == nullptr || length <= 0 || rate <= 0) {
        return 0;
    }
    int count = 0;
    int pos = 0;
    while (pos + 4 <= length) {
        if (data[pos] == 0xFF && (data[pos + 1] & 0xE0) == 0xE0) {
            const int v = (data[pos + 1] >> 3) & 3;
            const int l = (data[pos + 1] >> 1) & 3;
            const int bitIndex = data[pos + 2] >> 4;
            const int padding = (data[pos + 2] >> 1) & 1;
            const int kbps = GetMPEGBitRateByIndex(v, l, bitIndex);
            if (l == 2 && v != 1 && kbps > 0) {
                // For version 3, 128 kbit/s at 44100 Hz gives 144000 * 128 / 44100 = 417 bytes,
                // plus one when the padding bit is set. The rate is the caller's, not the
                // header's.
                const int64_t size = static_cast<int64_t>(v == 3 ? 144000 : 72000) * kbps / rate + padding;
                if (size > 0) {
                    version = v;
                    layer = l;
                    ++count;
                    pos += static_cast<int>(size < length ? size : length);
                    continue;
                }
            }
        }
        ++pos;
    }
    return count;
}

double CCalcuTime::GetAudioDuration(const QN_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->samplesPerSec <= 0 || frame->streamLen <= 0) {
        return 0.0;
    }
    const double rate = frame->samplesPerSec;
    switch (frame->frameEncodeType) {
    case 7:
    case 14:
    case 22:
        return frame->streamLen * 1000.0 / rate;
    case 16:
        return frame->streamLen * 1000.0 / (2.0 * rate);
    case 26:
        return GetAACFrameNum(frame->streamPointer, frame->streamLen) * 1024000.0 / rate;
    case 31: {
        int version = 0, layer = 0;
        const int n = GetMP2FrameNum(frame->streamPointer, frame->streamLen, frame->samplesPerSec, version, layer);
        // With no frame counted, version and layer stay 0 and the duration comes out as 0.
        return n * static_cast<double>(CalMPEGSampleBit(version, layer)) * 1000.0 / rate;
    }
    default:
        return 0.0;
    }
}

int64_t CCalcuTime::CalTimeStampFlow(const QN_FRAME_INFO* frame, int64_t previous)
{
    if (frame == nullptr) {
        return 0;
    }
    const int64_t stamp = frame->timeStamp;
    if (stamp >= previous) {
        return stamp - previous;
    }
    // A smaller stamp is read as a wrapped clock: 65530 then 10 gives 10 + 65536 - 65530 = 16.
    // Larger previous values are taken as a 31-bit clock.
    if (previous <= 65534) {
        return stamp + 65536 - previous;
    }
    return stamp + 2147483648LL - previous;
}

}}  // namespace Kavro::Volmex
