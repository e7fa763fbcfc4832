// The muxer's small tools: byte-order and compact writers, checksums, clock packing,
// audio durations, the frame-rate stabiliser, the growable buffer and the bit reader.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "Borlet/Borlet.h"
#include "tool/BitsStream.h"
#include "tool/ByteOrder.h"
#include "tool/CalculateTime.h"
#include "tool/Checksum.h"
#include "tool/DynamicBuffer.h"
#include "tool/TimeTool.h"
#include "tool/AudioTool.h"

using namespace Kavro::Borlet;

namespace {

// Cuts the buffer to the returned count, so a comparison checks the number of bytes as well as
// their values.
std::vector<uint8_t> Compact(int32_t v, bool msb) {
    uint8_t buf[8] = {};
    const int32_t n = msb ? MSB_compact_int_to_memory(buf, v) : LSB_compact_int_to_memory(buf, v);
    return std::vector<uint8_t>(buf, buf + n);
}

TEST(BLTools, CompactIntegers) {
    struct Case {
        int32_t v;
        std::vector<uint8_t> msb;
    };
    // Each byte carries seven bits, and a set top bit in the MSB form says that more follow. So
    // 200 = 1 * 128 + 72 becomes 0x81, 0x48. The cases sit on both sides of the steps from one to
    // two bytes and from two to three, and on the first four-byte value, 2^21.
    const Case cases[] = {{127, {0x7F}},
                          {128, {0x81, 0x00}},
                          {200, {0x81, 0x48}},
                          {16383, {0xFF, 0x7F}},
                          {16384, {0x81, 0x80, 0x00}},
                          {2097152, {0x81, 0x80, 0x80, 0x00}}};
    for (const Case& c : cases) EXPECT_EQ(Compact(c.v, true), c.msb) << c.v;
    // The same two bytes in reverse order. The marker bit stays with 0x81, which now comes last.
    EXPECT_EQ(Compact(200, false), (std::vector<uint8_t>{0x48, 0x81}));
    EXPECT_EQ(MSB_compact_int_to_memory(nullptr, 5), 0);
}

TEST(BLTools, ByteOrderWriters) {
    uint8_t b[16] = {};
    // Only the low 24 bits are written; the 0xAA at the top is dropped without an error.
    EXPECT_EQ(MSB_uint24_to_memory(b, 0xAABBCCDD), 3);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(MSB_uint64_to_memory(b, 0x0102030405060708ull), 8);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[7], 8);
    EXPECT_EQ(MSB_float64_to_memory(b, 1.0), 8);
    // An IEEE 754 double holds 1.0 as the biased exponent 1023 (0x3FF) and a zero fraction.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    // The value is cut to 16 bits, 0x2345, and then written low byte first.
    EXPECT_EQ(LSB_uint16_to_memory(b, 0x12345), 2);
    EXPECT_EQ(b[0], 0x45);
    EXPECT_EQ(b[1], 0x23);
    GUID g{0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
    EXPECT_EQ(LSB_guid_to_memory(b, g), 16);
    // The first three GUID fields are each written low byte first, while the last eight bytes keep
    // their order.
    const uint8_t want[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    EXPECT_EQ(std::memcmp(b, want, 16), 0);
    EXPECT_EQ(LSB_uint32_to_memory(nullptr, 1), 0);
}

TEST(BLTools, Checksums) {
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // The input is taken as little-endian 32-bit words, and the odd bytes at the end form a last
    // short word. Here that is 0x04030201 and 5, which add up to 0x04030206; with XOR the low byte
    // is 1 ^ 5 = 4.
    EXPECT_EQ(GetSum32(five, 5), 0x04030206u);
    EXPECT_EQ(GetXor32(five, 5), 0x04030204u);
    EXPECT_EQ(GetSum32(five, -1), 0u);
    EXPECT_EQ(GetSum32(nullptr, 5), 0u);
    EXPECT_EQ(GetCRC32(reinterpret_cast<const uint8_t*>("abc"), 3), 0x352441C2u);
    // 0xCBF43926 is the usual check value of the common CRC-32 for these nine digits.
    EXPECT_EQ(GetCRC32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    const uint8_t bytes[3] = {0xFF, 0xFF, 0x03};
    // The sum wraps to one byte: 0xFF + 0xFF + 0x03 is 0x201, which leaves 0x01.
    EXPECT_EQ(GetSum8(bytes, 3), 0x01);
    // The result is the number of bits needed to hold the value, not a rounded-down logarithm, and
    // it is at least 1 even for 0. So 3 needs 2 bits and 255 needs 8.
    EXPECT_EQ(CalcLog2(0), 1);
    EXPECT_EQ(CalcLog2(1), 1);
    EXPECT_EQ(CalcLog2(3), 2);
    EXPECT_EQ(CalcLog2(255), 8);
    EXPECT_EQ(IntSwapBytes(0x11223344u), 0x44332211u);
    EXPECT_EQ(ShortSwapBytes(0x1122), 0x2211);
}

TEST(BLTools, KavDatePacksLocalTime) {
    // The expected fields come from localtime_r in the same process, so the test does not depend
    // on the machine's time zone.
    const time_t t = 1700000000;
    struct tm lt;
    ASSERT_NE(localtime_r(&t, &lt), nullptr);
    const uint32_t d = get_current_kav_time(t);
    EXPECT_EQ(d & 0x3F, static_cast<uint32_t>(lt.tm_sec));
    EXPECT_EQ((d >> 6) & 0x3F, static_cast<uint32_t>(lt.tm_min));
    EXPECT_EQ((d >> 12) & 0x1F, static_cast<uint32_t>(lt.tm_hour));
    EXPECT_EQ((d >> 17) & 0x1F, static_cast<uint32_t>(lt.tm_mday));
    EXPECT_EQ((d >> 22) & 0x0F, static_cast<uint32_t>(lt.tm_mon + 1));
    // The fields take 6, 6, 5, 5, 4 and 6 bits from the bottom up, which fills all 32. Months
    // count from 1, and six bits of years from 2000 reach to 2063.
    EXPECT_EQ(d >> 26, static_cast<uint32_t>(lt.tm_year + 1900 - 2000));
    EXPECT_NE(get_current_kav_time(0), 0u);
    const uint32_t mp4 = get_current_mp4_time();
    // MP4 times count from 1904, and 2082844800 seconds lie between that and the Unix epoch. The
    // two clocks are read one after the other, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(mp4 - 2082844800u), static_cast<double>(get_current_utc_time()), 2);
}

TEST(BLTools, AudioDurationsUseWideProducts) {
    BLFrameInfo f{};
    f.struct_size = sizeof f;
    f.frame_type = BL_FRAME_TYPE_AUDIO;
    struct Case {
        uint32_t encode, rate, channels, bits, size;
        double ms;
    };
    // The duration is size * 1000 / (rate * channels * bits / 8). For the first case that is 320 *
    // 1000 / (8000 * 1 * 2) = 20 ms. A rate or channel count of zero must give 0 and not a
    // division by zero, and G729 gives 0 although its other fields are filled in.
    const Case cases[] = {
        {BL_ENCODE_AUDIO_PCM16, 8000, 1, 16, 320, 20.0},
        {BL_ENCODE_AUDIO_G711A, 8000, 1, 8, 320, 40.0},
        {BL_ENCODE_AUDIO_G711U, 8000, 2, 8, 320, 20.0},
        {BL_ENCODE_AUDIO_PCM16, 8000, 1, 16, 8000000, 500000.0},  // size x 1000 passes 32 bits
        {BL_ENCODE_AUDIO_G711A, 0, 1, 8, 320, 0.0},
        {BL_ENCODE_AUDIO_PCM, 8000, 0, 16, 320, 0.0},
        {BL_ENCODE_AUDIO_G729, 8000, 1, 16, 20, 0.0},
    };
    // Large enough for the biggest case, so frame_size never claims more bytes than the pointer
    // has behind it.
    std::vector<uint8_t> payload(8000000);
    f.frame_pointer = payload.data();
    for (const Case& c : cases) {
        f.frame_encode = c.encode;
        f.sample_rate = c.rate;
        f.channels = c.channels;
        f.bit_per_sample = c.bits;
        f.frame_size = c.size;
        EXPECT_DOUBLE_EQ(CCalculateTime::GetAudioDuration(&f), c.ms) << c.encode << " " << c.size;
    }
}

TEST(BLTools, FrameRateStabiliser) {
    {
        // The stabiliser keeps its history in the object, so each block starts with a new one.
        CCalculateTime t;
        uint32_t used = 0;
        for (int i = 0; i < 20; ++i) t.CalcFrameRate(25, used);
        t.CalcFrameRate(30, used);
        EXPECT_EQ(used, 25u) << "a single odd rate after a stable run is ignored";
        t.CalcFrameRate(25, used);
        EXPECT_EQ(used, 25u);
    }
    {
        CCalculateTime t;
        uint32_t used = 0;
        // Together with the next block this brackets the point where a run counts as stable: after
        // 5 equal rates a new one is taken at once, after 7 it is held back.
        for (int i = 0; i < 5; ++i) t.CalcFrameRate(25, used);
        t.CalcFrameRate(30, used);
        EXPECT_EQ(used, 30u) << "a short run gives way at once";
    }
    {
        CCalculateTime t;
        uint32_t used = 0;
        for (int i = 0; i < 7; ++i) t.CalcFrameRate(25, used);
        // Stays -1 if the switch never comes. Otherwise it holds the number of calls made with the
        // new rate, counted from 1: the old rate was seen 7 times, so the eighth call with 30 is
        // the first to outnumber it.
        int switchedAt = -1;
        for (int i = 0; i < 12 && switchedAt < 0; ++i) {
            t.CalcFrameRate(30, used);
            if (used == 30) switchedAt = i + 1;
        }
        EXPECT_EQ(switchedAt, 8) << "a new rate wins once it repeats more often than the stable run";
    }
}

TEST(BLTools, DynamicBufferGrowth) {
    CDynamicBuffer b;
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(b.AppendBuffer(data.data(), 20000), BL_ERR_NOERR);
    // The capacity grows in doubling steps here, so 20000 bytes get 32768 and the 40000 after the
    // next append get 65536.
    EXPECT_EQ(b.Capacity(), 32768);
    EXPECT_EQ(b.Size(), 20000);
    ASSERT_EQ(b.AppendBuffer(data.data(), 20000), BL_ERR_NOERR);
    EXPECT_EQ(b.Capacity(), 65536);
    EXPECT_EQ(std::memcmp(b.Data() + 20000, data.data(), 20000), 0);
    // The 60000 bytes now held still fit into 65536; the step up from 32768 came with the second
    // append.
    ASSERT_EQ(b.AppendBuffer(data.data(), 20000), BL_ERR_NOERR);
    EXPECT_EQ(std::memcmp(b.Data(), data.data(), 20000), 0) << "old bytes survive growing";
    // A null source is an error when there is something to copy, while an append of zero bytes
    // succeeds.
    EXPECT_EQ(b.AppendBuffer(nullptr, 1), BL_ERR_EMPTY_POINTER);
    EXPECT_EQ(b.AppendBuffer(data.data(), 0), BL_ERR_NOERR);
    // Above 256000 bytes the capacity grows by half again, so a 16 MiB frame takes a
    // few steps, and each append at most one copy.
    std::vector<uint8_t> big(300000);
    CDynamicBuffer c;
    ASSERT_EQ(c.AppendBuffer(big.data(), static_cast<uint32_t>(big.size())), BL_ERR_NOERR);
    // 262144 is the first doubling step above 256000 but is still too small for 300000, so half of
    // it is added once, giving 393216.
    EXPECT_EQ(c.Capacity(), 262144 + 131072);
    std::vector<uint8_t> huge(16 << 20, 0x5A);
    const uint8_t* before = c.Data();
    ASSERT_EQ(c.AppendBuffer(huge.data(), static_cast<uint32_t>(huge.size())), BL_ERR_NOERR);
    // Growing moves the data, so a pointer taken from Data() must not be kept across an append.
    EXPECT_NE(c.Data(), before);
    EXPECT_GE(c.Capacity(), 300000 + (16 << 20));
    EXPECT_LT(c.Capacity(), 2 * (300000 + (16 << 20)));
    // An offset in the middle of the second append, which shows that the data landed right after
    // the first 300000 bytes.
    EXPECT_EQ(c.Data()[300000 + (8 << 20)], 0x5A);

    CDynamicBuffer s;
    // StaticAppendBuffer works only within the storage set up by Init and never enlarges it. Ten
    // bytes fill it exactly, and one more is refused.
    EXPECT_EQ(s.StaticAppendBuffer(data.data(), 1), BL_ERR_MEMORY_OUT) << "no storage";
    ASSERT_EQ(s.Init(10), BL_ERR_NOERR);
    EXPECT_EQ(s.StaticAppendBuffer(data.data(), 10), BL_ERR_NOERR);
    EXPECT_EQ(s.StaticAppendBuffer(data.data(), 1), BL_ERR_MEMORY_OUT);
    // Clear drops the contents but keeps the storage, so the buffer can be filled again without
    // another Init.
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Capacity(), 10);
}

TEST(BLTools, BitsStreamReadsEveryByteOnceThenOnes) {
    const uint8_t bytes[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    CBitsStream bs;
    // Init takes a non-const pointer, so the cast is needed. The reader must never write through
    // it, as the array is const.
    bs.Init(const_cast<uint8_t*>(bytes), 5);
    // ShowBits looks ahead without moving, so the next read starts at the first bit again.
    EXPECT_EQ(bs.ShowBits(8), 0x12u);
    EXPECT_EQ(bs.GetBits(4), 0x1u);
    EXPECT_EQ(bs.GetBits(12), 0x234u);
    EXPECT_EQ(bs.GetBits(24), 0x56789Au);
    // Pos counts bits, 4 + 12 + 24 = 40, while Length below counts bytes.
    EXPECT_EQ(bs.Pos(), 40u);
    // Reading past the end gives ones and no error. The second read shows that this lasts, so a
    // caller has to compare Pos with Length to notice the end.
    EXPECT_EQ(bs.GetBits(32), 0xFFFFFFFFu);
    EXPECT_EQ(bs.GetBits(32), 0xFFFFFFFFu);
    EXPECT_EQ(bs.Length(), 5u);

    // Exp-Golomb: 1 -> 0, 010 -> 1, 011 -> 2, 00100 -> 3; signed 2 -> -1.
    const uint8_t golomb[2] = {0xA6, 0x42};  // 1 010 011 00100 0010 ...
    bs.Init(const_cast<uint8_t*>(golomb), 2);
    EXPECT_EQ(bs.GetUeGolomb(), 0u);
    EXPECT_EQ(bs.GetUeGolomb(), 1u);
    EXPECT_EQ(bs.GetUeGolomb(), 2u);
    EXPECT_EQ(bs.GetUeGolomb(), 3u);
    bs.Init(const_cast<uint8_t*>(golomb), 2);
    // Steps over the one-bit code for 0, so the signed reads start at 010. The signed form maps
    // code 1 to 1 and code 2 to -1.
    bs.Skip(1);
    EXPECT_EQ(bs.GetSeGolomb(), 1);
    EXPECT_EQ(bs.GetSeGolomb(), -1);
    // The codes used 1 + 3 + 3 = 7 bits, so aligning moves to bit 8. A position already on a byte
    // boundary stays there, as the second call shows.
    bs.ByteAlign();
    EXPECT_EQ(bs.Pos(), 8u);
    bs.ByteAlign();
    EXPECT_EQ(bs.Pos(), 8u);

    // Bits are numbered from the top of the byte, and the end index 4 is not included.
    EXPECT_EQ(CBitsOperate::GetBitsFromByte(0xB4, 1, 4), 3u);  // 1011 0100: bits 1..3 = 011
}

TEST(BLTools, WaveTags) {
    struct Case {
        uint32_t codec, tag;
    };
    // Several codecs can share one tag, as 7 and 16 do, so a tag does not lead back to a single
    // codec. Codecs without a tag give 0, here 9, 36 and 1000.
    for (const Case& c : {Case{7, 1}, Case{8, 68}, Case{10, 7}, Case{11, 64}, Case{13, 2}, Case{14, 6},
                          Case{15, 16897}, Case{16, 1}, Case{22, 7}, Case{23, 20}, Case{26, 255}, Case{31, 80},
                          Case{33, 85}, Case{9, 0}, Case{36, 0}, Case{1000, 0}})
        EXPECT_EQ(get_codec_id(c.codec), c.tag) << c.codec;
}

}  // namespace
