// MPEG audio file reader (MPEG-1, MPEG-2 and MPEG-2.5 audio frame headers).
#ifndef KAVRO_QUARN_FILEANALZYER_MP3_MP3FILE_H
#define KAVRO_QUARN_FILEANALZYER_MP3_MP3FILE_H

#include <cstdint>

namespace Kavro { namespace Quarn {

struct MPADecodeHeader {
    int32_t frame_size;        // bytes, header included
    int32_t error_protection;  // 1 when a CRC follows
    int32_t layer;             // 1 to 3
    int32_t sample_rate;       // Hz
    int32_t sample_rate_index; // 0..8: + 3 for MPEG-2, + 6 for MPEG-2.5
    int32_t bit_rate;          // bit/s
    int32_t nb_channels;
    int32_t mode;
    int32_t mode_ext;
    int32_t lsf;               // 1 for MPEG-2 and MPEG-2.5
};

class CMP3File {
public:
    // 0 when the header is acceptable, -1 otherwise.
    static int FfMpaCheckHeader(uint32_t header);
    // 0 decoded; 1 free format (frame_size not set); negative for an unacceptable header.
    // header holds the first stream byte in its top 8 bits.
    static int AvprivMpegAudioDecodeHeader(MPADecodeHeader* s, uint32_t header);
};

} }  // namespace Kavro::Quarn

#endif
