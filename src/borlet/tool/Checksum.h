#ifndef KAVRO_BORLET_CHECKSUM_H
#define KAVRO_BORLET_CHECKSUM_H

// Payload checks of KAV frames and small numeric conversions.

#include <cstdint>

namespace Kavro { namespace Borlet {

// CRC-32 of zlib and IEEE 802.3 (reflected 0xEDB88320, initial and final 0xFFFFFFFF).
uint32_t GetCRC32(const uint8_t* buf, int32_t len);
// Wrapping sum / exclusive or of the little-endian 32-bit words; 1 to 3 trailing bytes
// form one more word with zero high bytes. 0 for a null buffer or a negative length.
uint32_t GetSum32(const uint8_t* buf, int32_t len);
uint32_t GetXor32(const uint8_t* buf, int32_t len);
// Wrapping 8-bit sum of the bytes.
uint8_t GetSum8(const uint8_t* buf, int32_t len);

uint32_t IntSwapBytes(uint32_t v);
uint16_t ShortSwapBytes(uint16_t v);
// Number of significant bits of n, and 1 for 0.
int32_t CalcLog2(int32_t n);

} }  // namespace Kavro::Borlet

#endif
