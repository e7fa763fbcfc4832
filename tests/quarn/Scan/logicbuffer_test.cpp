// Input buffers: the growable buffer, the stable-copy list and the logical view over
// the kept tail plus the caller's piece.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "IAnalyzer/IFileAnalzyer.h"
#include "IAnalyzer/IGetError.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "Memory/LogicData.h"
#include "Memory/MemoryTemplate.h"
#include "Quarn/Quarn.h"

using namespace Kavro::Quarn;

namespace {

// Test data that depends on seed and position. i * 7 alone repeats every 256 bytes, so i >> 8
// shifts each further block by one: byte 256 is byte 0 plus 1, and a copy taken 256 bytes off is
// noticed.
std::vector<unsigned char> Bytes(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<unsigned char>(seed * 131 + i * 7 + (i >> 8));
    }
    return v;
}

}  // namespace

TEST(DynamicBuffer, GrowthFollowsTheStepsAndKeepsData)
{
    // Capacity after appending n bytes to an empty buffer, in one call.
    const struct {
        // One append may take several steps. 200000 doubles from 16384 up to 262144; 400000
        // exceeds 262144 by 137856, which two steps of 65536 do not cover, so three are taken and
        // the capacity is 458752.
        int bytes;
        int capacity;
    } cases[] = {{1, 16384}, {16384, 16384}, {16385, 32768}, {20000, 32768}, {200000, 262144},
                 {262145, 262144 + 65536}, {400000, 262144 + 3 * 65536}};
    for (const auto& c : cases) {
        CDynamicBuffer b;
        std::vector<unsigned char> data = Bytes(static_cast<size_t>(c.bytes), 3);
        ASSERT_EQ(QN_SUCCESS, b.AppendBuffer(data.data(), c.bytes, false));
        EXPECT_EQ(c.capacity, b.GetMaxSize()) << c.bytes;
        ASSERT_EQ(c.bytes, b.GetDataLen());
        EXPECT_EQ(0, std::memcmp(b.GetBuffer(), data.data(), data.size()));
    }

    // Step by step: 16384 from nothing, doubling to 262144, then steps of 65536; a
    // buffer set up with 1024 bytes doubles from 1024.
    CDynamicBuffer s;
    const int steps[] = {16384, 32768, 65536, 131072, 262144, 327680, 393216};
    for (int expected : steps) {
        ASSERT_EQ(QN_SUCCESS, s.ReAlloc(false));
        EXPECT_EQ(expected, s.GetMaxSize());
    }
    CDynamicBuffer small;
    // Init takes the given size as it is, so growth doubles to 2048 and does not jump to 16384.
    ASSERT_EQ(QN_SUCCESS, small.Init(1024));
    ASSERT_EQ(QN_SUCCESS, small.ReAlloc(false));
    EXPECT_EQ(2048, small.GetMaxSize());

    // Many small appends end with every byte in place.
    CDynamicBuffer many;
    // 300 appends pass each doubling and the first step of 65536, so the data has to survive each
    // growth. The total must stay a multiple of 1000, because the loop appends full pieces.
    std::vector<unsigned char> all = Bytes(300000, 9);
    for (size_t off = 0; off < all.size(); off += 1000) {
        ASSERT_EQ(QN_SUCCESS, many.AppendBuffer(all.data() + off, 1000, false));
    }
    ASSERT_EQ(300000, many.GetDataLen());
    EXPECT_EQ(0, std::memcmp(many.GetBuffer(), all.data(), all.size()));
}

