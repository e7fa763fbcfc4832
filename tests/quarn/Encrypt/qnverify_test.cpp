/*
 * Checks the CRC and word-sum helpers against published check values, a second CRC-32
 * implementation and sums worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Encrypt/QNVerify.h"
#include "TestUtil.h"

using Kavro::Quarn::CQNVerify;

namespace {
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}

TEST(QNVerify, CrcCheckValues)
{
    EXPECT_EQ(CQNVerify::crc16(0, kDigits, 9), 0xBB3D);
    EXPECT_EQ(CQNVerify::GetCRC32(kDigits, 9), 0xCBF43926u);
    // Continuing from a partial value gives the same as one pass.
    uint16_t c = CQNVerify::crc16(0, kDigits, 4);
    for (int i = 4; i < 9; ++i)
        c = CQNVerify::crc16_byte(c, kDigits[i]);
    EXPECT_EQ(c, 0xBB3D);
    EXPECT_EQ(CQNVerify::GetCRC32(kDigits, 0), 0u);
}

TEST(QNVerify, Crc32MatchesZlibOnRandomData)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(4099);
    for (auto& b : buf)
        b = static_cast<uint8_t>(rng());
    for (size_t len : {size_t(1), size_t(3), size_t(64), buf.size()})
        EXPECT_EQ(CQNVerify::GetCRC32(buf.data(), len), testutil::Crc32(buf.data(), len)) << len;
}

TEST(QNVerify, WordSumsTakeTrailingBytesAsOneWord)
{
    const uint8_t five[] = {1, 2, 3, 4, 5};
    // The first four bytes form the little-endian word 0x04030201 and the fifth counts as the word
    // 5: adding gives ...06, XOR gives ...04.
    EXPECT_EQ(CQNVerify::GetSum32(five, 5), 0x04030206u);
    EXPECT_EQ(CQNVerify::GetXor32(five, 5), 0x04030204u);
    EXPECT_EQ(CQNVerify::GetXor32(nullptr, 5), 0u);
    const uint8_t wrap[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x07};
    // 0xFFFFFFFF + 2 wraps to 1, and the last word 7 makes 8.
    EXPECT_EQ(CQNVerify::GetSum32(wrap, 9), 0x00000008u);  // modulo 2^32
    EXPECT_EQ(CQNVerify::GetXor32(wrap, 9), 0xFFFFFFFAu);
    // The byte sum is 1020 + 9 = 1029, which leaves 5 modulo 256.
    EXPECT_EQ(CQNVerify::GetSum8(wrap, 9), static_cast<uint8_t>(0xFF * 4 + 2 + 7));
}
