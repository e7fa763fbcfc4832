#ifndef KAVRO_BORLET_BYTEORDER_H
#define KAVRO_BORLET_BYTEORDER_H

// Byte-order writers: each writes a value at buf and answers the bytes written (0 and
// nothing written for a null buf).

#include <cstdint>

namespace Kavro { namespace Borlet {

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

int32_t MSB_uint8_to_memory(uint8_t* buf, uint8_t v);
int32_t MSB_uint16_to_memory(uint8_t* buf, uint32_t v);
int32_t MSB_uint24_to_memory(uint8_t* buf, uint32_t v);
int32_t MSB_uint32_to_memory(uint8_t* buf, uint32_t v);
int32_t MSB_uint64_to_memory(uint8_t* buf, uint64_t v);
int32_t MSB_float64_to_memory(uint8_t* buf, double v);
// 7-bit groups, most significant first, 0x80 on every byte but the last (1 to 4 bytes;
// bits above 28 are not represented).
int32_t MSB_compact_int_to_memory(uint8_t* buf, int32_t v);

int32_t LSB_uint8_to_memory(uint8_t* buf, uint8_t v);
int32_t LSB_uint16_to_memory(uint8_t* buf, uint32_t v);
int32_t LSB_uint32_to_memory(uint8_t* buf, uint32_t v);
int32_t LSB_uint64_to_memory(uint8_t* buf, uint64_t v);
// 7-bit groups, least significant first, 0x80 on every byte but the first.
int32_t LSB_compact_int_to_memory(uint8_t* buf, int32_t v);
// The GUID record as it lies in memory (three little-endian fields, then 8 bytes): 16.
int32_t LSB_guid_to_memory(uint8_t* buf, GUID g);

} }  // namespace Kavro::Borlet

#endif