TEST(DynamicBuffer, ResultCodes)
{
    CDynamicBuffer b;
    unsigned char x[4] = {1, 2, 3, 4};
    // A null pointer is refused even with length 0, while a valid pointer with zero or negative
    // length succeeds and appends nothing.
    EXPECT_EQ(QN_ERROR_PARAMETER, b.AppendBuffer(nullptr, 0, false));
    EXPECT_EQ(QN_SUCCESS, b.AppendBuffer(x, 0, false));
    EXPECT_EQ(QN_SUCCESS, b.AppendBuffer(x, -5, false));
    EXPECT_EQ(0, b.GetMaxSize());
    EXPECT_EQ(QN_ERROR_PARAMETER, b.StaticAppendBuffer(nullptr, 1));
    EXPECT_EQ(QN_ERROR_BUFFER_OVERFLOW, b.StaticAppendBuffer(x, 1));

    ASSERT_EQ(QN_SUCCESS, b.Init(4));
    // Filling the block exactly is allowed; the next byte overflows because this call does not
    // grow the block.
    EXPECT_EQ(QN_SUCCESS, b.StaticAppendBuffer(x, 4));
    EXPECT_EQ(QN_ERROR_BUFFER_OVERFLOW, b.StaticAppendBuffer(x, 1));
    // Init with a smaller size keeps the block and only empties it.
    unsigned char* block = b.GetBuffer();
    EXPECT_EQ(QN_SUCCESS, b.Init(2));
    EXPECT_EQ(block, b.GetBuffer());
    EXPECT_EQ(0, b.GetDataLen());
    EXPECT_EQ(4, b.GetMaxSize());
    // Beyond what an int32 length can hold: out of memory, not a wrapped size.
    EXPECT_EQ(QN_ERROR_SYSTEM_OUT_OF_MEMORY, b.Init(0x80000000u));
}

// With the last argument true, growth keeps the block that callers may still point into, so a
// pointer taken before an append can be read after it.
TEST(DynamicBuffer, SafeModeKeepsThePreviousBlockReadable)
{
    CDynamicBuffer b;
    std::vector<unsigned char> first = Bytes(16384, 1);
    ASSERT_EQ(QN_SUCCESS, b.AppendBuffer(first.data(), 16384, true));
    const unsigned char* old = b.GetBuffer();
    // One append that needs several growth steps: the block the old pointer reads
    // must survive it.
    std::vector<unsigned char> more = Bytes(100000, 2);
    // 16384 + 100000 bytes need three doublings, to 131072. Keeping just the block of the last
    // step would lose the one that old points to.
    ASSERT_EQ(QN_SUCCESS, b.AppendBuffer(more.data(), 100000, true));
    EXPECT_NE(old, b.GetBuffer());
    EXPECT_EQ(0, std::memcmp(old, first.data(), first.size()));
    b.Clear();  // frees the kept block
    EXPECT_EQ(nullptr, b.m_pSafeBuffer);
}

TEST(LinkedBuffer, CopiesAreStableUntilClear)
{
    CLinkedBuffer l;
    unsigned char x[3] = {7, 8, 9};
    EXPECT_EQ(nullptr, l.InsertBuffer(x, 0));
    EXPECT_EQ(nullptr, l.InsertBuffer(nullptr, 3));
    std::vector<std::pair<unsigned char*, std::vector<unsigned char>>> kept;
    // Sizes run from 13 to 2587 bytes, and each copy is checked after all the inserts, so an
    // insert that moved an earlier copy would show.
    for (unsigned i = 1; i < 200; ++i) {
        std::vector<unsigned char> v = Bytes(i * 13, i);
        unsigned char* p = l.InsertBuffer(v.data(), static_cast<unsigned>(v.size()));
        ASSERT_NE(nullptr, p);
        kept.emplace_back(p, v);
    }
    for (const auto& k : kept) {
        EXPECT_EQ(0, std::memcmp(k.first, k.second.data(), k.second.size()));
    }
    // Ends the life of the pointers in kept; the comparison has to come before it.
    l.Clear();
    EXPECT_TRUE(l.m_listBuffer.empty());
}

TEST(MemoryTemplate, FreesAndAllocates)
{
    int* a = nullptr;
    TRY_ALLOC_ARRAY(a, 8);
    ASSERT_NE(nullptr, a);
    DELETE_ARRAY(a);
    EXPECT_EQ(nullptr, a);
    // a is null here already, so the check below proves that a count of 0 allocates nothing,
    // unlike new int[0], which returns a non-null pointer.
    TRY_ALLOC_ARRAY(a, 0);
    EXPECT_EQ(nullptr, a);
    int* s = new int(3);
    DELETE_SINGLE(s);
    EXPECT_EQ(nullptr, s);
}

