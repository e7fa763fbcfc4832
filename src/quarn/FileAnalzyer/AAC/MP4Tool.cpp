/*
 * Builds ADTS headers bit by bit and gives the MP4 readers bounded access to big-endian data.
 * Generate unpacks the AudioSpecificConfig and sends the header fields through a small bit writer,
 * which collects 32 bits at a time and must be flushed at the end. The box field reads check their
 * range with Fits before ReadBE touches the data. All of it works on the caller's memory and keeps
 * no state between calls.
 */
#include "FileAnalzyer/AAC/MP4Tool.h"

#include <cstring>

namespace Kavro { namespace Quarn {

namespace {

// Most-significant-first bit writer over a fixed output.
struct PutBitContext {
    uint32_t bit_buf;
    // Free bits in bit_buf, from 1 to 32 between calls; 32 means that nothing is pending.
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
    // Bytes that would pass buf_end are dropped.
    for (int k = 0; k < 4 && s->buf_ptr < s->buf_end; ++k)
        *s->buf_ptr++ = static_cast<uint8_t>(word >> (24 - 8 * k));
}

void PutBits(PutBitContext* s, int n, uint32_t value)
{
    // Stray high bits would spill into the fields written before. The case of 32 is separate
    // because a 32-bit shift of a 32-bit value is undefined; n must not exceed 32.
    value &= n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
    if (n < s->bit_left) {
        s->bit_buf = (s->bit_buf << n) | value;
        s->bit_left -= n;
        return;
    }
    // The value fills the word and its low rest bits start the next one. In an ADTS header 30 bits
    // precede the 13-bit frame length, so 2 bits complete the word and 11 stay pending.
    const int rest = n - s->bit_left;
    uint32_t word = s->bit_left == 32 ? value : (s->bit_buf << s->bit_left) | (value >> rest);
    StoreWord(s, word);
    s->bit_buf = rest ? (value & ((1u << rest) - 1)) : 0;
    s->bit_left = 32 - rest;
}

void FlushPutBits(PutBitContext* s)
{
    int pending = 32 - s->bit_left;
    // Moves the pending bits to the top, so the last byte is padded with zeros. The test for
    // pending avoids a shift by 32.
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
    // Config bytes 12 10 (hex) give object type 2 and so profile 1, rate index 4 and 2 channels.
    // With dataLen 1000 the header becomes FF F1 50 80 7D FF FC.
    const uint32_t a = config[0];
    const uint32_t v = a * 256 + config[1];
    const uint32_t profile = (a >> 3) - 1;
    const uint32_t rateIndex = (v >> 7) & 15;
    const uint32_t channels = (v >> 3) & 15;
    // The ADTS frame length counts the 7 header bytes as well.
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
    // The fields add up to 56 bits: one stored word and 24 pending bits, which reach out only
    // through this call.
    FlushPutBits(&pb);
    return 0;
}

namespace {

// Testing off first keeps size - off from wrapping; off + n could overflow for a huge offset.
bool Fits(uint64_t size, uint64_t off, uint64_t n) { return off <= size && n <= size - off; }

uint64_t ReadBE(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | p[k];
    return v;
}

}  // namespace

bool CBoxField::U8(const uint8_t* data, uint64_t size, uint64_t off, uint32_t& v)
{
    if (data == nullptr || !Fits(size, off, 1)) return false;
    v = data[off];
    return true;
}

bool CBoxField::U16(const uint8_t* data, uint64_t size, uint64_t off, uint32_t& v)
{
    if (data == nullptr || !Fits(size, off, 2)) return false;
    v = static_cast<uint32_t>(ReadBE(data + off, 2));
    return true;
}

bool CBoxField::U32(const uint8_t* data, uint64_t size, uint64_t off, uint32_t& v)
{
    if (data == nullptr || !Fits(size, off, 4)) return false;
    v = static_cast<uint32_t>(ReadBE(data + off, 4));
    return true;
}

bool CBoxField::U64(const uint8_t* data, uint64_t size, uint64_t off, uint64_t& v)
{
    if (data == nullptr || !Fits(size, off, 8)) return false;
    v = ReadBE(data + off, 8);
    return true;
}

uint32_t CBoxField::Get32(const uint8_t* data, uint64_t size, uint64_t off)
{
    uint32_t v = 0;
    // The result is ignored on purpose: a failed read leaves v at 0.
    U32(data, size, off, v);
    return v;
}

bool CBoxField::IsCode(const uint8_t* data, uint64_t size, uint64_t off, const char* code)
{
    return data != nullptr && Fits(size, off, 4) && std::memcmp(data + off, code, 4) == 0;
}

int64_t CBoxSeek::SeekTo(const char* code, const uint8_t* data, int64_t size)
{
    if (code == nullptr || data == nullptr || size < 4) return -1;
    // Tries every byte position, not just box boundaries. A code found at 36 gives 32, and a first
    // match below 4 ends the search with -1.
    for (int64_t k = 0; k + 4 <= size; ++k) {
        if (std::memcmp(data + k, code, 4) == 0) return k < 4 ? -1 : k - 4;
    }
    return -1;
}

void CMp4ExProcesss::RecoveryH264Nal(uint8_t* start, uint8_t* end)
{
    if (start == nullptr || end == nullptr) return;
    uint8_t* p = start;
    while (end - p >= 4) {
        const uint32_t len = static_cast<uint32_t>(ReadBE(p, 4));
        // The loop condition guarantees 4 bytes, so end - p - 4 cannot be negative.
        if (len == 0 || (len & 0x80000000u) != 0 || len > static_cast<uint64_t>(end - p - 4)) return;
        p[0] = 0;
        p[1] = 0;
        p[2] = 0;
        p[3] = 1;
        // Length and start code are both 4 bytes, so the payload stays in place; a length of 5
        // moves p by 9. Convert a block only once, as a start code read again would count as a
        // length of 1.
        p += 4 + static_cast<uint64_t>(len);
    }
}

} }  // namespace Kavro::Quarn
