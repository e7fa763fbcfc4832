// Damaged heads and extension entries: the reader must stay inside the bytes it was given,
// always advance, and hand out only lengths that fit. Run under ASan/UBSan.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "KavReaderHarness.h"

using namespace kavtest;
using namespace kavfix;

namespace {

// One built frame, with the length of the front part that the test may damage. The bytes behind
// that part are left alone.
struct Piece {
    Bytes bytes;
    size_t headAndExt;  // bytes of head and extension area at the front
};

// A repeatable pattern modulo 256: seed 1 gives 31, 44, 57 and so on. Different seeds keep the
// payloads apart.
Bytes Payload(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed * 31 + i * 13);
    return b;
}

// Builds one frame for each mix of type, sub-type and extension entries, so that random edits
// reach many entry parsers in a single stream.
std::vector<Piece> Fixture()
{
    const uint8_t id[16] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8_t iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<Frame> frames;
    auto add = [&](uint8_t type, uint8_t sub, Bytes ext, Bytes payload) {
        Frame f;
        f.type = type;
        f.subType = sub;
        // Counted before the push, so the frames are numbered from 0 without gaps.
        f.seq = static_cast<uint32_t>(frames.size());
        f.ext = std::move(ext);
        f.payload = std::move(payload);
        frames.push_back(f);
    };
    // Kept in a variable because one extension entry is computed from the same bytes that the
    // frame carries.
    const Bytes p = Payload(96, 1);
    add(kVideoI, 0, Concat({E82(2, 640, 480), E81(25, 8, 25), E88For(p, 2), E99(1, 2, 640, 480)}), p);
    add(kVideoP, 0, Concat({E81(25, 8, 12), EB2(1), EB3(5, 1, 2), EB4(1, 2)}), Payload(64, 2));
    add(kVideoI, 1, Concat({E95(0, 0, 64), E9C(4, Bytes{1, 2, 3, 4}, 0, 0), EB0(4, Bytes{9, 9})}), Payload(64, 3));
    add(kVideoP, 1, Concat({EB5(1, 0, 48, id, 0x1234, iv), EB1(Bytes{1, 2, 3})}), Payload(48, 4));
    add(kAudio, 0, Concat({E83(1, 14, 0), E8C(1, 26, 8, 3)}), Payload(40, 5));
    add(kData, 6, {}, Watermark("TEXT", Payload(20, 6)));
    add(kData, 18, E84(18, 30), Overlay(4, 1, 2, 3, Payload(26, 7)));
    add(kData, 17, E85(1, 2, 3), Osd(20, 1, 2, 3, 4, 5, Payload(10, 8)));
    add(kData, 22, {}, KeyDataV3(Concat({Bytes{1}, Bytes(id, id + 16), Payload(32, 9)})));
    add(kData, 22, {}, KeyDataV4(Bytes{'i', 'd'}, 0, 0, id, iv, Payload(32, 10), true));
    add(kVideoI, 2, Concat({E94(2, 1), E96(2, 1), E9A(1, 2, 3, 4), E9B(1, 2, 3, 4), EA0(5), EA1(0x80)}), Payload(30, 11));
    add(kVideoB, 0, Concat({E89(0), E8A(1, 12, 25, 1), E8B(1), E91(1, 2, 3), E92(1, 2), E93(1, 2, 3, 4)}), Payload(33, 12));
    add(kData55, 0, Concat({EB6(1, 0, 8, iv, 1), EB8(1), EB9(1)}), Payload(16, 13));
    add(kJpeg, 0, Concat({E81(1, 5, 1), E80(1, 2, 2)}), Payload(50, 14));
    std::vector<Piece> out;
    for (const Frame& f : frames)
        out.push_back({Build(f), 24 + f.ext.size()});
    return out;
}

// Returns a new reader on each call, so no run inherits buffered bytes or state from an earlier
// one. The keys are set before any data is fed.
std::unique_ptr<CKVAVStream> KeyedReader()
{
    std::unique_ptr<CKVAVStream> r(new CKVAVStream());
    uint8_t aes[16] = {1, 2, 3};
    r->SetExtInfo(1, aes, 16);
    uint8_t pass[4] = {'p', 'a', 's', 's'};
    r->SetExtInfo(8, pass, 4);
    return r;
}

