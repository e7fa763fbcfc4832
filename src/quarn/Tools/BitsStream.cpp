/*
 * Keeps a window of two big-endian 32-bit words over the buffer and serves bit reads from it.
 * ShowBits looks only at that window, Skip moves it, and the remaining readers are built from
 * these two. Buffer bytes are fetched in LoadWord alone, which supplies zeros past the end, so
 * callers learn of an overrun from IsExhausted and not from the values. The static field helpers
 * at the end share no state with the reader.
 */
#include "Tools/BitsStream.h"

#include <cstring>

namespace Kavro { namespace Quarn {

CBitsStream::CBitsStream()
    : m_nFirstInt(0), m_nSecondInt(0), m_pStreamBuf(nullptr), m_nCurPos(0), m_pStreamTail(nullptr),
      m_pStreamStart(nullptr), m_nLength(0), m_nWordOffset(0) {}

CBitsStream::~CBitsStream() {}

uint32_t CBitsStream::LoadWord(uint64_t byteOffset) const {
    uint32_t w = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        uint64_t at = byteOffset + i;
        uint32_t b = (at < m_nLength) ? m_pStreamStart[at] : 0u;
        w = (w << 8) | b;
    }
    return w;
}

void CBitsStream::Reload() {
    m_nFirstInt = LoadWord(m_nWordOffset);
    m_nSecondInt = LoadWord(m_nWordOffset + 4);
    // The word offset may run past the buffer, but the tail pointer stops at one past the last
    // byte, as pointer arithmetic beyond that is undefined.
    uint64_t clamped = m_nWordOffset < m_nLength ? m_nWordOffset : m_nLength;
    m_pStreamTail = m_pStreamStart ? m_pStreamStart + clamped : nullptr;
}

void CBitsStream::Init(void* stream, uint32_t length) {
    m_pStreamBuf = nullptr;
    m_pStreamStart = static_cast<const uint8_t*>(stream);
    m_nLength = m_pStreamStart ? length : 0;
    m_nCurPos = 0;
    m_nWordOffset = 0;
    Reload();
}

uint32_t CBitsStream::ShowBits(uint32_t bits) {
    // A zero width would shift a 64-bit value by 64 below, which is undefined.
    if (bits == 0) return 0;
    if (bits > 32) bits = 32;
    uint64_t both = (static_cast<uint64_t>(m_nFirstInt) << 32) | m_nSecondInt;
    // The left shift drops consumed bits, the right shift those after the request. At most 31 + 32
    // = 63 bits are needed, so two words suffice.
    return static_cast<uint32_t>((both << m_nCurPos) >> (64 - bits));
}

void CBitsStream::Skip(uint32_t bits) {
    // Summed in 64 bits so that a huge skip cannot wrap. From position 20, Skip(20) gives 40: one
    // word on, position 8.
    uint64_t pos = static_cast<uint64_t>(m_nCurPos) + bits;
    if (pos < 32) {
        m_nCurPos = static_cast<uint32_t>(pos);
        return;
    }
    uint64_t words = pos / 32;
    m_nCurPos = static_cast<uint32_t>(pos % 32);
    if (words == 1) {
        // The common step: the look-ahead word becomes current.
        m_nWordOffset += 4;
        m_nFirstInt = m_nSecondInt;
        m_nSecondInt = LoadWord(m_nWordOffset + 4);
        uint64_t clamped = m_nWordOffset < m_nLength ? m_nWordOffset : m_nLength;
        m_pStreamTail = m_pStreamStart ? m_pStreamStart + clamped : nullptr;
    } else {
        m_nWordOffset += 4 * words;
        Reload();
    }
}

uint32_t CBitsStream::GetBits(uint32_t n) {
    if (n > 32) n = 32;
    uint32_t v = ShowBits(n);
    Skip(n);
    return v;
}

uint32_t CBitsStream::GetOneBit() { return GetBits(1); }

int32_t CBitsStream::GetUeGolomb() {
    uint32_t zeros = 0;
    while (GetOneBit() == 0) {
        ++zeros;
        // Without the exhaustion test, the zeros supplied past the end would count as part of a
        // prefix.
        if (zeros >= 32 || IsExhausted()) return -1;
    }
    if (zeros == 0) return 0;
    // For bits 00101 there are two zeros, then the one, then 01: 1 + 3 = 4.
    uint32_t value = GetBits(zeros) + ((1u << zeros) - 1u);
    return static_cast<int32_t>(value);
}

int32_t CBitsStream::GetSeGolomb() {
    int32_t ue = GetUeGolomb();
    if (ue < 0) return 0;
    uint32_t k = static_cast<uint32_t>(ue);
    if (k & 1u) return static_cast<int32_t>((k >> 1) + 1u);
    return -static_cast<int32_t>(k >> 1);
}

void CBitsStream::ByteAlign() {
    uint32_t rest = m_nCurPos % 8;  // words start on byte boundaries
    if (rest) Skip(8 - rest);
}

uint32_t CBitsStream::Pos() const {
    return static_cast<uint32_t>(m_nWordOffset * 8 + m_nCurPos);
}

uint32_t CBitsStream::Length() const { return m_nLength; }

bool CBitsStream::IsExhausted() const {
    // Strictly greater: having consumed exactly the last bit does not count as exhausted.
    return m_nWordOffset * 8 + m_nCurPos > static_cast<uint64_t>(m_nLength) * 8;
}

// ---- bit fields ----

namespace {
template <typename T>
T FieldOf(uint64_t value, int width, int nStartBit, int nEndBit) {
    if (nStartBit < 0 || nEndBit > width || nStartBit >= nEndBit) return 0;
    int len = nEndBit - nStartBit;
    uint64_t mask = (len >= 64) ? ~0ull : ((1ull << len) - 1);
    // For 0xB4 (10110100) and the field 2..5, shifting right by 8 - 5 = 3 and masking with 7 gives
    // 110, or 6.
    return static_cast<T>((value >> (width - nEndBit)) & mask);
}
}  // namespace

uint8_t CBitsOperate::GetBitsFromByte(uint8_t n, int nStartBit, int nEndBit) {
    return FieldOf<uint8_t>(n, 8, nStartBit, nEndBit);
}

uint16_t CBitsOperate::GetBitsFromShort(uint16_t n, int nStartBit, int nEndBit) {
    uint8_t b[2];
    // Going through bytes makes the result the same on any host when n was itself copied from a
    // big-endian buffer.
    std::memcpy(b, &n, 2);
    uint64_t v = (static_cast<uint64_t>(b[0]) << 8) | b[1];
    return FieldOf<uint16_t>(v, 16, nStartBit, nEndBit);
}

uint32_t CBitsOperate::GetBitsFromInt(uint32_t n, int nStartBit, int nEndBit) {
    uint8_t b[4];
    std::memcpy(b, &n, 4);
    uint64_t v = (static_cast<uint64_t>(b[0]) << 24) | (static_cast<uint64_t>(b[1]) << 16) |
                 (static_cast<uint64_t>(b[2]) << 8) | b[3];
    return FieldOf<uint32_t>(v, 32, nStartBit, nEndBit);
}

} }  // namespace Kavro::Quarn
