// Decode times of reordered RTP video from its presentation times alone: the depth the
// parameter sets declare, a depth seen in the stamps, a stream declared in order, and
// stamps that start a new line.
#include <gtest/gtest.h>

#include <vector>

#include "StreamAnalzyer/RTPStream/RTPDecodeTime.h"

namespace {

using Kavro::Quarn::CRTPDecodeTime;

const int64_t kFrame = 3000;  // 30 fps on the 90 kHz clock

int32_t FrameMs(int64_t k) { return static_cast<int32_t>(k * kFrame / 90); }

// libx264's default order: a P frame, then the referenced B frame, then the two others.
const std::vector<int64_t> kPyramid = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11};

struct Placed {
    bool has;
    int32_t ms;
};

std::vector<Placed> PlaceAll(int depth, const std::vector<int64_t>& frames)
{
    CRTPDecodeTime line;
    std::vector<Placed> out;
    for (int64_t k : frames) {
        line.SetDepth(depth);
        Placed p{false, -1};
        p.has = line.Place(k * kFrame, p.ms);
        out.push_back(p);
    }
    return out;
}

TEST(RtpDecodeTime, DeclaredDepthGivesThePresentationOrderTwoFramesEarly)
{
    const auto placed = PlaceAll(2, kPyramid);
    // The first two crowd in after the first frame; then frame i decodes at the i-th
    // presentation time, two frames early.
    const std::vector<int32_t> expected = {0, 1, 2, FrameMs(1), FrameMs(2), FrameMs(3), FrameMs(4),
                                           FrameMs(5), FrameMs(6), FrameMs(7), FrameMs(8), FrameMs(9), FrameMs(10)};
    ASSERT_EQ(placed.size(), expected.size());
    for (size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(placed[i].has);
        EXPECT_EQ(placed[i].ms, expected[i]);
        EXPECT_LE(placed[i].ms, FrameMs(kPyramid[i]));
    }
}

TEST(RtpDecodeTime, UndeclaredDepthIsTakenFromTheStamps)
{
    const auto placed = PlaceAll(-1, kPyramid);
    // In order so far: no decode times. From the first frame presented early on, decode
    // times that advance; a GOP later they are those of the declared depth.
    EXPECT_FALSE(placed[0].has);
    EXPECT_FALSE(placed[1].has);
    for (size_t i = 2; i < placed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(placed[i].has);
        if (i > 2) EXPECT_GT(placed[i].ms, placed[i - 1].ms);
    }
    const auto declared = PlaceAll(2, kPyramid);
    for (size_t i = 6; i < placed.size(); ++i) EXPECT_EQ(placed[i].ms, declared[i].ms) << i;
}

TEST(RtpDecodeTime, StreamDeclaredInOrderCarriesNone)
{
    for (const Placed& p : PlaceAll(0, kPyramid)) EXPECT_FALSE(p.has);
    for (const Placed& p : PlaceAll(-1, {0, 1, 2, 3, 4, 5, 6})) EXPECT_FALSE(p.has);
}

TEST(RtpDecodeTime, StampsBeforeEveryKeptTimeStartANewLine)
{
    std::vector<int64_t> frames;
    for (int64_t k = 0; k < 40; k += 2) {
        frames.push_back(k + 1);
        frames.push_back(k);
    }
    frames.push_back(0);  // before the last 17 times: a new line, not 17 frames of reordering
    frames.push_back(2);
    frames.push_back(1);
    const auto placed = PlaceAll(1, frames);
    const size_t reset = frames.size() - 3;
    EXPECT_EQ(placed[reset - 1].ms, FrameMs(38));
    EXPECT_EQ(placed[reset].ms, 0);
    EXPECT_EQ(placed[reset + 1].ms, 1);
    EXPECT_EQ(placed[reset + 2].ms, FrameMs(1));
}

}  // namespace
