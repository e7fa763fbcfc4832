// What the KAV frame format and its customer copies (QMAV) share field for field: the
// 24-byte head with its byte sum and packed date, the sample-rate map of the audio
// entries, the interlace code of the picture entries and the payload check of entry 0x88.
// The readers differ in their magics, entry tables and ciphers; those stay with each.
#ifndef KAVRO_QUARN_STREAMANALZYER_KVSTD_KAVFRAMEFORMAT_H
#define KAVRO_QUARN_STREAMANALZYER_KVSTD_KAVFRAMEFORMAT_H

#include <cstddef>
#include <cstdint>

#include "Encrypt/QNVerify.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn { namespace KavFrameFormat {

const int kHeadLen = 24;
const int kTailLen = 8;

inline uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Le24(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

inline uint32_t Le32(const uint8_t* p)
{
    return Le24(p) | (static_cast<uint32_t>(p[3]) << 24);
}

// Byte 23 of a head is the 8-bit sum of bytes 0 to 22.
inline bool HeadSumOk(const uint8_t* head)
{
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i)
        sum = static_cast<uint8_t>(sum + head[i]);
    return sum == head[23];
}

// Second in bits 0-5, minute 6-11, hour 12-16, day 17-21, month 22-25, year - 2000 26-31.
inline QN_TIME PackedDateToTime(uint32_t packed)
{
    QN_DATE_TIME d;
    d.second = packed & 0x3F;
    d.minute = (packed >> 6) & 0x3F;
    d.hour = (packed >> 12) & 0x1F;
    d.day = (packed >> 17) & 0x1F;
    d.month = (packed >> 22) & 0x0F;
    d.year = (packed >> 26) & 0x3F;
    return CQNConvert::DateTimeToQNTime(d);
}

// The sample byte of the audio entries; 0 Hz past the 14-entry map.
inline int SampleRate(uint8_t index)
{
    static const int kRates[14] = {8000, 4000, 8000, 11025, 16000, 20000, 22050,
                                   32000, 44100, 48000, 96000, 128000, 192000, 64000};
    return index < 14 ? kRates[index] : 0;
}

// Bits per sample of an audio codec byte: 8 for codes 7 and 48, else 16.
inline int SampleBits(uint8_t code)
{
    return (code == 7 || code == 48) ? 8 : 16;
}

// Interlace code of the picture entries: 1 pair, 2 progressive, else none.
inline int Deinterlace(uint8_t code)
{
    return code == 1 ? 1 : code == 2 ? 0 : 2;
}

// Entry 0x88 (check value u32 at byte 1, algorithm at byte 7) over the payload: 0 word
// sum, 1 word XOR, 2 CRC-32; any other algorithm computes 0.
inline bool PayloadCheckOk(const uint8_t entry88[8], const uint8_t* payload, size_t n)
{
    const uint32_t stored = Le32(entry88 + 1);
    switch (entry88[7]) {
    case 0: return CQNVerify::GetSum32(payload, n) == stored;
    case 1: return CQNVerify::GetXor32(payload, n) == stored;
    case 2: return CQNVerify::GetCRC32(payload, n) == stored;
    default: return stored == 0;
    }
}

} } }  // namespace Kavro::Quarn::KavFrameFormat

#endif
