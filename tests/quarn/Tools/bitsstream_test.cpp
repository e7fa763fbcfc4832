/*
 * Checks the bit reader and the bit field helpers from Tools/BitsStream.h against values worked
 * out by hand. The reader tests share one pattern: Init binds a CBitsStream to a buffer, reads or
 * skips move its position, and Pos and IsExhausted are compared along the way, including beyond
 * the last bit. One test replays a mixed sequence of operations against a slow reference, while
 * the Exp-Golomb tests build their input from strings of binary digits. The CBitsOperate test
 * keeps no state and passes its values directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Tools/BitsStream.h"

using Kavro::Quarn::CBitsOperate;
using Kavro::Quarn::CBitsStream;

namespace {
// Packs a string of '0'/'1' characters (other characters ignored) into bytes, MSB first.
std::vector<uint8_t> Bits(const std::string& s) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char c : s) {
        if (c != '0' && c != '1') continue;
        // A new zero byte starts at every eighth digit, so a last partial byte is padded with 0
        // bits. "1 010" becomes 1010 0000, or 0xA0.
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}
}  // namespace

TEST(BitsStream, FieldsAcrossWordsAndEndOfData) {
    uint8_t data[] = {0x12, 0x34, 0x56, 0x78};
    CBitsStream bs;
    bs.Init(data, sizeof data);
    EXPECT_EQ(bs.Length(), 4u);
    EXPECT_EQ(bs.ShowBits(8), 0x12u);
    EXPECT_EQ(bs.Pos(), 0u);
    EXPECT_EQ(bs.GetBits(8), 0x12u);
    EXPECT_EQ(bs.GetBits(12), 0x345u);
    EXPECT_EQ(bs.GetBits(12), 0x678u);
    EXPECT_EQ(bs.Pos(), 32u);
    // Reading exactly up to the end, bit 32 of 32, is not exhaustion; only going beyond it is.
    EXPECT_FALSE(bs.IsExhausted());
    // Past the end: zeros, the position keeps counting and the reader says so.
    EXPECT_EQ(bs.GetBits(32), 0u);
    EXPECT_EQ(bs.GetOneBit(), 0u);
    EXPECT_EQ(bs.Pos(), 65u);
    EXPECT_TRUE(bs.IsExhausted());
}

TEST(BitsStream, AgreesWithBitByBitReference) {
    // Mixed reads and skips of every width, across word boundaries and past the end,
    // compared with a plain bit-by-bit reading of the same bytes.
    std::vector<uint8_t> d(23);
    // A fixed seed with unsigned wraparound gives the same 23 bytes on each run, so a failure can
    // be repeated.
    uint32_t seed = 12345;
    for (auto& b : d) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    // The reference takes one bit at a time, highest bit of each byte first, and supplies 0 for
    // positions past the data, which is what the reader must do too.
    auto ref = [&](uint64_t pos, uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t at = pos + i;
            uint32_t bit = at < d.size() * 8 ? (d[at / 8] >> (7 - at % 8)) & 1u : 0u;
            v = (v << 1) | bit;
        }
        return v;
    };
    CBitsStream bs;
    bs.Init(d.data(), static_cast<uint32_t>(d.size()));
    uint64_t pos = 0;
    // The data is 184 bits and the loop runs until at least 80 bits beyond it. Widths stay within
    // 0 to 32. Every third step skips instead of reading: step 9 skips 117 % 70 = 47 bits, from
    // 155 to 202, and so jumps over the end.
    for (uint32_t step = 0; pos < d.size() * 8 + 80; ++step) {
        uint32_t n = (step * 7 + 3) % 33;
        ASSERT_EQ(bs.ShowBits(n), ref(pos, n)) << "show " << n << " at " << pos;
        if (step % 3 == 0) {
            uint32_t skip = (step * 13) % 70;
            bs.Skip(skip);
            pos += skip;
        } else {
            ASSERT_EQ(bs.GetBits(n), ref(pos, n)) << "get " << n << " at " << pos;
            pos += n;
        }
        ASSERT_EQ(bs.Pos(), pos);
        ASSERT_EQ(bs.IsExhausted(), pos > d.size() * 8);
    }
    // A second Init on the same object starts again at bit 0, although the loop left it exhausted.
    bs.Init(d.data(), static_cast<uint32_t>(d.size()));
    bs.Skip(3);
    bs.ByteAlign();
    EXPECT_EQ(bs.Pos(), 8u);
    bs.ByteAlign();  // already aligned
    EXPECT_EQ(bs.Pos(), 8u);
    // The position is not clamped to the buffer: 8 + 1000000 is reported in full.
    bs.Skip(1000000);
    EXPECT_EQ(bs.Pos(), 1000008u);
    EXPECT_TRUE(bs.IsExhausted());
    EXPECT_EQ(bs.GetBits(32), 0u);
}

TEST(BitsStream, ShortAndEmptyBuffersNeverReadOutside) {
    // Buffers of 1..7 bytes sit at the end of a heap block so that ASan sees any overread.
    for (uint32_t len = 0; len <= 7; ++len) {
        std::vector<uint8_t> block(len, 0xFF);
        CBitsStream bs;
        // Length 0 is passed with a null pointer, so the reader must cope with having no buffer at
        // all.
        bs.Init(len ? block.data() : nullptr, len);
        for (uint32_t i = 0; i < len * 8; ++i) EXPECT_EQ(bs.GetOneBit(), 1u) << len;
        EXPECT_FALSE(bs.IsExhausted());
        EXPECT_EQ(bs.ShowBits(32), 0u);
        // ShowBits above does not move the position, so it is this failed decode that makes the
        // reader exhausted.
        EXPECT_EQ(bs.GetUeGolomb(), -1);  // all zeros: no code
        EXPECT_TRUE(bs.IsExhausted());
    }
}

TEST(BitsStream, ExpGolombVectors) {
    struct Case { const char* bits; std::vector<int32_t> ue; };
    // A code is k zeros, a 1 and k more bits, and its value is the number from that 1 onward,
    // minus 1. 00101 is 5 - 1 = 4, and seven zeros before eight ones give 255 - 1 = 254. The last
    // case has 31 zeros and reaches 2147483647, the largest int32_t.
    const Case cases[] = {
        {"1 010 011 00100", {0, 1, 2, 3}},
        {"00101 00110 00111 0001000", {4, 5, 6, 7}},
        {"000000011111111", {254}},
        {"00000000000000001 0000000000000000", {65535}},
        {"00000000000000000000000000000001 0000000000000000000000000000000", {2147483647}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> d = Bits(c.bits);
        CBitsStream bs;
        bs.Init(d.data(), static_cast<uint32_t>(d.size()));
        for (int32_t want : c.ue) EXPECT_EQ(bs.GetUeGolomb(), want) << c.bits;
    }

    // se(v) of codes 0..6: 0, 1, -1, 2, -2, 3, -3.
    std::vector<uint8_t> d = Bits("1 010 011 00100 00101 00110 00111");
    CBitsStream bs;
    bs.Init(d.data(), static_cast<uint32_t>(d.size()));
    for (int32_t want : {0, 1, -1, 2, -2, 3, -3}) EXPECT_EQ(bs.GetSeGolomb(), want);
    // The sum of the code lengths, 27 bits: each decode must consume its own code and nothing
    // more.
    EXPECT_EQ(bs.Pos(), 1u + 3 + 3 + 5 + 5 + 5 + 5);
}

TEST(BitsStream, GolombAtEndOfDataEnds) {
    // A zero prefix that runs into the end of the buffer stops and leaves the reader exhausted.
    uint8_t d[] = {0x00, 0x00};
    CBitsStream bs;
    bs.Init(d, 2);
    EXPECT_EQ(bs.GetUeGolomb(), -1);
    EXPECT_TRUE(bs.IsExhausted());
    // The signed read answers 0 here, which is also a valid value, so only IsExhausted tells the
    // two apart.
    EXPECT_EQ(bs.GetSeGolomb(), 0);
}

TEST(BitsOperate, FieldsCountedFromTheTop) {
    // The two numbers are a start and an end that is not included, with bit 0 the highest. 0xB5 is
    // 1011 0101, so 1 to 4 selects 011, which is 3.
    EXPECT_EQ(CBitsOperate::GetBitsFromByte(0xB5, 0, 1), 1u);
    EXPECT_EQ(CBitsOperate::GetBitsFromByte(0xB5, 1, 4), 0x3u);
    EXPECT_EQ(CBitsOperate::GetBitsFromByte(0xB5, 4, 8), 0x5u);
    EXPECT_EQ(CBitsOperate::GetBitsFromByte(0xB5, 0, 8), 0xB5u);

    const uint8_t s[2] = {0xAB, 0xCD};  // stored order
    uint16_t v16;
    // memcpy keeps the bytes in memory order, so on a little-endian machine v16 holds 0xCDAB. The
    // expected fields still follow the stored order AB CD.
    std::memcpy(&v16, s, 2);
    EXPECT_EQ(CBitsOperate::GetBitsFromShort(v16, 0, 4), 0xAu);
    EXPECT_EQ(CBitsOperate::GetBitsFromShort(v16, 4, 16), 0xBCDu);
    EXPECT_EQ(CBitsOperate::GetBitsFromShort(v16, 0, 16), 0xABCDu);

    const uint8_t w[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t v32;
    std::memcpy(&v32, w, 4);
    EXPECT_EQ(CBitsOperate::GetBitsFromInt(v32, 0, 32), 0x12345678u);
    EXPECT_EQ(CBitsOperate::GetBitsFromInt(v32, 4, 20), 0x2345u);
    EXPECT_EQ(CBitsOperate::GetBitsFromInt(v32, 31, 32), 0u);
    EXPECT_EQ(CBitsOperate::GetBitsFromInt(v32, 28, 32), 0x8u);

    // Fields outside the value answer 0 rather than shifting out of range.
    EXPECT_EQ(CBitsOperate::GetBitsFromByte(0xFF, 4, 9), 0u);
    EXPECT_EQ(CBitsOperate::GetBitsFromInt(v32, -1, 8), 0u);
    EXPECT_EQ(CBitsOperate::GetBitsFromShort(v16, 5, 5), 0u);
}
