// The frame arena: frames handed out stay readable and unchanged until Release, however
// much is gathered behind them, and the frame being gathered survives Release and Drop of
// the others.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
