// ADTS AAC file reader.
#ifndef KAVRO_QUARN_FILEANALZYER_AAC_AACFILE_H
#define KAVRO_QUARN_FILEANALZYER_AAC_AACFILE_H

#include <cstdint>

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

class CAACFile {
public:
    // Decodes the header fields of the 9 bytes at pData (56 header bits and 16 more);
    // validates nothing. 16 for a null pointer, else 0.
    static int GetAACHeader(uint8_t* pData, AACATDSHeader* pAACHeader);
};

} }  // namespace Kavro::Quarn

#endif
