/*
 * Writes the EBML building blocks, IDs, sizes and big-endian values, straight into buffers the
 * caller has made large enough; each method answers the bytes it wrote, so calls chain by adding
 * up offsets.
 */
#include "mkvpacket/Objects/Ebml.h"

#include <cstring>

namespace Kavro { namespace Borlet {

uint32_t CEbml::GetsizeID(uint64_t length, uint8_t out[4]) {
    uint32_t n = 0;
    uint64_t marker = 0;
    // Each limit is one below the all-ones value of its width. A length of 300 takes two bytes:
    // 0x4000 | 300 = 41 2C.
    if (length <= 126) {
        n = 1, marker = 0x80;
    } else if (length <= 16382) {
        n = 2, marker = 0x4000;
    } else if (length <= 2097150) {
        n = 3, marker = 0x200000;
    } else if (length <= kMaxShortSize) {
        n = 4, marker = 0x10000000;
    } else {
        return 0;
    }
    return PutUint(out, marker | length, n);
}

uint32_t CEbml::SetID(uint64_t length, uint8_t* out) {
    // The fixed width lets a size be overwritten later without moving the data behind it.
    out[0] = 0x01;
    PutUint(out + 1, length, 7);
    return 8;
}

uint32_t CEbml::PutId(uint8_t* out, uint32_t id) {
    const uint32_t n = id >= 0x1000000 ? 4 : id >= 0x10000 ? 3 : id >= 0x100 ? 2 : 1;
    return PutUint(out, id, n);
}

uint32_t CEbml::PutUint(uint8_t* out, uint64_t value, uint32_t width) {
    // Bytes of value above width are dropped.
    for (uint32_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    return width;
}

uint32_t CEbml::UintWidth(uint64_t value) {
    // Zero still takes one byte.
    uint32_t n = 1;
    while (n < 8 && (value >> (8 * n)) != 0) ++n;
    return n;
}

uint32_t CEbml::PutUintElement(uint8_t* out, uint32_t id, uint64_t value, uint32_t width) {
    uint32_t n = PutId(out, id);
    out[n++] = static_cast<uint8_t>(0x80 | width);
    return n + PutUint(out + n, value, width);
}

uint32_t CEbml::PutBytesElement(uint8_t* out, uint32_t id, const void* data, uint32_t size) {
    uint32_t n = PutId(out, id);
    out[n++] = static_cast<uint8_t>(0x80 | size);
    std::memcpy(out + n, data, size);
    return n + size;
}

} }  // namespace Kavro::Borlet
