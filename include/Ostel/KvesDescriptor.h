#ifndef KAVRO_OSTEL_KVESDESCRIPTOR_H
#define KAVRO_OSTEL_KVESDESCRIPTOR_H

// The maker's "KVES" elementary-stream block of the program stream map, shared by the PS
// writers that put it there and the readers that take it out.
//
// The block is 20 bytes with no descriptor tag of its own; it is told by its first four
// bytes. Every field but the date is big-endian; the picture size, the sample rate, the
// sample depth and the channel count are stored with kKvesBias added (modulo the field's
// width) and read back by subtracting it.
//
//   offset  video block              audio block
//   0       "KVES"                   "KVES"
//   4       Version (u16)            Version (u16)
//   6       EncodeType (u16)         EncodeType (u16)
//   8       Width + bias (u16)       SampleRate + bias (u32)
//   10      Height + bias (u16)
//   12      RateValue (u16)          SampleDepth + bias (u16)
//   14      RateDenominator (u16)    Channel + bias (u16)
//   16      DateTime (packed date, little-endian u32)

#include <stdint.h>

namespace Kavro {

const uint8_t kKvesTag[4] = {'K', 'V', 'E', 'S'};
const uint32_t kKvesBlockSize = 20;
const uint16_t kKvesBias = 0x4B56;

}  // namespace Kavro

#endif
