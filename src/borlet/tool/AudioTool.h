#ifndef KAVRO_BORLET_AUDIOTOOL_H
#define KAVRO_BORLET_AUDIOTOOL_H

// Audio helpers of the writers: the WAVE format tag of a codec and the splitting of ADTS
// AAC and MPEG audio pieces into frames.

#include <cstdint>

namespace Kavro { namespace Borlet {

struct AACInfo {
    uint8_t* data;
    int32_t size;
    int32_t sample_rate;
    int32_t channels;
};

struct MPEGAudioInfo {
    uint8_t* data;
    int32_t size;
    int32_t mepg_version; // the header's two version bits
    int32_t layer;        // the header's two layer bits
    int32_t sample_rate;
    int32_t bitrate;      // bit/s
    int32_t padding;
};

// WAVE format tag of a BL_ENCODE_AUDIO_TYPE, 0 where there is none.
uint32_t get_codec_id(uint32_t encodetype);

// Finds the next frame of an AAC (26, ADTS with or without CRC) or MP2 (31) piece; every
// other codec gives the whole range as one frame. Answers the bytes the caller consumes;
// a frame is reported through *frame_start / *frame_len only when one lies complete in
// the range. The caller repeats on the rest while bytes remain.
int32_t split_audio_frame(uint8_t* data, int32_t size, int32_t audio_type, uint8_t** frame_start,
                          int32_t* frame_len);

int32_t parse_aac(uint8_t* data, int32_t size, AACInfo* info);
int32_t parse_mpeg_audio(uint8_t* data, int32_t size, MPEGAudioInfo* info);

// Length of the ADTS frame whose header is at p (7 bytes present), 0 when p holds no ADTS
// header or its length is too short to hold one.
int32_t AdtsFrameLength(const uint8_t* p);
// Length of the MPEG audio frame whose header is at p (3 bytes present): floor(144 x bit
// rate / rate) plus the padding byte, with the Layer II rate tables; 0 when p holds no usable
// header.
int32_t MpegFrameLength(const uint8_t* p);

} }  // namespace Kavro::Borlet

#endif
