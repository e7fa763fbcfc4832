#include "Encrypt/QNVerify.h"

#include <array>

namespace Kavro { namespace Quarn {

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

uint32_t WordAt(const uint8_t* p, size_t avail)
{
    uint32_t v = 0;
    for (size_t k = 0; k < 4 && k < avail; ++k)
        v |= static_cast<uint32_t>(p[k]) << (8 * k);
    return v;
}

}  // namespace

uint16_t CQNVerify::crc16_byte(uint16_t crc, uint8_t data)
{
    return static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ data) & 0xFF]);
}

uint16_t CQNVerify::crc16(uint16_t crc, const uint8_t* buffer, size_t length)
{
    if (buffer == nullptr)
        return crc;
    for (size_t i = 0; i < length; ++i)
        crc = crc16_byte(crc, buffer[i]);
    return crc;
}

uint32_t CQNVerify::GetCRC32(const uint8_t* buff, size_t len)
{
    uint32_t c = 0xFFFFFFFFu;
    if (buff != nullptr) {
        for (size_t i = 0; i < len; ++i)
            c = kCrc32Table[(c ^ buff[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

uint32_t CQNVerify::GetSum32(const uint8_t* buff, size_t len)
{
    uint32_t sum = 0;
    if (buff == nullptr)
        return 0;
    for (size_t i = 0; i < len; i += 4)
        sum += WordAt(buff + i, len - i);
    return sum;
}

uint32_t CQNVerify::GetXor32(const uint8_t* buff, size_t len)
{
    uint32_t x = 0;
    if (buff == nullptr)
        return 0;
    for (size_t i = 0; i < len; i += 4)
        x ^= WordAt(buff + i, len - i);
    return x;
}

uint8_t CQNVerify::GetSum8(const uint8_t* buff, size_t len)
{
    uint8_t s = 0;
    if (buff == nullptr)
        return 0;
    for (size_t i = 0; i < len; ++i)
        s = static_cast<uint8_t>(s + buff[i]);
    return s;
}

} }
