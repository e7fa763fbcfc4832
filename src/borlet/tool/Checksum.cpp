/*
 * Computes the checksums over byte buffers and a few integer conversions. GetCRC32 works from a
 * table built on first use; the 32-bit sum and exclusive or read their words through WordLE, so
 * their results do not depend on the host's byte order.
 */
#include "tool/Checksum.h"

namespace Kavro { namespace Borlet {

namespace {
struct Crc32Table {
    uint32_t v[256];
    Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Each entry is the CRC of one byte value, shifted out low bit first through eight
            // polynomial steps.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};
const Crc32Table& CrcTable() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static const Crc32Table table;
    return table;
}

// The 32-bit little-endian word at p, of which only `have` (1 to 4) bytes exist.
uint32_t WordLE(const uint8_t* p, int32_t have) {
    uint32_t w = 0;
    for (int32_t i = 0; i < have && i < 4; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * i);
    return w;
}
}  // namespace

uint32_t GetCRC32(const uint8_t* buf, int32_t len) {
    if (buf == nullptr) return 0;
    const Crc32Table& t = CrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (int32_t i = 0; i < len; ++i) c = t.v[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t GetSum32(const uint8_t* buf, int32_t len) {
    if (buf == nullptr || len < 0) return 0;
    uint32_t sum = 0;
    // Bytes 01 02 03 04 05 add up as 0x04030201 + 0x00000005 = 0x04030206.
    for (int32_t i = 0; i < len; i += 4) sum += WordLE(buf + i, len - i);
    return sum;
}

uint32_t GetXor32(const uint8_t* buf, int32_t len) {
    if (buf == nullptr || len < 0) return 0;
    uint32_t x = 0;
    for (int32_t i = 0; i < len; i += 4) x ^= WordLE(buf + i, len - i);
    return x;
}

uint8_t GetSum8(const uint8_t* buf, int32_t len) {
    if (buf == nullptr) return 0;
    uint8_t sum = 0;
    for (int32_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + buf[i]);
    return sum;
}

uint32_t IntSwapBytes(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

uint16_t ShortSwapBytes(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// 24 needs 5 bits. A negative n is taken as unsigned and gives 32.
int32_t CalcLog2(int32_t n) {
    int32_t bits = 0;
    for (uint32_t u = static_cast<uint32_t>(n); u != 0; u >>= 1) ++bits;
    return bits == 0 ? 1 : bits;
}

} }  // namespace Kavro::Borlet
