// ADTS header generation for raw AAC frames, the box search of the MP4 readers, their
// bounded big-endian field reads and the conversion of length-prefixed NAL units.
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

// Big-endian fields of a byte block; a field that does not lie wholly inside the block
// reads as absent (false, value untouched). Offsets and sizes are 64-bit.
class CBoxField {
public:
    static bool U8(const uint8_t* data, uint64_t size, uint64_t off, uint32_t& v);
    static bool U16(const uint8_t* data, uint64_t size, uint64_t off, uint32_t& v);
    static bool U32(const uint8_t* data, uint64_t size, uint64_t off, uint32_t& v);
    static bool U64(const uint8_t* data, uint64_t size, uint64_t off, uint64_t& v);
    // 0 for an absent field.
    static uint32_t Get32(const uint8_t* data, uint64_t size, uint64_t off);
    static bool IsCode(const uint8_t* data, uint64_t size, uint64_t off, const char* code);
};

class CBoxSeek {
public:
    // Offset of the start of the first box whose four-character code lies in the size
    // bytes at data (four bytes before the code), or -1 for no match or a match that
    // leaves no room for the size field.
    static int64_t SeekTo(const char* code, const uint8_t* data, int64_t size);
};

class CMp4ExProcesss {
public:
    // Overwrites the 4-byte big-endian length of each NAL unit from start on with the
    // start code 00 00 00 01. Stops at a length of 0, one with bit 31 set, one longer
    // than the bytes left, or fewer than 4 bytes left.
    static void RecoveryH264Nal(uint8_t* start, uint8_t* end);
};

} }  // namespace Kavro::Quarn

#endif
