// The converter's output sink: joined and rewritten positioned writes land where a plain
// write at each position would put them; a stream refuses what it can no longer change.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

#include "Sink.h"
#include "TestUtil.h"

using vxconvert::Sink;

namespace {

struct Write {
    std::vector<unsigned char> data;
    int64_t offset;
    int64_t origin;
};

// Writes as the library's writers make them: mostly appended pieces of every size, with
// now and then a header rewritten at the start, a patch a little way back, or a jump
// past the end.
std::vector<Write> Writes(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Write> writes;
    int64_t end = 0;
    for (int i = 0; i < 150; ++i) {
        Write w;
        const int kind = static_cast<int>(rng() % 20);
        const size_t size = kind == 0 ? (1 << 20) - 4096 + rng() % 8192 : 1 + rng() % (rng() % 2 ? 16 : 5000);
        // A counting pattern from a random start: every byte tells where it came from.
        w.data.resize(size);
        unsigned char next = static_cast<unsigned char>(rng());
        for (auto& b : w.data) {
            b = next++;
        }
        if (kind == 1) {
            w.offset = 0;  // header at the start
            w.origin = 0;
        } else if ((kind == 2 || kind == 4) && end > 0) {
            // Back from the end, a little (a size field) or a long way (a table).
            const int64_t reach = std::min<int64_t>(end, kind == 2 ? 64 : 100000);
            w.offset = -static_cast<int64_t>(rng() % reach) - 1;
            w.origin = 2;
        } else if (kind == 3 || kind == 5) {
            w.offset = static_cast<int64_t>(rng() % 3000);  // a gap after the current position
            w.origin = 1;
        } else {
            w.offset = end;
            w.origin = 0;
        }
        writes.push_back(w);
        // Only plain appends and jumps move the end the generator tracks exactly enough.
        const int64_t at = w.origin == 0 ? w.offset : -1;
        if (at >= 0 && at + static_cast<int64_t>(size) > end) {
            end = at + static_cast<int64_t>(size);
        }
    }
    return writes;
}

// What each write does when done one at a time, straight to a file.
std::vector<uint8_t> Reference(const std::vector<Write>& writes)
{
    const std::string path = testutil::TempPath(".ref");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int64_t pos = 0;
    int64_t end = 0;
    for (const Write& w : writes) {
        const int64_t at = (w.origin == 0 ? 0 : w.origin == 1 ? pos : end) + w.offset;
        EXPECT_EQ(::pwrite(fd, w.data.data(), w.data.size(), at), static_cast<ssize_t>(w.data.size()));
        pos = at + static_cast<int64_t>(w.data.size());
        end = std::max(end, pos);
    }
    ::close(fd);
    return testutil::ReadFile(path);
}

}  // namespace

TEST(VxConvertSink, JoinedWritesGiveTheBytesOfSingleWrites)
{
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        const std::vector<Write> writes = Writes(seed);
        const std::string path = testutil::TempPath(".out");
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        Sink file(fd, Sink::kFile);
        std::vector<unsigned char> memory;
        {
            const std::string memPath = testutil::TempPath(".mem");
            const int memFd = ::open(memPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            Sink held(memFd, Sink::kMemory);
            for (const Write& w : writes) {
                file.WriteAt(w.data.data(), static_cast<int>(w.data.size()), w.offset, w.origin);
                held.WriteAt(w.data.data(), static_cast<int>(w.data.size()), w.offset, w.origin);
            }
            EXPECT_TRUE(held.Finish());
            ::close(memFd);
            const auto bytes = testutil::ReadFile(memPath);
            memory.assign(bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(file.Finish());
        // The blocks reserved ahead of the writes are given back: the file holds no more
        // than its own bytes.
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, static_cast<int64_t>(st.st_size) + (1 << 20));
        ::close(fd);
        const std::vector<uint8_t> expected = Reference(writes);
        EXPECT_EQ(file.Size(), static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(testutil::ReadFile(path) == expected);
        EXPECT_TRUE(std::vector<uint8_t>(memory.begin(), memory.end()) == expected);
    }
}

TEST(VxConvertSink, AStreamTakesRewritesOnlyWhileTheBytesAreHeld)
{
    // A file taken as a stream: written in order, never positioned.
    const std::string path = testutil::TempPath(".stream");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Sink stream(fd, Sink::kStream);
    const std::vector<unsigned char> piece(1000, 'a');
    const std::vector<unsigned char> big(2 << 20, 'b');
    stream.WriteAt(piece.data(), 1000, 0, 0);
    stream.WriteAt(piece.data(), 10, 0, 0);  // still held: patched in place
    EXPECT_FALSE(stream.Failed());
    stream.WriteAt(big.data(), static_cast<int>(big.size()), 0, 2);  // too big to hold: out it goes
    EXPECT_FALSE(stream.Failed());
    stream.WriteAt(piece.data(), 10, 0, 0);  // those bytes have left
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(stream.Error(), -1);
    EXPECT_FALSE(stream.Finish());
    ::close(fd);
    std::vector<uint8_t> expected(10, 'a');
    expected.resize(1000, 'a');
    expected.resize(1000 + big.size(), 'b');
    EXPECT_TRUE(testutil::ReadFile(path) == expected);
}
