#ifndef KAVRO_BORLET_BITSSTREAM_H
#define KAVRO_BORLET_BITSSTREAM_H

// Big-endian bit reader over a byte range it does not own; bytes past the end read as 0xFF.

#include <cstdint>

namespace Kavro { namespace Borlet {

class CBitsStream {
public:
    CBitsStream() = default;
    ~CBitsStream();

    void Init(void* stream, uint32_t length);
    uint32_t ShowBits(uint32_t n) const;  // 1 to 32 bits, not consumed
    void Skip(uint32_t n);                // up to 32 bits
    uint32_t GetBits(uint32_t n);
    uint32_t GetOneBit() { return GetBits(1); }
    uint32_t GetUeGolomb();
    int32_t GetSeGolomb();
    void ByteAlign();
    uint32_t Pos() const;  // bits consumed since the start
    uint32_t Length() const { return m_nLength; }

private:
    uint32_t LoadWord(uint64_t offset) const;

    uint32_t m_nFirstInt = 0;
    uint32_t m_nSecondInt = 0;
    uint32_t m_nCurPos = 0;
    uint64_t m_nTailOffset = 0;  // offset of the word the first window word came from
    const uint8_t* m_pStreamStart = nullptr;
    uint32_t m_nLength = 0;
};

// Bit fields counted from the most significant bit as bit 0: bits start to end - 1. The
// 32- and 16-bit forms take their value as stored big-endian.
class CBitsOperate {
public:
    static uint32_t GetBitsFromByte(uint8_t n, int32_t start, int32_t end);
    static uint32_t GetBitsFromInt(uint32_t n, int32_t start, int32_t end);
    static uint32_t GetBitsFromShort(uint16_t n, int32_t start, int32_t end);
};

} }  // namespace Kavro::Borlet

#endif
