#include "FileAnalzyer/AAC/MP4Tool.h"

namespace Kavro { namespace Quarn {

namespace {

// Most-significant-first bit writer over a fixed output.
struct PutBitContext {
    uint32_t bit_buf;
    int bit_left;
    uint8_t* buf;
    uint8_t* buf_ptr;
    uint8_t* buf_end;
    int size_in_bits;
};

void InitPutBits(PutBitContext* s, uint8_t* buffer, int size)
{
    s->bit_buf = 0;
    s->bit_left = 32;
    s->buf = buffer;
    s->buf_ptr = buffer;
    s->buf_end = buffer + size;
    s->size_in_bits = size * 8;
}

void StoreWord(PutBitContext* s, uint32_t word)
{
    for (int k = 0; k < 4 && s->buf_ptr < s->buf_end; ++k)
        *s->buf_ptr++ = static_cast<uint8_t>(word >> (24 - 8 * k));
}

void PutBits(PutBitContext* s, int n, uint32_t value)
{
    value &= n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
    if (n < s->bit_left) {
        s->bit_buf = (s->bit_buf << n) | value;
        s->bit_left -= n;
        return;
    }
    const int rest = n - s->bit_left;
    uint32_t word = s->bit_left == 32 ? value : (s->bit_buf << s->bit_left) | (value >> rest);
    StoreWord(s, word);
    s->bit_buf = rest ? (value & ((1u << rest) - 1)) : 0;
    s->bit_left = 32 - rest;
}

void FlushPutBits(PutBitContext* s)
{
    int pending = 32 - s->bit_left;
    uint32_t word = pending ? s->bit_buf << s->bit_left : 0;
    while (pending > 0 && s->buf_ptr < s->buf_end) {
        *s->buf_ptr++ = static_cast<uint8_t>(word >> 24);
        word <<= 8;
        pending -= 8;
    }
    s->bit_buf = 0;
    s->bit_left = 32;
}

}  // namespace

int CAACHeader::Generate(const uint8_t* config, int configLen, int dataLen, uint8_t* out)
{
    if (config == nullptr || configLen < 2 || out == nullptr)
        return -1;
    const uint32_t a = config[0];
    const uint32_t v = a * 256 + config[1];
    const uint32_t profile = (a >> 3) - 1;
    const uint32_t rateIndex = (v >> 7) & 15;
    const uint32_t channels = (v >> 3) & 15;
    const uint32_t frameLen = static_cast<uint32_t>(dataLen) + 7;

    PutBitContext pb;
    InitPutBits(&pb, out, 7);
    PutBits(&pb, 12, 0xFFF);
    PutBits(&pb, 1, 0);          // ID
    PutBits(&pb, 2, 0);          // layer
    PutBits(&pb, 1, 1);          // protection_absent
    PutBits(&pb, 2, profile);
    PutBits(&pb, 4, rateIndex);
    PutBits(&pb, 1, 0);          // private_bit
    PutBits(&pb, 3, channels);
    PutBits(&pb, 1, 0);          // original_copy
    PutBits(&pb, 1, 0);          // home
    PutBits(&pb, 1, 0);          // copyright_identification_bit
    PutBits(&pb, 1, 0);          // copyright_identification_start
    PutBits(&pb, 13, frameLen);
    PutBits(&pb, 11, 0x7FF);     // adts_buffer_fullness
    PutBits(&pb, 2, 0);          // number_of_raw_data_blocks_in_frame
    FlushPutBits(&pb);
    return 0;
}

} }  // namespace Kavro::Quarn