// Before a first join, reads answer 0, null or false and the position calls answer -1. The failing
// join comes last, so the other calls meet an untouched object.
TEST(LogicData, WithoutManager)
{
    CLogicData d;
    unsigned char* p = nullptr;
    int n = 0;
    int64_t a = 0;
    int64_t b = 0;
    uint16_t v = 0;
    EXPECT_EQ(0, d.Size());
    EXPECT_EQ(0, d.GetByte(0));
    EXPECT_EQ(nullptr, d.GetData(0, 0));
    EXPECT_FALSE(d.GetShortValue(0, v));
    EXPECT_EQ(-1, d.SetCurParseIndex(0));
    EXPECT_EQ(-1, d.ClearBuffer());
    EXPECT_EQ(-1, d.GetRemainData(&p, &n));
    EXPECT_EQ(-1, d.SetKeyPos(1, 1));
    EXPECT_EQ(-1, d.GetKeyPos(a, b));
    EXPECT_EQ(QN_ERROR_SYSTEM_OUT_OF_MEMORY, d.JoinData(nullptr, 4));
}

TEST(LogicData, KeepsTheTailAcrossPieces)
{
    std::vector<unsigned char> a = Bytes(10, 1);
    std::vector<unsigned char> b = Bytes(5, 2);
    CLogicData d;
    ASSERT_EQ(QN_SUCCESS, d.JoinData(a.data(), 10));
    // Consumes six bytes and keeps four. After the next join index 0 is a[6], index 4 is b[0], the
    // size is 4 + 5 = 9 and the deleted length is 6.
    ASSERT_EQ(QN_SUCCESS, d.SetCurParseIndex(6));
    unsigned char* rp = nullptr;
    int rn = 0;
    ASSERT_EQ(QN_SUCCESS, d.GetRemainData(&rp, &rn));
    ASSERT_EQ(4, rn);
    EXPECT_EQ(0, std::memcmp(rp, a.data() + 6, 4));
    ASSERT_EQ(QN_SUCCESS, d.JoinData(b.data(), 5));
    EXPECT_EQ(9, d.Size());
    EXPECT_EQ(a[6], d.GetByte(0));
    EXPECT_EQ(b[0], d.GetByte(4));
    EXPECT_EQ(6, d.GetDeletedLen());
    // Reads outside the view answer 0, which looks the same as a stored zero byte, so callers need
    // Size to tell them apart.
    EXPECT_EQ(0, d.GetByte(d.Size()));
    EXPECT_EQ(0, d.GetByte(-1));
    uint16_t v = 0;
    ASSERT_TRUE(d.GetShortValue(3, v));
    EXPECT_EQ((a[9] << 8) | b[0], v);
    // Positions go in relative to the view and come back relative to the whole stream: with 6
    // bytes deleted, 2 becomes 8 and 1 becomes 7.
    d.SetKeyPos(2, 1);
    int64_t s = 0;
    int64_t f = 0;
    d.GetKeyPos(s, f);
    EXPECT_EQ(8, s);
    EXPECT_EQ(7, f);

    // An index beyond the data saves nothing: the next join starts empty.
    ASSERT_EQ(QN_ERROR_PARAMETER, d.SetCurParseIndex(12));
    ASSERT_EQ(QN_ERROR_PARAMETER, d.SetCurParseIndex(-1));
    ASSERT_EQ(QN_SUCCESS, d.JoinData(b.data(), 5));
    EXPECT_EQ(5, d.Size());
    EXPECT_EQ(b[0], d.GetByte(0));

    ASSERT_EQ(QN_SUCCESS, d.ClearBuffer());
    EXPECT_EQ(0, d.Size());
    EXPECT_EQ(0, d.GetDeletedLen());
    // A cleared object answers with an error code here, where one that was never joined answers
    // -1.
    EXPECT_EQ(QN_ERROR_SYSTEM_OUT_OF_MEMORY, d.SetCurParseIndex(0));
}

