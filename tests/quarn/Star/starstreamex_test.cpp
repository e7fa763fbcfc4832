// Edge cases of the Star Ex reader: a frame waits for the next mark, SEI is dropped,
// marks with other subtypes are no frame starts, frames the parser does not take as
// whole are not handed on but still end the frame before them, and the repacking's
// lengths stay inside the frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "Memory/DynamicBuffer.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/Company/Star/StarStreamEx.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

namespace {

using Kavro::Quarn::IStreamAnalzyer;
using vendorfix::Bytes;

IStreamAnalzyer* MakeStarEx()
{
    Kavro::Quarn::CParserCreator creator;
    return creator.CreateStreamAnalyzer(QN_STREAM_TYPE_STAR_EX);
}

std::vector<crfix::Got> Feed(const Bytes& in, bool flush = false)
{
    std::unique_ptr<IStreamAnalzyer> r(MakeStarEx());
    crfix::FeedOptions o;
    o.flush = flush;
    return crfix::Feed(*r, in, testutil::PiecesWhole(in.size()), o).got;
}

Bytes Frame(const std::vector<Bytes>& bodies, uint8_t subType = 1)
{
    Bytes f = vendorfix::Head(8).Id(0, 0xFFFFFFFFu).Le(4, subType, 4).b;
    vendorfix::Append(f, vendorfix::StarExPayload(bodies));
    return f;
}

std::vector<Bytes> Bodies(size_t i) { return vendorfix::NalBodies(vendorfix::Units(vendorfix::kH264)[i].data); }

TEST(StarExEdges, Cases)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 12u);
    const std::vector<Bytes> key = Bodies(0), p1 = Bodies(1), p2 = Bodies(2);
    bool sei = false;
    for (const Bytes& b : key) sei = sei || vendorfix::NalType(b) == 6;
    ASSERT_TRUE(sei) << "libx264's first unit carries its SEI";

    // A single mark: nothing until the next one; the flush gives it.
    EXPECT_TRUE(Feed(Frame(key)).empty());
    const std::vector<crfix::Got> one = Feed(Frame(key), true);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].payload, vendorfix::AnnexB4(key, true));  // SEI dropped, the rest kept
    EXPECT_EQ(one[0].frame, one[0].payload);

    // FF FF FF FF 02 starts no frame: its units belong to the frame before.
    Bytes two = Frame(key);
    vendorfix::Append(two, Frame(p1, 2));
    vendorfix::Append(two, Frame(p2, 3));
    const std::vector<crfix::Got> g2 = Feed(two, true);
    ASSERT_EQ(g2.size(), 2u);
    Bytes joined = vendorfix::AnnexB4(key, true);
    vendorfix::Append(joined, vendorfix::AnnexB4(p1, true));
    EXPECT_EQ(g2[0].payload, joined);
    EXPECT_EQ(g2[1].payload, vendorfix::AnnexB4(p2, true));

    // A frame of parameter sets only is not a whole picture: not handed on, and the
    // frames around it are cut where they were.
    Bytes sets = Frame(key);
    vendorfix::Append(sets, Frame({key[0], key[1]}));
    vendorfix::Append(sets, Frame(p1, 3));
    const std::vector<crfix::Got> g3 = Feed(sets, true);
    ASSERT_EQ(g3.size(), 2u);
    EXPECT_EQ(g3[0].payload, vendorfix::AnnexB4(key, true));
    EXPECT_EQ(g3[1].payload, vendorfix::AnnexB4(p1, true));
    EXPECT_EQ(int(g3[1].f.frameSeq), 2);
}

// Unit lengths of 0, negative, 1 and past the frame, over an exact-size copy.
TEST(StarExEdges, RepackingLengthsStayInsideTheFrame)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 12u);
    const Bytes good = Frame(Bodies(1));
    for (uint64_t v : {0ull, 0xFFFFFFFFull, 1ull, 0x7FFFFFFFull, static_cast<unsigned long long>(good.size()) - 7}) {
        Bytes m = good;
        crfix::PutLE(m, 8, v, 4);
        std::unique_ptr<uint8_t[]> src(new uint8_t[m.size()]);
        std::copy(m.begin(), m.end(), src.get());
        Kavro::Quarn::CDynamicBuffer out;
        EXPECT_EQ(Kavro::Quarn::CStarStreamEx::ParseN264(src.get(), static_cast<int>(m.size()), &out), 0);
        EXPECT_LE(static_cast<size_t>(out.GetDataLen()), m.size() - 8) << v;
    }
    Kavro::Quarn::CDynamicBuffer out;
    EXPECT_EQ(Kavro::Quarn::CStarStreamEx::ParseN264(nullptr, 4, &out), -1);
}

// A mark with no next one for longer than the cap is given up; the reader holds no more.
TEST(StarExEdges, HeldBytesStayBounded)
{
    Bytes in = vendorfix::Head(8).Id(0, 0xFFFFFFFFu).Le(4, 1, 4).b;
    in.resize(34u << 20, 0x11);
    std::unique_ptr<IStreamAnalzyer> r(MakeStarEx());
    const crfix::FeedResult g = crfix::Feed(*r, in, testutil::PiecesFixed(in.size(), 1 << 20));
    EXPECT_LE(g.maxHeld, (32u << 20) + 8);
    EXPECT_TRUE(g.got.empty());
}

}  // namespace
