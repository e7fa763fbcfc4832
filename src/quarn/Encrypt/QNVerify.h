// Checksums used by frame data checks and watermarks.
#ifndef KAVRO_QUARN_ENCRYPT_QNVERIFY_H
#define KAVRO_QUARN_ENCRYPT_QNVERIFY_H

#include <cstddef>
#include <cstdint>

namespace Kavro { namespace Quarn {

class CQNVerify {
public:
    // CRC-16/ARC (reflected polynomial 0xA001, no final XOR), continued from crc.
    static uint16_t crc16(uint16_t crc, const uint8_t* buffer, size_t length);
    static uint16_t crc16_byte(uint16_t crc, uint8_t data);
    // CRC-32 (ISO-HDLC / IEEE 802.3).
    static uint32_t GetCRC32(const uint8_t* buff, size_t len);
    // Sum / XOR of the little-endian 32-bit words; a 1-3 byte tail forms one more word.
    static uint32_t GetSum32(const uint8_t* buff, size_t len);
    static uint32_t GetXor32(const uint8_t* buff, size_t len);
    static uint8_t GetSum8(const uint8_t* buff, size_t len);
};

} }

#endif
