// MPEG audio file reader (MPEG-1, MPEG-2 and MPEG-2.5 audio frame headers): finds the
// first frame at a 1024-byte window start or after an ID3v2 tag, walks the file frame by
// frame until the first bytes that are no frame header, indexes every frame with its
// running time and reads frames back by index.
#ifndef KAVRO_QUARN_FILEANALZYER_MP3_MP3FILE_H
#define KAVRO_QUARN_FILEANALZYER_MP3_MP3FILE_H

#include <cstdint>

#include "FileAnalzyer/AAC/AudioFrameFile.h"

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

// The attributes of the frame last parsed; timestamp is one frame's duration in ms.
struct MP3Frame {
    int32_t bitrate;
    int32_t bitspersample;
    int32_t frequency;
    int32_t channels;
    int32_t framelen;
    int32_t timestamp;
};

class CMP3File : public CAudioFrameFile {
public:
    // 0 when the header is acceptable, -1 otherwise.
    static int FfMpaCheckHeader(uint32_t header);
    // 0 decoded; 1 free format (frame_size not set); negative for an unacceptable header.
    // header holds the first stream byte in its top 8 bits.
    static int AvprivMpegAudioDecodeHeader(MPADecodeHeader* s, uint32_t header);
    // Whether value (four bytes, big-endian) is "ID3" and any byte.
    static bool IsMP3ID(uint32_t value);
    // Offset of the first "ID3" in size bytes, or -1.
    static int GetTagHeaderPos(const uint8_t* data, int size);
    // Samples in one frame of a decoded header.
    static int SamplesPerFrame(const MPADecodeHeader& h);

protected:
    int MoveToFrame() override;
    int ParseFrame() override;

private:
    MP3Frame m_frameInfo{};
};

} }  // namespace Kavro::Quarn

#endif
