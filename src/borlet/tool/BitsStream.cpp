/*
 * Reads bits through a 64-bit window of two big-endian words that slides forward four bytes at a
 * time. Init must come first, as it loads both words; Skip reloads the second when the position
 * leaves the first. ShowBits looks without moving, and the Golomb readers build on it and Skip.
 * The field helpers at the end need no stream.
 */
#include "tool/BitsStream.h"

#include "tool/Checksum.h"

namespace Kavro { namespace Borlet {

CBitsStream::~CBitsStream() {
    m_pStreamStart = nullptr;
    m_nLength = 0;
}

uint32_t CBitsStream::LoadWord(uint64_t offset) const {
    uint32_t w = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        const uint64_t at = offset + i;
        const uint8_t b = (m_pStreamStart != nullptr && at < m_nLength) ? m_pStreamStart[at] : 0xFF;
        w = (w << 8) | b;
    }
    return w;
}

void CBitsStream::Init(void* stream, uint32_t length) {
    m_pStreamStart = static_cast<const uint8_t*>(stream);
    m_nLength = stream != nullptr ? length : 0;
    m_nTailOffset = 0;
    m_nCurPos = 0;
    m_nFirstInt = LoadWord(0);
    m_nSecondInt = LoadWord(4);
}

uint32_t CBitsStream::ShowBits(uint32_t n) const {
    if (n == 0) return 0;
    if (n > 32) n = 32;
    const uint64_t window = (static_cast<uint64_t>(m_nFirstInt) << 32) | m_nSecondInt;
    // Skip keeps m_nCurPos below 32, so 32 bits are in the window at any position. The zero case
    // returned above because a shift by 64 is undefined.
    return static_cast<uint32_t>((window << m_nCurPos) >> (64 - n));
}

void CBitsStream::Skip(uint32_t n) {
    if (n > 32) n = 32;
    m_nCurPos += n;
    if (m_nCurPos >= 32) {
        m_nCurPos -= 32;
        m_nFirstInt = m_nSecondInt;
        m_nTailOffset += 4;
        m_nSecondInt = LoadWord(m_nTailOffset + 4);
    }
}

uint32_t CBitsStream::GetBits(uint32_t n) {
    const uint32_t v = ShowBits(n);
    Skip(n);
    return v;
}

uint32_t CBitsStream::GetUeGolomb() {
    uint32_t zeros = 0;
    while (zeros < 31 && GetOneBit() == 0) ++zeros;
    if (zeros == 0) return 0;
    // The loop has consumed the marker 1 already. Bits 00101: two zeros, then 3 + GetBits(2) = 3 +
    // 1 = 4.
    return ((1u << zeros) - 1) + GetBits(zeros);
}

int32_t CBitsStream::GetSeGolomb() {
    const uint32_t k = GetUeGolomb();
    const int32_t magnitude = static_cast<int32_t>((k + 1) / 2);
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
    return (k & 1) ? magnitude : -magnitude;
}

void CBitsStream::ByteAlign() {
    const uint32_t rest = m_nCurPos % 8;
    if (rest != 0) Skip(8 - rest);
}

uint32_t CBitsStream::Pos() const {
    return static_cast<uint32_t>(m_nTailOffset * 8 + m_nCurPos);
}

namespace {
uint32_t Field(uint32_t value, int32_t width, int32_t start, int32_t end) {
    if (start < 0) start = 0;
    if (end > width) end = width;
    if (end <= start) return 0;
    const int32_t n = end - start;
    // Bits 2 to 4 of 0xB4 (10110100): shifted right by 3 and masked with 7, this gives 6.
    const uint64_t v = static_cast<uint64_t>(value) >> (width - end);
    return static_cast<uint32_t>(v & ((1ull << n) - 1));
}
}  // namespace

uint32_t CBitsOperate::GetBitsFromByte(uint8_t n, int32_t start, int32_t end) { return Field(n, 8, start, end); }

uint32_t CBitsOperate::GetBitsFromInt(uint32_t n, int32_t start, int32_t end) {
    return Field(IntSwapBytes(n), 32, start, end);
}

uint32_t CBitsOperate::GetBitsFromShort(uint16_t n, int32_t start, int32_t end) {
    return Field(ShortSwapBytes(n), 16, start, end);
}

} }  // namespace Kavro::Borlet
