// ADTS header generation for raw AAC frames.
#ifndef KAVRO_QUARN_FILEANALZYER_AAC_MP4TOOL_H
#define KAVRO_QUARN_FILEANALZYER_AAC_MP4TOOL_H

#include <cstdint>

namespace Kavro { namespace Quarn {

class CAACHeader {
public:
    // Writes the 7-byte ADTS header of a raw frame of dataLen bytes, described by the
    // AudioSpecificConfig at config, into out. Values wider than their field keep only
    // the field's low bits. 0, or -1 (nothing written) for a missing or short config
    // or a null output.
    static int Generate(const uint8_t* config, int configLen, int dataLen, uint8_t* out);
};

} }  // namespace Kavro::Quarn

#endif
