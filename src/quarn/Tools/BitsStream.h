// Big-endian bit reader over a byte buffer, with Exp-Golomb decoding, and the
// static bit-field helpers CBitsOperate.
#ifndef KAVRO_QUARN_TOOLS_BITSSTREAM_H
#define KAVRO_QUARN_TOOLS_BITSSTREAM_H

#include <cstdint>

namespace Kavro { namespace Quarn {

// Reads bits most significant first. The reader does not own the buffer, which must
// stay unchanged while it is read. Bits at or past the end of the buffer read as 0;
// the position keeps advancing over them, so Pos() / 8 may exceed Length(), and
// IsExhausted() tells that bits past the end have been consumed. Nothing is ever
// read outside the buffer.
class CBitsStream {
public:
    CBitsStream();
    ~CBitsStream();
    CBitsStream(const CBitsStream&) = delete;
    CBitsStream& operator=(const CBitsStream&) = delete;

    // Attaches the reader to length bytes (a null stream counts as empty); position 0.
    void Init(void* stream, uint32_t length);
    // The next bits (0 to 32) bits, right-aligned; the position does not move.
    uint32_t ShowBits(uint32_t bits);
    // ShowBits(n) followed by Skip(n); n is 0 to 32.
    uint32_t GetBits(uint32_t n);
    uint32_t GetOneBit();
    // Advances the position by any number of bits.
    void Skip(uint32_t bits);
    // ue(v); a prefix of 32 or more zero bits is no valid code and answers -1.
    int32_t GetUeGolomb();
    // se(v): code k gives (k+1)/2 for odd k and -(k/2) for even k; 0 for an invalid code.
    int32_t GetSeGolomb();
    // Skips to the next byte boundary counted from the start of the buffer.
    void ByteAlign();
    // Bits consumed since Init (modulo 2^32).
    uint32_t Pos() const;
    uint32_t Length() const;
    // True once bits past the end of the buffer have been consumed.
    bool IsExhausted() const;

private:
    uint32_t LoadWord(uint64_t byteOffset) const;
    void Reload();

    uint32_t m_nFirstInt;              // current 32-bit word, big-endian
    uint32_t m_nSecondInt;             // the word after it
    uint8_t* m_pStreamBuf;             // always null: the reader copies nothing
    uint32_t m_nCurPos;                // bits of the current word already consumed, 0..31
    const uint8_t* m_pStreamTail;      // current word inside the buffer (clamped to its end)
    const uint8_t* m_pStreamStart;     // first byte
    uint32_t m_nLength;                // length in bytes
    uint64_t m_nWordOffset;            // byte offset of the current word, may lie past the end
};

// Bit fields of 8-, 16- and 32-bit values; bit 0 is the most significant bit, and the
// 16- and 32-bit forms take their bytes in stored order as a big-endian number.
// Fields outside 0 <= nStartBit < nEndBit <= width answer 0.
class CBitsOperate {
public:
    static uint8_t GetBitsFromByte(uint8_t n, int nStartBit, int nEndBit);
    static uint16_t GetBitsFromShort(uint16_t n, int nStartBit, int nEndBit);
    static uint32_t GetBitsFromInt(uint32_t n, int nStartBit, int nEndBit);
};

} }  // namespace Kavro::Quarn

#endif
