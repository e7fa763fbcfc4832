// Small big-endian bit reader of the audio frame head parser.
#ifndef KAVRO_QUARN_AUDIOPARSER_BITCONTEXT_H
#define KAVRO_QUARN_AUDIOPARSER_BITCONTEXT_H

#include <cstdint>

namespace Kavro { namespace Quarn {

struct GetBitContext {
    const uint8_t* buffer;
    const uint8_t* buffer_end;
    int index;               // bit position
    int size_in_bits;
    int size_in_bits_plus8;
};

// Attaches the reader to length bytes; 2^28 - 1 bytes or more give an empty context.
int init_get_bits8(GetBitContext* s, const uint8_t* buffer, int length);
// The next n bits (1..25). Bytes at or past buffer_end read as 0; the position never
// moves past size_in_bits_plus8.
uint32_t get_bits(GetBitContext* s, int n);

} }  // namespace Kavro::Quarn

#endif
