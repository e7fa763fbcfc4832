// The frame arena: frames handed out stay readable and unchanged until Release, however
// much is gathered behind them, and the frame being gathered survives Release and Drop of
// the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Memory/FrameArena.h"
#include "Quarn/Quarn.h"

using Kavro::Quarn::CFrameArena;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(FrameArena, FramesHandedOutOutliveGrowthUntilRelease)
{
    CFrameArena arena(64);
    struct Out {
        const uint8_t* at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Out> out;
    // Frames of growing size, each appended in pieces: the block is outgrown several times
    // while earlier frames live in it.
    for (int f = 0; f < 12; ++f) {
        const std::vector<uint8_t> frame = Pattern(40u << (f % 6), static_cast<uint8_t>(f));
        for (size_t at = 0; at < frame.size(); at += 13) {
            const int n = static_cast<int>(std::min<size_t>(13, frame.size() - at));
            ASSERT_EQ(arena.Append(frame.data() + at, n), QN_SUCCESS);
        }
        ASSERT_EQ(arena.Len(), static_cast<int>(frame.size()));
        out.push_back({arena.Data(), frame});
        arena.Keep();
        EXPECT_EQ(arena.Len(), 0);
    }
    for (const Out& o : out) EXPECT_EQ(std::vector<uint8_t>(o.at, o.at + o.bytes.size()), o.bytes);

    // A frame half gathered survives the release and goes on where it stood.
    const std::vector<uint8_t> next = Pattern(300, 99);
    ASSERT_EQ(arena.Append(next.data(), 100), QN_SUCCESS);
    arena.Release();
    ASSERT_EQ(arena.Append(next.data() + 100, 200), QN_SUCCESS);
    ASSERT_EQ(arena.Len(), 300);
    EXPECT_EQ(std::vector<uint8_t>(arena.Data(), arena.Data() + 300), next);
}

TEST(FrameArena, DropForgetsOnlyTheFrameBeingGathered)
{
    CFrameArena arena(16);
    const std::vector<uint8_t> first = Pattern(50, 1);
    ASSERT_EQ(arena.Append(first.data(), 50), QN_SUCCESS);
    const uint8_t* kept = arena.Data();
    arena.Keep();
    const std::vector<uint8_t> junk = Pattern(30, 2);
    ASSERT_EQ(arena.Append(junk.data(), 30), QN_SUCCESS);
    arena.Drop();
    EXPECT_EQ(arena.Len(), 0);
    const std::vector<uint8_t> second = Pattern(20, 3);
    ASSERT_EQ(arena.Append(second.data(), 20), QN_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + 50), first);
    EXPECT_EQ(std::vector<uint8_t>(arena.Data(), arena.Data() + 20), second);
    EXPECT_EQ(arena.Append(nullptr, 4), QN_ERROR_PARAMETER);
    EXPECT_EQ(arena.Append(second.data(), 0), QN_SUCCESS);
    EXPECT_EQ(arena.Len(), 20);
}

// A frame that runs into the end of the block goes on at its released front, and the
// frames gathered there stop short of the ones handed out since the Release.
TEST(FrameArena, FrameMovedToTheFrontStopsShortOfFramesHandedOut)
{
    CFrameArena arena(1000);
    struct Out {
        const uint8_t* at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Out> out;
    auto gather = [&](size_t size, uint8_t seed, bool keep) {
        const std::vector<uint8_t> f = Pattern(size, seed);
        for (size_t at = arena.Len(); at < size; at += 10)
            ASSERT_EQ(arena.Append(f.data() + at, static_cast<int>(std::min<size_t>(10, size - at))), QN_SUCCESS);
        if (keep) {
            out.push_back({arena.Data(), f});
            arena.Keep();
        }
    };
    for (int k = 0; k < 60; ++k) gather(10, static_cast<uint8_t>(k), true);
    gather(50, 200, false);  // half gathered at the Release
    arena.Release();
    out.clear();
    gather(100, 200, true);
    gather(350, 201, true);  // meets the end of the block
    for (int k = 0; k < 30; ++k) gather(10, static_cast<uint8_t>(100 + k), true);
    for (const Out& o : out) EXPECT_EQ(std::vector<uint8_t>(o.at, o.at + o.bytes.size()), o.bytes);
}

// Parses of a stream: frames of varying size arrive in small pieces, a parse hands out
// several and ends inside the next, and Release comes at the start of each parse. Every
// frame handed out must read the same until that Release, including after the block is
// reused from its front or outgrown; the frame left half gathered at a Release goes on
// whole; and the block settles at a size set by what one parse holds.
TEST(FrameArena, RingReuseKeepsEveryFrameOfAParseUntilRelease)
{
    std::mt19937 rng(23);
    CFrameArena arena(4096);
    struct Out {
        const uint8_t* at;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> gathering;
    uint8_t seed = 0;
    size_t largestParse = 0, largestFrame = 0;
    for (int parse = 0; parse < 1500; ++parse) {
        arena.Release();
        std::vector<Out> out;
        size_t held = gathering.size();
        const size_t budget = 20000 + rng() % 40000;  // bytes this parse takes in
        for (size_t taken = 0; taken < budget;) {
            if (gathering.empty()) {
                // A frame of the usual size, now and then a larger one.
                const size_t size = rng() % 10 == 0 ? 30000 + rng() % 30000 : 2000 + rng() % 12000;
                gathering = Pattern(size, ++seed);
            }
            const size_t have = static_cast<size_t>(arena.Len());
            const size_t n = std::min<size_t>(1 + rng() % 184, gathering.size() - have);
            ASSERT_EQ(arena.Append(gathering.data() + have, static_cast<int>(n)), QN_SUCCESS);
            taken += n;
            held += n;
            if (static_cast<size_t>(arena.Len()) == gathering.size()) {
                ASSERT_EQ(std::vector<uint8_t>(arena.Data(), arena.Data() + arena.Len()), gathering);
                if (rng() % 16 == 0) {
                    arena.Drop();  // a frame that does not go out
                } else {
                    out.push_back({arena.Data(), gathering});
                    arena.Keep();
                }
                largestFrame = std::max(largestFrame, gathering.size());
                gathering.clear();
            }
        }
        for (const Out& o : out)
            ASSERT_EQ(std::vector<uint8_t>(o.at, o.at + o.bytes.size()), o.bytes) << "parse " << parse;
        largestParse = std::max(largestParse, held);
    }
    EXPECT_LE(static_cast<size_t>(arena.Capacity()), 4 * (largestParse + largestFrame));
}

}  // namespace
