// Audio frame head parser: finds the first complete frame of a named codec in a byte
// range and reports its position and attributes.
#ifndef KAVRO_QUARN_AUDIOPARSER_AVTOOL_H
#define KAVRO_QUARN_AUDIOPARSER_AVTOOL_H

#include <cstdint>

namespace Kavro { namespace Quarn {

enum PSAudioType {
    PS_AUDIO_UNKNOWN = 0,
    PS_AUDIO_AAC = 1,
    PS_AUDIO_MPEG = 2,
    PS_AUDIO_PCM_ALAW = 3,
    PS_AUDIO_PCM_MULAW = 4,
    PS_AUDIO_G722_1 = 5,
    PS_AUDIO_G723_1 = 6,
    PS_AUDIO_G726 = 7,
    PS_AUDIO_G729 = 8,
    PS_AUDIO_MAX = 9
};

struct PSAudioInfo {
    uint8_t* frame_data;   // start of the frame found, or null
    int32_t frame_len;
    int32_t sample_rate;   // Hz
    int32_t bit_rate;      // bit/s
    int32_t channels;
    int32_t bit_depth;
    double duration;       // milliseconds
    int32_t error_flag;    // 0; -1 no complete frame; -2 unknown rate setting; -3 undecoded G.723.1 kind
    void* priv_info;       // the caller's per-codec record, or null
};

struct PSMPEGAudioHeader {
    uint16_t syncword;
    uint8_t ID;            // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    uint8_t layer;         // 3 Layer I, 2 Layer II, 1 Layer III
    uint8_t protection_bit;
    uint8_t bitrate_index;
    uint8_t sample_rate_index;
    uint8_t padding_bit;
    uint8_t private_bit;
    uint8_t mode;
    uint8_t mode_extension;
    uint8_t copyright;
    uint8_t original_home;
    uint8_t emphasis;
};

struct PSADTSHeader {
    uint16_t syncword;
    uint8_t ID;
    uint8_t layer;
    uint8_t protection_absent;
    uint8_t profile;
    uint8_t sampling_frequency_index;
    uint8_t private_bit;
    uint8_t channel_configuration;
    uint8_t original_copy;
    uint8_t home;
    uint8_t copyright_identification_bit;
    uint8_t copyright_identification_start;
    uint16_t aac_frame_length;
    uint16_t adts_buffer_fullness;
    uint8_t number_of_raw_data_blocks_in_frame;
};

struct PSG7221Info {
    int32_t bandwidth;  // Hz
    int32_t bit_rate;   // bit/s
};

struct PSG7231Info {
    uint8_t vadflag;
    uint8_t rateflag;
};

struct PSG726Info {
    int32_t bit_rate;               // bit/s
    int32_t frame_duration;         // milliseconds
    int32_t bits_per_coded_sample;  // written by the parser
};

struct PSG729Info {
    int32_t bit_rate;  // bit/s
};

// Answers the offset just past the frame found, or size when there is none. Requires
// data, size > 0, audio_info, audio_type 0..8 and the per-codec record for AAC,
// G.722.1, G.726 and G.729; a breach stops the program.
int32_t ps_parse_audio_frame(uint8_t* data, int32_t size, int32_t audio_type, PSAudioInfo* audio_info);

} }  // namespace Kavro::Quarn

#endif
