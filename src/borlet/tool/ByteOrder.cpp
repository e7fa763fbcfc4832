/*
 * Stores integers, doubles and GUIDs at a byte address in a fixed order, independent of the host's
 * own for the integers. The fixed-width writers go through WriteBE or WriteLE, which shift the
 * value and so need no alignment. The compact writers share CompactBytes for their length and
 * differ in group order and in which bytes carry the 0x80 flag. No writer knows the buffer's size,
 * so the caller must provide the room.
 */
#include "tool/ByteOrder.h"

#include <cstring>

namespace Kavro { namespace Borlet {

namespace {
int32_t WriteBE(uint8_t* buf, uint64_t v, int bytes) {
    if (buf == nullptr) return 0;
    for (int i = 0; i < bytes; ++i) buf[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
    return bytes;
}
int32_t WriteLE(uint8_t* buf, uint64_t v, int bytes) {
    if (buf == nullptr) return 0;
    for (int i = 0; i < bytes; ++i) buf[i] = static_cast<uint8_t>(v >> (8 * i));
    return bytes;
}
// The limits are 2^7, 2^14 and 2^21. A negative int32_t arrives as a large unsigned value and
// takes 4 bytes.
int CompactBytes(uint32_t v) {
    if (v < 128u) return 1;
    if (v < 16384u) return 2;
    if (v < 2097152u) return 3;
    return 4;
}
}  // namespace

int32_t MSB_uint8_to_memory(uint8_t* buf, uint8_t v) { return WriteBE(buf, v, 1); }
int32_t MSB_uint16_to_memory(uint8_t* buf, uint32_t v) { return WriteBE(buf, v, 2); }
int32_t MSB_uint24_to_memory(uint8_t* buf, uint32_t v) { return WriteBE(buf, v, 3); }
int32_t MSB_uint32_to_memory(uint8_t* buf, uint32_t v) { return WriteBE(buf, v, 4); }
int32_t MSB_uint64_to_memory(uint8_t* buf, uint64_t v) { return WriteBE(buf, v, 8); }

int32_t MSB_float64_to_memory(uint8_t* buf, double v) {
    uint64_t bits = 0;
    // Copies the bit pattern; a cast would convert the number to an integer instead.
    std::memcpy(&bits, &v, sizeof bits);
    return WriteBE(buf, bits, 8);
}

int32_t MSB_compact_int_to_memory(uint8_t* buf, int32_t v) {
    if (buf == nullptr) return 0;
    const uint32_t u = static_cast<uint32_t>(v);
    const int n = CompactBytes(u);
    for (int i = 0; i < n; ++i) {
        uint8_t group = static_cast<uint8_t>((u >> (7 * (n - 1 - i))) & 0x7F);
        // 300 is split into the groups 2 and 44 and written as 82 2C.
        buf[i] = static_cast<uint8_t>(i + 1 < n ? group | 0x80 : group);
    }
    return n;
}

int32_t LSB_uint8_to_memory(uint8_t* buf, uint8_t v) { return WriteLE(buf, v, 1); }
int32_t LSB_uint16_to_memory(uint8_t* buf, uint32_t v) { return WriteLE(buf, v, 2); }
int32_t LSB_uint32_to_memory(uint8_t* buf, uint32_t v) { return WriteLE(buf, v, 4); }
int32_t LSB_uint64_to_memory(uint8_t* buf, uint64_t v) { return WriteLE(buf, v, 8); }

int32_t LSB_compact_int_to_memory(uint8_t* buf, int32_t v) {
    if (buf == nullptr) return 0;
    const uint32_t u = static_cast<uint32_t>(v);
    const int n = CompactBytes(u);
    for (int i = 0; i < n; ++i) {
        uint8_t group = static_cast<uint8_t>((u >> (7 * i)) & 0x7F);
        // 300 becomes 2C 82 here: low group first, without the flag.
        buf[i] = static_cast<uint8_t>(i > 0 ? group | 0x80 : group);
    }
    return n;
}

int32_t LSB_guid_to_memory(uint8_t* buf, GUID g) {
    if (buf == nullptr) return 0;
    WriteLE(buf, g.Data1, 4);
    WriteLE(buf + 4, g.Data2, 2);
    WriteLE(buf + 6, g.Data3, 2);
    // Data4 is a byte array, so it has no byte order to change.
    std::memcpy(buf + 8, g.Data4, 8);
    return 16;
}

} }  // namespace Kavro::Borlet
