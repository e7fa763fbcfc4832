/*
 * Unpacks the bit-packed fields of five descriptor kinds into plain integers, high byte first. The
 * decoders share no state: each refuses a null or short buffer before it writes anything, then
 * fills the caller's output by copies, shifts and masks. One order matters: the clip decoder reads
 * the coded picture size from the struct it is given, so the video decoder has to fill that struct
 * first.
 */
#include "StreamAnalzyer/HIK/HIKDescriptor.h"

#include <cstring>

namespace Kavro { namespace Quarn { namespace HikDescriptor {

namespace {

uint32_t Be16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

}  // namespace

bool DecodeStream(const uint8_t* d, int size, PS_GLOBAL_TIME& t, uint32_t& encryptType)
{
    if (d == nullptr || size < kStreamSize) return false;
    t.year = 2000u + d[6];
    t.month = d[7] >> 4;
    // The day's five bits cross a byte border: 0x6B 0xB8 in bytes 7 and 8 give month 6, day (11 <<
    // 1) | 1 = 23 and hour 14.
    t.date = ((static_cast<uint32_t>(d[7]) << 1) | (d[8] >> 7)) & 0x1F;
    t.hour = (d[8] >> 2) & 0x1F;
    t.minute = ((static_cast<uint32_t>(d[8]) << 4) | (d[9] >> 4)) & 0x3F;
    t.second = ((static_cast<uint32_t>(d[9]) << 2) | (d[10] >> 6)) & 0x3F;
    // Ten bits of milliseconds, read through the mask these streams have always used.
    t.msecond = ((static_cast<uint32_t>(d[10]) << 5) | (d[11] >> 3)) & 0x2FF;
    encryptType = d[11] & 7;
    return true;
}

bool DecodeDevice(const uint8_t* d, int size, uint8_t (&id)[16])
{
    if (d == nullptr || size < kDeviceSize) return false;
    std::memcpy(id, d + 4, sizeof id);
    return true;
}

bool DecodeVideo(const uint8_t* d, int size, PS_VIDEO_INFO& v)
{
    if (d == nullptr || size < kVideoSize) return false;
    v.encoder_version = Be16(d + 2);
    v.encoder_year = (d[4] >> 1) + 2000u;
    // Bit 0 of d[4] is the month's top bit: 0x19 0x45 gives year 2012, month 8 | 2 = 10 and day 5.
    v.encoder_month = ((static_cast<uint32_t>(d[4]) << 3) & 0xF) | (d[5] >> 5);
    v.encoder_date = d[5] & 0x1F;
    v.width_orig = Be16(d + 6);
    v.height_orig = Be16(d + 8);
    v.interlace = d[10] >> 7;
    v.b_frame_num = (d[10] >> 5) & 3;
    v.use_e_frame = (d[10] >> 3) & 1;
    v.max_ref_num = d[10] & 7;
    v.watermark_type = d[11] >> 5;
    // 23 bits over three bytes, with the fixed-rate flag in the last bit of d[15]: 00 1C 21 gives
    // 3584 + 16 = 3600 ticks, which is 25 frames a second, and the flag set.
    v.time_info = (static_cast<uint32_t>(d[13]) << 15) | (static_cast<uint32_t>(d[14]) << 7) | (d[15] >> 1);
    v.fixed_frame_rate = d[15] & 1;
    return true;
}

bool DecodeAudio(const uint8_t* d, int size, PS_AUDIO_INFO& a)
{
    if (d == nullptr || size < kAudioSize) return false;
    a.frame_len = Be16(d + 2);
    a.audio_num = d[4] & 1;
    a.sample_rate = (static_cast<uint32_t>(d[5]) << 14) | (static_cast<uint32_t>(d[6]) << 6) | (d[7] >> 2);
    a.bit_rate = (static_cast<uint32_t>(d[8]) << 14) | (static_cast<uint32_t>(d[9]) << 6) | (d[10] >> 2);
    return true;
}

bool DecodeVideoClip(const uint8_t* d, int size, PS_VIDEO_INFO& v)
{
    if (d == nullptr || size < kVideoClipSize) return false;
    v.play_clip = 1;
    v.start_pos_x = Be16(d + 2);
    v.start_pos_y = ((static_cast<uint32_t>(d[4]) << 7) & 0x3FFF) | (d[5] >> 1);
    v.width_play = Be16(d + 6);
    v.height_play = Be16(d + 8);
    if (v.width_play == 0 || v.width_play > v.width_orig) v.width_play = v.width_orig;
    if (v.height_play == 0 || v.height_play > v.height_orig) v.height_play = v.height_orig;
    return true;
}

} } }  // namespace Kavro::Quarn::HikDescriptor
