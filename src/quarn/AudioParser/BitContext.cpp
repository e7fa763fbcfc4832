/*
 * Reads big-endian bit fields through a cursor over bytes it does not own, so the buffer has to
 * outlive the context.
 */
#include "AudioParser/BitContext.h"

#include <cstdio>
#include <cstdlib>

namespace Kavro { namespace Quarn {

int init_get_bits8(GetBitContext* s, const uint8_t* buffer, int length)
{
    // The limit keeps length * 8 + 8 within a 32-bit int.
    if (buffer == nullptr || length < 0 || length >= (1 << 28) - 1) {
        s->buffer = nullptr;
        s->buffer_end = nullptr;
        s->index = 0;
        s->size_in_bits = 0;
        s->size_in_bits_plus8 = 0;
        return -1;
    }
    s->buffer = buffer;
    s->buffer_end = buffer + length;
    s->index = 0;
    s->size_in_bits = length * 8;
    s->size_in_bits_plus8 = length * 8 + 8;
    return 0;
}

uint32_t get_bits(GetBitContext* s, int n)
{
    // Four bytes are loaded and up to 7 leading bits dropped, which leaves 25 usable. Zero would
    // shift by 32, which is undefined.
    if (n < 1 || n > 25)
        return 0;
    uint32_t word = 0;
    const int64_t byte = s->index >> 3;
    const int64_t length = s->buffer ? (s->buffer_end - s->buffer) : 0;
    for (int k = 0; k < 4; ++k) {
        word <<= 8;
        if (byte + k < length)
            word |= s->buffer[byte + k];
    }
    const uint32_t value = (word << (s->index & 7)) >> (32 - n);
    s->index = s->index + n > s->size_in_bits_plus8 ? s->size_in_bits_plus8 : s->index + n;
    return value;
}

} }  // namespace Kavro::Quarn
