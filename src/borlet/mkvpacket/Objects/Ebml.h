#ifndef KAVRO_BORLET_MKV_EBML_H
#define KAVRO_BORLET_MKV_EBML_H

// EBML coding of the Matroska writer: element sizes as vints, IDs and big-endian numbers.
// Nothing is kept between calls.

#include <cstdint>

namespace Kavro { namespace Borlet {

class CEbml {
public:
    // The largest size the 4-byte vint form holds (its all-ones value is reserved).
    static const uint64_t kMaxShortSize = 268435454;

    // The shortest vint of length into out (up to 4 bytes); answers its byte count, 0 for
    // a length past kMaxShortSize.
    static uint32_t GetsizeID(uint64_t length, uint8_t out[4]);
    // The 8-byte vint of length: 0x01, then the length in 7 bytes. Answers 8.
    static uint32_t SetID(uint64_t length, uint8_t* out);

    // An element ID of 1 to 4 bytes as it is coded (0x1A45DFA3 gives 4 bytes).
    static uint32_t PutId(uint8_t* out, uint32_t id);
    // value in `width` bytes, most significant first.
    static uint32_t PutUint(uint8_t* out, uint64_t value, uint32_t width);
    // Bytes an unsigned integer element needs for value (1 to 8).
    static uint32_t UintWidth(uint64_t value);
    // A whole unsigned integer element: ID, a 1-byte size, the value in `width` bytes.
    static uint32_t PutUintElement(uint8_t* out, uint32_t id, uint64_t value, uint32_t width);
    // A whole element with a 1-byte size around n bytes of data (n at most 126).
    static uint32_t PutBytesElement(uint8_t* out, uint32_t id, const void* data, uint32_t n);
};

} }  // namespace Kavro::Borlet

#endif
