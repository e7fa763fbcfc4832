// The converters' own output file: positioned pieces, held in large writes inside an
// input call, give the same file as writing each at once, and a lost held write is
// reported.
#include <gtest/gtest.h>

#include <unistd.h>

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
    return pieces;
}

TEST(OwnFile, HeldWritesGiveTheSameFile) {
    const std::vector<Piece> pieces = WriterPieces();
    const std::vector<uint8_t> want = Expected(pieces);
    for (int scopes : {0, 1, 2}) {
        const std::string path = testutil::TempPath(".own");
        CVXOutFile f;
        ASSERT_TRUE(f.OpenFile(path.c_str()));
        {
            CVXOutFile::CHold outer;
            CVXOutFile::CHold* inner = scopes == 2 ? new CVXOutFile::CHold : nullptr;
            if (scopes == 0) outer.Release();
            const uint8_t none = 0;
            for (const Piece& p : pieces) {
                const uint8_t* data = p.bytes.empty() ? &none : p.bytes.data();
                ASSERT_TRUE(f.WriteAt(p.offset, p.origin, data, static_cast<int>(p.bytes.size())));
            }
            if (inner != nullptr) {
                EXPECT_TRUE(inner->Release());
                delete inner;
            }
            EXPECT_TRUE(outer.Release());
        }
        EXPECT_EQ(testutil::ReadFile(path), want) << scopes << " scopes";  // all out at the scope's end
        EXPECT_TRUE(f.CloseFile());
        EXPECT_EQ(testutil::ReadFile(path), want) << scopes << " scopes";
        unlink(path.c_str());
    }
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
