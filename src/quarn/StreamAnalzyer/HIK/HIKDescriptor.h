// HIK's private stream-map descriptors 0x40-0x44: the bit fields of each, decoded once
// for the PS reader and the HIK PS demultiplexer. Each decoder takes the whole
// descriptor (tag and length byte included) and answers false when it holds fewer bytes
// than the fields it reads.
#ifndef KAVRO_QUARN_STREAMANALZYER_HIK_HIKDESCRIPTOR_H
#define KAVRO_QUARN_STREAMANALZYER_HIK_HIKDESCRIPTOR_H

#include <cstdint>

namespace Kavro { namespace Quarn {

struct PS_GLOBAL_TIME {
    uint32_t year;
    uint32_t month;
    uint32_t date;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t msecond;
};

struct PS_VIDEO_INFO {
    uint32_t encoder_version;
    uint32_t encoder_year;
    uint32_t encoder_month;
    uint32_t encoder_date;
    uint32_t video_frame_count;
    uint32_t width_orig;
    uint32_t height_orig;
    uint32_t interlace;
    uint32_t b_frame_num;
    uint32_t use_e_frame;
    uint32_t max_ref_num;
    uint32_t fixed_frame_rate;
    uint32_t time_info;  // 90 kHz ticks per frame
    uint32_t watermark_type;
    uint32_t play_clip;
    uint32_t start_pos_x;
    uint32_t start_pos_y;
    uint32_t width_play;
    uint32_t height_play;
};

struct PS_AUDIO_INFO {
    uint32_t frame_len;
    uint32_t audio_num;
    uint32_t sample_rate;
    uint32_t bit_rate;
};

namespace HikDescriptor {

enum Tag : uint8_t { kStream = 0x40, kDevice = 0x41, kVideo = 0x42, kAudio = 0x43, kVideoClip = 0x44 };

// The bytes each descriptor must hold, its head included.
const int kStreamSize = 12;
const int kDeviceSize = 20;
const int kVideoSize = 16;
const int kAudioSize = 11;
const int kVideoClipSize = 10;

// True when bytes 2 and 3 carry "HK".
inline bool HasHkMark(const uint8_t* d, int size) { return size >= 4 && d[2] == 'H' && d[3] == 'K'; }

// 0x40: the calendar time of the stream and the encryption type.
bool DecodeStream(const uint8_t* d, int size, PS_GLOBAL_TIME& time, uint32_t& encryptType);
// 0x41: the 16-byte device and channel id.
bool DecodeDevice(const uint8_t* d, int size, uint8_t (&id)[16]);
// 0x42: encoder version and date, picture size and coding flags, frame duration. The
// clip fields are left to the caller.
bool DecodeVideo(const uint8_t* d, int size, PS_VIDEO_INFO& video);
// 0x43: audio frame length, channel flag, sample rate and bit rate.
bool DecodeAudio(const uint8_t* d, int size, PS_AUDIO_INFO& audio);
// 0x44: the shown part of the picture; a play size of 0 or above the coded size is
// replaced by the coded one.
bool DecodeVideoClip(const uint8_t* d, int size, PS_VIDEO_INFO& video);

}  // namespace HikDescriptor

} }  // namespace Kavro::Quarn

#endif
