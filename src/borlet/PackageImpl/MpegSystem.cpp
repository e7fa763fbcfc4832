/*
 * Does the checksum and time arithmetic for the program and transport stream writers.
 * TakeDecodeTime passes a frame's millisecond times through the track's CDecodeOrder, then splits
 * them into a clock time and a 90 kHz offset. Each track needs its own CDecodeOrder and its own
 * remainder for ExactFrameTicks, since both carry state from frame to frame.
 */
#include "PackageImpl/MpegSystem.h"

namespace Kavro { namespace Borlet {

uint32_t GetMpegCRC32(const uint8_t* buf, int32_t len) {
    uint32_t crc = 0xFFFFFFFFu;
    if (buf == nullptr) return crc;
    for (int32_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint32_t>(buf[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void PutMpegTimeStamp(uint8_t* p, uint8_t prefix, uint64_t ts) {
    ts &= (1ull << 33) - 1;
    // The 33 bits are split 3, 15 and 15, and each group ends in a marker bit of 1.
    p[0] = static_cast<uint8_t>((prefix << 4) | (((ts >> 30) & 0x07) << 1) | 1);
    p[1] = static_cast<uint8_t>(ts >> 22);
    p[2] = static_cast<uint8_t>((((ts >> 15) & 0x7F) << 1) | 1);
    p[3] = static_cast<uint8_t>(ts >> 7);
    p[4] = static_cast<uint8_t>(((ts & 0x7F) << 1) | 1);
}

void CDecodeOrder::Apply(uint32_t& decode, uint32_t& presentation) {
    // With a last decode time of 100, the pair 100/90 becomes 101/101 and counts as two raises.
    if (m_bStarted && decode <= m_nLast) {
        decode = m_nLast + 1;
        ++m_nRaised;
    }
    if (presentation < decode) {
        presentation = decode;
        ++m_nRaised;
    }
    m_bStarted = true;
    m_nLast = decode;
}

bool TakeDecodeTime(const BLFrameInfo* f, CDecodeOrder& order, ReorderedTimes& out) {
    if (f == nullptr || f->decode_time_valid != 1) return false;
    uint32_t decode = f->decode_time;
    uint32_t presentation = f->frame_time;
    order.Apply(decode, presentation);
    out.clockFrame = *f;
    out.clockFrame.frame_time = decode;
    // Cleared so that a second pass through TakeDecodeTime returns false instead of raising the
    // time again.
    out.clockFrame.decode_time_valid = 0;
    // Apply has made presentation at least decode, so the unsigned difference cannot wrap.
    out.composition = uint64_t{presentation - decode} * 90;
    return true;
}

bool ExactFrameTicks(const BLFrameInfo* f, uint64_t frames, uint64_t& rest, uint64_t& ticks) {
    if (f->rate_value == 0 || f->rate_denominator == 0) return false;
    // At 24000/1001, one frame gives 90090000 / 24000 = 3753 ticks, rest 18000; the next gives
    // 3754, rest 12000.
    const uint64_t n = frames * 90000 * f->rate_denominator + rest;
    rest = n % f->rate_value;
    ticks = n / f->rate_value;
    return true;
}

} }  // namespace Kavro::Borlet
