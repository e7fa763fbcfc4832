// HIK private stream records (little-endian on the wire).
#ifndef KAVRO_QUARN_STREAMANALZYER_HIK_HIKDEFINE_H
#define KAVRO_QUARN_STREAMANALZYER_HIK_HIKDEFINE_H

#include <cstdint>

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct HIK_FILE_HEADER {
    uint32_t start_code;
    uint32_t magic_number;
    uint32_t version;
    uint32_t check_sum;
    uint16_t stream_type;
    uint16_t video_format;   // 0x1001 PAL, 0x1002 NTSC
    uint16_t channels;
    uint16_t bits_per_sample;
    uint32_t samples_per_sec;
    uint32_t image_size;
    uint32_t audio_type;
    uint32_t system_param;
};

struct HIK_MEDIA_INFO {
    uint32_t media_fourcc;
    uint16_t media_version;
    uint16_t device_id;
    uint16_t system_format;
    uint16_t video_format;
    uint16_t audio_format;
    uint8_t audio_channels;
    uint8_t audio_bits_per_sample;
    uint32_t audio_samplesrate;
    uint32_t audio_bitrate;
    uint32_t reserved[4];
};

struct HIK_GROUP_HEADER {
    uint32_t start_code;
    uint32_t frame_num;
    uint32_t time_stamp;
    uint32_t is_audio;       // 0x1000 video group, 0x1001 audio group
    uint32_t block_number;   // 0x1000 + number of blocks
    uint32_t image_size;     // size code 0x1001..0x1008, or width | height << 16
    uint32_t picture_mode;
    uint32_t frame_rate;     // 0x1000 + frames per second
    uint8_t codec_info[12];
    uint32_t watermark;      // packed date of the group
};

struct HIK_BLOCK_HEADER {
    uint16_t block_type;
    uint16_t version;
    uint32_t copyright;
    uint32_t flags;
    uint8_t qp;
    uint8_t LFIdc;
    uint8_t LFAlphaC0Offset;
    uint8_t LFBetaOffset;
    uint32_t block_size;
};
#pragma pack(pop)

static_assert(sizeof(HIK_FILE_HEADER) == 40, "HIK file head is 40 bytes");
static_assert(sizeof(HIK_MEDIA_INFO) == 40, "HIK media head is 40 bytes");
static_assert(sizeof(HIK_GROUP_HEADER) == 48, "HIK group head is 48 bytes");
static_assert(sizeof(HIK_BLOCK_HEADER) == 20, "HIK block head is 20 bytes");

} }  // namespace Kavro::Quarn

#endif