// Lengths that no int32 logical index could address are refused, not wrapped.
TEST(LogicData, RefusesPiecesItCannotAddress)
{
    std::vector<unsigned char> a = Bytes(10, 1);
    CLogicData d;
    ASSERT_EQ(QN_SUCCESS, d.JoinData(a.data(), 10));
    ASSERT_EQ(QN_SUCCESS, d.SetCurParseIndex(0));
    // The view holds 10 bytes, so adding INT32_MAX passes the int32 range. The piece itself has
    // just 10 bytes, so the length has to be refused before reading; the old view stays usable.
    EXPECT_EQ(QN_ERROR_BUFFER_OVERFLOW, d.JoinData(a.data(), INT32_MAX));
    EXPECT_EQ(10, d.Size());
    EXPECT_EQ(a[9], d.GetByte(9));
    EXPECT_EQ(QN_ERROR_PARAMETER, d.JoinData(a.data(), -1));
    EXPECT_EQ(10, d.Size());
}

TEST(LogicData, StraddlingRunIsMadeContiguous)
{
    std::vector<unsigned char> a = Bytes(20, 1);
    std::vector<unsigned char> b = Bytes(30, 2);
    CLogicData d;
    ASSERT_EQ(QN_SUCCESS, d.JoinData(a.data(), 20));
    ASSERT_EQ(QN_SUCCESS, d.SetCurParseIndex(0));
    ASSERT_EQ(QN_SUCCESS, d.JoinData(b.data(), 30));
    // Logical bytes 15 to 19 come from a and 20 to 24 from b, so the run has to be copied
    // together. Logical indexes do not shift by this, as the checks of byte 20 and size 50 show.
    const unsigned char* p = d.GetData(15, 10);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, std::memcmp(p, a.data() + 15, 5));
    EXPECT_EQ(0, std::memcmp(p + 5, b.data(), 5));
    EXPECT_EQ(b[0], d.GetByte(20));
    EXPECT_EQ(50, d.Size());
    // A run in the piece alone points into the caller's bytes.
    EXPECT_EQ(b.data() + 10, d.GetData(30, 20));
    // 30 + 20 ends exactly at the size of 50; one byte more answers null rather than a shortened
    // run.
    EXPECT_EQ(nullptr, d.GetData(30, 21));
    EXPECT_EQ(nullptr, d.GetData(-1, 2));
}

// Pointers handed out during one parse stay readable until the next join, however
// often the fix buffer grows in between (ASan reports a freed block).
TEST(LogicData, PointersLiveUntilTheNextJoin)
{
    CLogicData d;
    std::vector<unsigned char> head = Bytes(100, 1);
    ASSERT_EQ(QN_SUCCESS, d.JoinData(head.data(), 100));
    ASSERT_EQ(QN_SUCCESS, d.SetCurParseIndex(0));
    std::vector<unsigned char> piece = Bytes(2000000, 2);
    ASSERT_EQ(QN_SUCCESS, d.JoinData(piece.data(), static_cast<int>(piece.size())));

    std::vector<unsigned char> logical(head);
    logical.insert(logical.end(), piece.begin(), piece.end());
    struct Taken {
        const unsigned char* p;
        int index;
        int length;
    };
    std::vector<Taken> taken;
    // Each run straddles and grows the fix buffer further.
    for (int end = 150; end < 2000000; end = end * 2 + 17) {
        // end runs 150, 317, 651 and so on, with index 50, 105, 217: each run begins before the
        // previous one ended. The loop takes 14 runs.
        const int index = end / 3;
        const unsigned char* p = d.GetData(index, end - index);
        ASSERT_NE(nullptr, p);
        taken.push_back({p, index, end - index});
    }
    ASSERT_GT(taken.size(), 10u);
    // Moving the parse position must not free anything; the pointers are compared after it and
    // before the join that ends their life.
    ASSERT_EQ(QN_SUCCESS, d.SetCurParseIndex(1000));
    for (const Taken& t : taken) {
        ASSERT_EQ(0, std::memcmp(t.p, logical.data() + t.index, static_cast<size_t>(t.length))) << t.index;
    }
    std::vector<unsigned char> next = Bytes(10, 3);
    ASSERT_EQ(QN_SUCCESS, d.JoinData(next.data(), 10));
    EXPECT_EQ(static_cast<int>(logical.size()) - 1000 + 10, d.Size());
    EXPECT_EQ(logical[1000], d.GetByte(0));
}

