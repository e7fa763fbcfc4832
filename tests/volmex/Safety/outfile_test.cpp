// The converters' own output file: positioned pieces, held in large writes inside an
// input call (copied, or in place for bytes kept until the call ends), give the same file
// as writing each at once, and a lost held write is reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "FsFixtures.h"
#include "Policy/ConvSink.h"
#include "TestUtil.h"

using Kavro::Volmex::CVXOutFile;

namespace {

struct Piece {
    int64_t offset;
    int origin;
    std::vector<uint8_t> bytes;
};

// What a plain positioned file holds after the pieces.
std::vector<uint8_t> Expected(const std::vector<Piece>& pieces) {
    std::vector<uint8_t> file;
    int64_t pos = 0;
    for (const Piece& p : pieces) {
        const int64_t at = (p.origin == 0 ? 0 : p.origin == 1 ? pos : static_cast<int64_t>(file.size())) + p.offset;
        if (!p.bytes.empty() && static_cast<size_t>(at) + p.bytes.size() > file.size())
            file.resize(static_cast<size_t>(at) + p.bytes.size(), 0);
        std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + at);
        pos = at + static_cast<int64_t>(p.bytes.size());
    }
    return file;
}

// A writer's pattern: a run of appended frames, a head rewritten, a tail after a jump,
// pieces bigger than the block.
std::vector<Piece> WriterPieces() {
    std::mt19937 rng(3);
    std::vector<Piece> pieces;
    auto bytes = [&](size_t n) {
        std::vector<uint8_t> b(n);
        for (auto& v : b) v = static_cast<uint8_t>(rng());
        return b;
    };
    pieces.push_back({0, 0, bytes(40)});
    for (int i = 0; i < 300; ++i) pieces.push_back({0, 1, bytes(rng() % 9000)});
    pieces.push_back({8, 0, bytes(8)});              // a size in the head
    pieces.push_back({0, 2, bytes(100)});            // back at the end
    pieces.push_back({0, 1, bytes(CVXOutFile::kBlock + 5)});
    pieces.push_back({4096, 2, bytes(30)});          // past the end: a gap of zeros
    pieces.push_back({-10, 1, bytes(4)});            // inside the last piece
    pieces.push_back({0, 1, {}});
    pieces.push_back({1000, 0, bytes(3 * 4096)});
    // More pieces than one gathered write takes.
    pieces.push_back({0, 2, bytes(10)});
    for (size_t i = 0; i < CVXOutFile::kPieces + 500; ++i)
        pieces.push_back({0, 1, bytes(i % 3 == 0 ? 4 : CVXOutFile::kByReference + i % 700)});
    return pieces;
}

// Writes the pieces: with kept, every other piece from its own bytes, named as kept until
// the scope ends; the rest from one scratch buffer that is scribbled over after each
// write, as a writer reuses its buffer.
void WritePieces(CVXOutFile& f, const std::vector<Piece>& pieces, bool kept) {
    std::vector<uint8_t> scratch;
    const uint8_t none = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const int n = static_cast<int>(p.bytes.size());
        if (kept && i % 2 == 1 && n > 0) {
            CVXOutFile::KeptUntilRelease(p.bytes.data(), n, false);
            ASSERT_TRUE(f.WriteAt(p.offset, p.origin, p.bytes.data(), n));
            continue;
        }
        scratch.assign(p.bytes.begin(), p.bytes.end());
        ASSERT_TRUE(f.WriteAt(p.offset, p.origin, n > 0 ? scratch.data() : &none, n));
        std::fill(scratch.begin(), scratch.end(), 0xEE);
    }
}

TEST(OwnFile, HeldWritesGiveTheSameFile) {
    const std::vector<Piece> pieces = WriterPieces();
    const std::vector<uint8_t> want = Expected(pieces);
    for (bool kept : {false, true}) {
        for (int scopes : {0, 1, 2}) {
            const std::string path = testutil::TempPath(".own");
            CVXOutFile f;
            ASSERT_TRUE(f.OpenFile(path.c_str()));
            {
                CVXOutFile::CHold outer;
                CVXOutFile::CHold* inner = scopes == 2 ? new CVXOutFile::CHold : nullptr;
                if (scopes == 0) outer.Release();
                WritePieces(f, pieces, kept);
                if (inner != nullptr) {
                    EXPECT_TRUE(inner->Release());
                    delete inner;
                }
                EXPECT_TRUE(outer.Release());
            }
            // All out at the scope's end.
            EXPECT_EQ(testutil::ReadFile(path), want) << scopes << " scopes, kept " << kept;
            EXPECT_TRUE(f.CloseFile());
            EXPECT_EQ(testutil::ReadFile(path), want) << scopes << " scopes, kept " << kept;
            unlink(path.c_str());
        }
    }
}

TEST(OwnFile, BytesAreKeptOnlyUntilTheirScopeEnds) {
    const std::string path = testutil::TempPath(".own");
    CVXOutFile f;
    ASSERT_TRUE(f.OpenFile(path.c_str()));
    std::vector<uint8_t> frame(4000, 0x11);
    {
        CVXOutFile::CHold hold;
        CVXOutFile::KeptUntilRelease(frame.data(), static_cast<int64_t>(frame.size()), true);
        ASSERT_TRUE(f.WriteAt(0, 0, frame.data(), static_cast<int>(frame.size())));
        EXPECT_TRUE(hold.Release());
    }
    // The next input call reuses the bytes once written: they were not named again, so
    // they are copied.
    std::fill(frame.begin(), frame.end(), 0x22);
    {
        CVXOutFile::CHold hold;
        ASSERT_TRUE(f.WriteAt(0, 1, frame.data(), static_cast<int>(frame.size())));
        std::fill(frame.begin(), frame.end(), 0x33);
        EXPECT_TRUE(hold.Release());
    }
    // Bytes named inside an inner scope (another conversion's input call made from a
    // callback) may be dropped before the outer scope ends: they are copied too.
    std::fill(frame.begin(), frame.end(), 0x44);
    {
        CVXOutFile::CHold outer;
        {
            CVXOutFile::CHold inner;
            CVXOutFile::KeptUntilRelease(frame.data(), static_cast<int64_t>(frame.size()), true);
            ASSERT_TRUE(f.WriteAt(0, 1, frame.data(), static_cast<int>(frame.size())));
            EXPECT_TRUE(inner.Release());
        }
        std::fill(frame.begin(), frame.end(), 0x55);
        EXPECT_TRUE(outer.Release());
    }
    EXPECT_TRUE(f.CloseFile());
    std::vector<uint8_t> want(4000, 0x11);
    want.insert(want.end(), 4000, 0x22);
    want.insert(want.end(), 4000, 0x44);
    EXPECT_EQ(testutil::ReadFile(path), want);
    unlink(path.c_str());
}

TEST(OwnFile, ALostHeldWriteFailsTheScopeAndLaterWrites) {
    fsfix::SmallTmpfs fs(16384);
    SKIP_WITHOUT_TMPFS(fs);
    const std::string path = fs.dir() + "/out";
    CVXOutFile f;
    ASSERT_TRUE(f.OpenFile(path.c_str()));
    const std::vector<uint8_t> piece(6000, 0x47);
    {
        CVXOutFile::CHold hold;
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(f.WriteAt(0, 1, piece.data(), static_cast<int>(piece.size())));
        EXPECT_FALSE(hold.Release());
    }
    EXPECT_FALSE(f.WriteAt(0, 1, piece.data(), static_cast<int>(piece.size())));
    EXPECT_FALSE(f.CloseFile());
}

}  // namespace
