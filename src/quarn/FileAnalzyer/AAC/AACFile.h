// ADTS AAC file reader: finds the first ADTS header, walks the file header by header,
// indexes every frame with its running time and reads frames back by index.
#ifndef KAVRO_QUARN_FILEANALZYER_AAC_AACFILE_H
#define KAVRO_QUARN_FILEANALZYER_AAC_AACFILE_H

#include <cstdint>

#include "FileAnalzyer/AAC/AudioFrameFile.h"

namespace Kavro { namespace Quarn {

// A decoded ADTS header: three 32-bit words of bit fields, low bits first.
struct AACATDSHeader {
    uint32_t sync : 12;
    uint32_t version : 1;
    uint32_t layer : 2;
    uint32_t protection : 1;
    uint32_t profile : 2;
    uint32_t sample : 4;
    uint32_t privateStream : 1;
    uint32_t cannelConf : 3;
    uint32_t originality : 1;
    uint32_t home : 1;
    uint32_t copyStream : 1;
    uint32_t copyStart : 1;
    uint32_t frameLen : 13;
    uint32_t bufferFullness : 11;
    uint32_t numberFrames : 2;
    uint32_t crc : 16;  // the 16 bits after the 56-bit header
};

static_assert(sizeof(AACATDSHeader) == 12, "AACATDSHeader is three 32-bit words");

// The attributes of the frame last parsed; timestamp is the running time in ms.
struct AACFrame {
    int32_t bitrate;
    int32_t bitspersample;
    int32_t frequency;
    int32_t channels;
    int32_t framelen;
    int32_t timestamp;
};

class CAACFile : public CAudioFrameFile {
public:
    // Decodes the header fields of the 9 bytes at pData (56 header bits and 16 more);
    // validates nothing. 16 for a null pointer, else 0.
    static int GetAACHeader(uint8_t* pData, AACATDSHeader* pAACHeader);
    // Whether the 9 bytes at data start an ADTS header: scan (their first four bytes,
    // big-endian) has its 12 top bits set, layer 0 and the private, original, home and
    // copyright bits clear. index must not be negative.
    static bool IsAACID(uint8_t* data, uint32_t scan, int index);
    // Offset of the first header in size bytes (one with all 9 bytes among them whose
    // frame length holds at least its own header), or -1.
    static int GetTagHeaderPos(uint8_t* data, int size);
    // Sample rate of a sampling-frequency index, 0 for 13 to 15.
    static int SampleRate(unsigned index);

protected:
    int MoveToFrame() override;
    int ParseFrame() override;

private:
    AACFrame m_frameInfo{};
};

} }  // namespace Kavro::Quarn

#endif