// Random joins, reads and tail positions against a plain model of the logical view.
TEST(LogicData, MatchesAModelUnderRandomUse)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        CLogicData d;
        std::vector<unsigned char> model;
        int64_t dropped = 0;
        std::vector<std::vector<unsigned char>> pieces;  // the caller's bytes stay alive
        for (int round = 0; round < 300; ++round) {
            const size_t len = rng() % 3 == 0 ? rng() % 5 : rng() % 3000;
            // piece is a reference into pieces and is valid for this round. Growing the outer
            // vector moves the inner ones, whose byte blocks stay where they are.
            pieces.push_back(Bytes(len, static_cast<unsigned>(round + seed * 1000)));
            std::vector<unsigned char>& piece = pieces.back();
            // data() of an empty vector may be null, so an empty piece gets a valid address with
            // length 0.
            static unsigned char empty = 0;
            ASSERT_EQ(QN_SUCCESS, d.JoinData(piece.empty() ? &empty : piece.data(), static_cast<int>(len)));
            model.insert(model.end(), piece.begin(), piece.end());
            const int size = static_cast<int>(model.size());
            ASSERT_EQ(size, d.Size());
            ASSERT_EQ(dropped, d.GetDeletedLen());
            ASSERT_LE(d.Size(), d.MaxSize());
            for (int k = 0; k < 6 && size > 0; ++k) {
                const int index = static_cast<int>(rng() % static_cast<unsigned>(size));
                const int n = static_cast<int>(rng() % static_cast<unsigned>(size - index + 1));
                const unsigned char* p = d.GetData(index, n);
                ASSERT_NE(nullptr, p);
                ASSERT_EQ(0, std::memcmp(p, model.data() + index, static_cast<size_t>(n)));
                ASSERT_EQ(model[static_cast<size_t>(index)], d.GetByte(index));
            }
            // Usually one tail position per parse, sometimes two (the last one counts),
            // sometimes none (everything is dropped without counting).
            const unsigned mode = rng() % 10;
            // dropped stays as it is: bytes lost without a position do not count as deleted.
            if (mode == 0) {
                model.clear();
                continue;
            }
            int pos = static_cast<int>(rng() % static_cast<unsigned>(size + 1));
            if (mode == 1) {
                ASSERT_EQ(QN_SUCCESS, d.SetCurParseIndex(static_cast<int>(rng() % static_cast<unsigned>(size + 1))));
            }
            if (mode == 2 && size > 0) {
                // Leaves a tail of 1 to 4 bytes; the second modulo keeps pos from going below 0 in
                // short views.
                pos = size - 1 - static_cast<int>(rng() % 4 % static_cast<unsigned>(size));
            }
            ASSERT_EQ(QN_SUCCESS, d.SetCurParseIndex(pos));
            unsigned char* rp = nullptr;
            int rn = -1;
            ASSERT_EQ(QN_SUCCESS, d.GetRemainData(&rp, &rn));
            ASSERT_EQ(size - pos, rn);
            if (rn > 0) {
                ASSERT_EQ(0, std::memcmp(rp, model.data() + pos, static_cast<size_t>(rn)));
            }
            model.erase(model.begin(), model.begin() + pos);
            dropped += pos;
        }
    }
}

// The interface defaults a reader inherits.
TEST(ReaderInterfaces, Defaults)
{
    // Implements ParseData and GetType alone, so the calls below reach the inherited defaults.
    // GetParam answers 1 and leaves the output untouched.
    struct Reader : IStreamAnalzyer {
        int ParseData(CLogicData*, IFrameCallBack*) override { return 0; }
        int GetType() override { return 7; }
    } r;
    long value = 42;
    EXPECT_EQ(1, r.GetParam("x", value));
    EXPECT_EQ(42, value);
    EXPECT_EQ(1, r.SetParam("x", 1));
    EXPECT_EQ(0, r.Init());
    EXPECT_EQ(0, r.FlushBuffer(nullptr, nullptr));
    EXPECT_EQ(0, r.SetExtInfo(1, nullptr, 0));
    long t = 0;
    EXPECT_FALSE(r.ParseFrameTime(nullptr, t));
    EXPECT_FALSE(r.ParseKeyFrame(nullptr, true));
    VIDEO_KEY_FRAME_INFO info;
    EXPECT_FALSE(r.GetVideoKeyFrameInfo(info));
    EXPECT_EQ(0, r.GetNeedReadDataLen());
}