// The signs are tested before the casts, as a negative length would become a huge size_t. A failed
// ASSERT leaves only this function, so callers must look at HasFatalFailure themselves.
void CheckRecords(const std::vector<Got>& got, size_t inputSize)
{
    for (const Got& g : got) {
        const int streamLen = g.f.streamLen, frameLen = g.f.frameLen;
        ASSERT_GE(streamLen, 0);
        ASSERT_GE(frameLen, 0);
        ASSERT_LE(static_cast<size_t>(frameLen), inputSize);
        ASSERT_LE(static_cast<size_t>(streamLen), inputSize);
    }
}

}  // namespace

TEST(KavMutation, DamagedHeadsAndEntriesStayInBounds)
{
    const std::vector<Piece> pieces = Fixture();
    Bytes clean;
    std::vector<std::pair<size_t, size_t>> mutable_ranges;  // [start, end) of head + extension bytes
    for (const Piece& p : pieces) {
        mutable_ranges.push_back({clean.size(), clean.size() + p.headAndExt});
        Append(clean, p.bytes);
    }
    // The clean fixture parses without errors other than those it carries on purpose.
    std::vector<Got> base = FeedAllWays(KeyedReader, clean);
    // At least one record per piece, so the damage below starts from a stream the reader really
    // reads.
    ASSERT_GE(base.size(), pieces.size());

    std::mt19937 rng(12345);
    const auto t0 = std::chrono::steady_clock::now();
    for (int iter = 0; iter < 3000; ++iter) {
        // Each round starts from the clean stream, so edits do not pile up, and the fixed seed
        // repeats the same damage on every run.
        Bytes s = clean;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const auto& r = mutable_ranges[rng() % mutable_ranges.size()];
            const size_t at = r.first + rng() % (r.second - r.first);
            // A random byte, a single flipped bit, or the extremes 0xFF and 0, which push length
            // and count fields to their limits.
            switch (rng() % 4) {
            case 0: s[at] = static_cast<uint8_t>(rng()); break;
            case 1: s[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: s[at] = 0xFF; break;
            default: s[at] = 0; break;
            }
        }
        // Keep the head sum right half of the time, so that damaged entries are read.
        if (rng() % 2 == 0) {
            for (const auto& r : mutable_ranges) {
                uint8_t sum = 0;
                for (int i = 0; i < 23; ++i)
                    sum = static_cast<uint8_t>(sum + s[r.first + i]);
                // Byte 23 holds the sum of bytes 0 to 22 modulo 256. Rewriting it also undoes an
                // edit that hit the sum itself.
                s[r.first + 23] = sum;
            }
        }
        auto r1 = KeyedReader();
        std::vector<Got> whole = Feed(*r1, s, testutil::PiecesWhole(s.size()));
        CheckRecords(whole, s.size());
        auto r2 = KeyedReader();
        // The round number seeds the cuts, so a failing round can be repeated with the same
        // pieces.
        std::vector<Got> split = Feed(*r2, s, testutil::PiecesRandom(s.size(), static_cast<unsigned>(iter), 200));
        CheckRecords(split, s.size());
        if (HasFatalFailure())
            return;
    }
    // Random bytes with frame marks sprinkled in.
    for (int iter = 0; iter < 1000; ++iter) {
        Bytes s(1500);
        for (auto& b : s)
            b = static_cast<uint8_t>(rng());
        for (int k = 0; k < 12; ++k) {
            // The start is at most 1469, so the 24 head bytes written from there end within the
            // 1500. Marks may overlap, and a later one then overwrites part of an earlier one.
            const size_t at = rng() % (s.size() - 30);
            const bool head = rng() % 3 != 0;
            std::memcpy(&s[at], head ? "KVAV" : "kvav", 4);
            // About half of the upper-case marks get a plausible head: bytes 12 to 15 hold a small
            // little-endian value from 30 to 93, and byte 22 a value from 0 to 39. The sum comes
            // last because it covers these bytes.
            if (head && rng() % 2 == 0) {
                s[at + 4] = 0xFD;
                s[at + 12] = static_cast<uint8_t>(rng() % 64 + 30);
                s[at + 13] = s[at + 14] = s[at + 15] = 0;
                s[at + 22] = static_cast<uint8_t>(rng() % 40);
                uint8_t sum = 0;
                for (int i = 0; i < 23; ++i)
                    sum = static_cast<uint8_t>(sum + s[at + i]);
                s[at + 23] = sum;
            }
        }
        auto r = KeyedReader();
        std::vector<Got> got = Feed(*r, s, testutil::PiecesRandom(s.size(), static_cast<unsigned>(iter), 300));
        CheckRecords(got, s.size());
        if (HasFatalFailure())
            return;
    }
    // Covers both loops, but not the clean parse before them. The limit catches a reader that
    // still finishes but crawls over damaged input.
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 120.0);
}
