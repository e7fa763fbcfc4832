#ifndef KAVRO_BORLET_MPEGSYSTEM_H
#define KAVRO_BORLET_MPEGSYSTEM_H

// Pieces of the MPEG-2 systems layer that the program and transport stream writers share.

#include <cstdint>

namespace Kavro { namespace Borlet {

// MPEG-2 CRC-32 (polynomial 0x04C11DB7, initial value all ones, no reflection, no final
// inversion), as stream maps and PSI sections carry it. All ones for a null buffer.
uint32_t GetMpegCRC32(const uint8_t* buf, int32_t len);

// The five-byte PTS/DTS form with its 4-bit prefix; the value is taken modulo 2^33.
void PutMpegTimeStamp(uint8_t* p, uint8_t prefix, uint64_t ts);

} }  // namespace Kavro::Borlet

#endif
