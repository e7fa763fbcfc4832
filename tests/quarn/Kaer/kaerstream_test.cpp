// Edge cases of the Kaer reader: packets joined by frame number, continuation packets,
// the rate from the hundredth stamps, the millisecond clock, frames split over calls and
// the flush.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

namespace {

using Kavro::Quarn::IStreamAnalzyer;
using vendorfix::Bytes;
using vendorfix::KaerPacket;

IStreamAnalzyer* MakeKaer()
{
    Kavro::Quarn::CParserCreator creator;
    return creator.CreateStreamAnalyzer(QN_STREAM_TYPE_KAER);
}

std::vector<crfix::Got> Feed(const Bytes& in, std::vector<size_t> pieces = {}, bool flush = false)
{
    std::unique_ptr<IStreamAnalzyer> r(MakeKaer());
    crfix::FeedOptions o;
    o.flush = flush;
    if (pieces.empty()) pieces = testutil::PiecesWhole(in.size());
    return crfix::Feed(*r, in, pieces, o).got;
}

// A video frame of one unit: the first packet behind the start code, the rest in
// continuation packets of at most chunk bytes.
Bytes VideoFrame(uint16_t number, uint8_t hundredths, const Bytes& body, size_t chunk = 500)
{
    Bytes out;
    uint16_t packet = 0;
    for (size_t at = 0; at < body.size(); at += chunk) {
        const size_t n = std::min(chunk, body.size() - at);
        vendorfix::Append(out, KaerPacket(number, packet++, hundredths, at == 0 ? 0 : 0x80,
                                          Bytes(body.begin() + static_cast<long>(at),
                                                body.begin() + static_cast<long>(at + n))));
    }
    return out;
}

Bytes P(size_t i) { return vendorfix::NalBodies(vendorfix::Units(vendorfix::kH264)[i].data).back(); }

TEST(KaerEdges, PacketsOfOneNumberMakeOneFrameWhenTheNextNumberArrives)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 12u);
    const Bytes body = P(1);
    ASSERT_GT(body.size(), 30u);
    const size_t third = body.size() / 3;
    Bytes in;
    vendorfix::Append(in, KaerPacket(7, 0, 10, 0, Bytes(body.begin(), body.begin() + third)));
    vendorfix::Append(in, KaerPacket(7, 1, 10, 0x80, Bytes(body.begin() + third, body.begin() + 2 * third)));
    vendorfix::Append(in, KaerPacket(7, 2, 10, 0x80, Bytes(body.begin() + 2 * third, body.end())));
    const size_t three = in.size();
    vendorfix::Append(in, KaerPacket(8, 0, 14, 0, P(2)));
    // Before the fourth packet nothing comes out, also when the input is cut inside it.
    EXPECT_TRUE(Feed(Bytes(in.begin(), in.begin() + static_cast<long>(three))).empty());
    for (const std::vector<size_t>& pieces : {std::vector<size_t>{in.size()}, std::vector<size_t>{three + 5, in.size() - three - 5},
                                              testutil::PiecesFixed(in.size(), 1)}) {
        const std::vector<crfix::Got> g = Feed(in, pieces);
        ASSERT_EQ(g.size(), 1u) << pieces.size() << " pieces";
        EXPECT_EQ(int(g[0].f.frameLen), static_cast<int>(three));
        EXPECT_EQ(g[0].frame, Bytes(in.begin(), in.begin() + static_cast<long>(three)));
        // The continuations add their data without the repeated 00 00 00 01.
        EXPECT_EQ(g[0].payload, vendorfix::AnnexB4({body}));
        EXPECT_EQ(g[0].keyFrame, -1);  // no view given to the collector
    }
    // The last frame waits for the next number; the flush hands it on.
    const std::vector<crfix::Got> flushed = Feed(in, {}, true);
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[1].payload, vendorfix::AnnexB4({P(2)}));
}

TEST(KaerEdges, RateFromTheHundredthStepsAndAForwardClock)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 12u);
    struct Case {
        int step;     // hundredths per frame
        size_t at;    // the first frame numbered by the measured rate
        int rate;
    };
    for (const Case& c : {Case{10, 10, 10}, Case{5, 20, 20}, Case{4, 25, 25}}) {
        Bytes in;
        const size_t n = c.at + 3;
        for (size_t k = 0; k < n; ++k) {
            vendorfix::Append(in, VideoFrame(static_cast<uint16_t>(k + 1), static_cast<uint8_t>((90 + c.step * k) % 100),
                                             P(1 + k % 9)));
        }
        const std::vector<crfix::Got> g = Feed(in, {}, true);
        ASSERT_EQ(g.size(), n) << c.step;
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(int(g[k].f.frameRate), k < c.at ? 25 : c.rate) << "step " << c.step << " frame " << k;
            // 10 ms per hundredth, on through every wrap of the second.
            EXPECT_EQ(int(g[k].f.timeStamp), static_cast<int>(900 + 10 * c.step * k)) << "step " << c.step << " frame " << k;
            EXPECT_EQ(int(g[k].f.frameSeq), static_cast<int>(k + 1));
        }
    }
}

TEST(KaerEdges, AudioGarbageAndShortPackets)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 12u);
    const Bytes alaw(160, 0xD5);
    Bytes in;
    vendorfix::Append(in, VideoFrame(1, 0, P(1)));
    vendorfix::Append(in, Bytes(37, 0x00));  // garbage between frames: passed over
    vendorfix::Append(in, KaerPacket(2, 0, 2, 0x50, alaw));
    // A continuation too short for its repeated start code adds nothing.
    Bytes shortPacket = KaerPacket(3, 0, 4, 0, P(2));
    Bytes tiny = vendorfix::Head(16).Le(0, 3, 2).Le(2, 1, 2).Le(8, 4, 1).Le(9, 0x80, 1).Le(10, 2, 2).Id(12, 1).b;
    // Its 12 + 2 bytes end inside its own flag; the 2 bytes after are passed over.
    vendorfix::Append(in, shortPacket);
    vendorfix::Append(in, tiny);
    vendorfix::Append(in, VideoFrame(4, 6, P(3)));
    const std::vector<crfix::Got> g = Feed(in, {}, true);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(int(g[1].f.frameType), QN_FRAME_TYPE_AUDIO);
    EXPECT_EQ(int(g[1].f.frameEncodeType), QN_ENCODE_AUDIO_G711A);
    EXPECT_EQ(int(g[1].f.samplesPerSec), 8000);
    EXPECT_EQ(int(g[1].f.bitsPerSample), 8);
    EXPECT_EQ(int(g[1].f.channels), 1);
    EXPECT_EQ(int(g[1].f.frameSeq), 1);
    EXPECT_EQ(g[1].payload, alaw);
    EXPECT_EQ(g[2].payload, vendorfix::AnnexB4({P(2)}));
    EXPECT_EQ(int(g[2].f.frameLen), static_cast<int>(shortPacket.size() + 14));
    EXPECT_EQ(g[3].payload, vendorfix::AnnexB4({P(3)}));
    // A null view or callback answers 6.
    std::unique_ptr<IStreamAnalzyer> r(MakeKaer());
    EXPECT_EQ(r->ParseData(nullptr, nullptr), QN_ERROR_PARAMETER);
}

// A frame number that never changes: the frame is given up at the cap, and the held
// bytes stay bounded; garbage alone is not kept.
TEST(KaerEdges, HeldBytesStayBounded)
{
    Bytes garbage(3 << 20, 0x00);
    std::unique_ptr<IStreamAnalzyer> r(MakeKaer());
    const crfix::FeedResult g = crfix::Feed(*r, garbage, testutil::PiecesFixed(garbage.size(), 65536));
    EXPECT_LE(g.maxHeld, 16u);
    EXPECT_TRUE(g.got.empty());

    Bytes endless;
    const Bytes data(60000, 0x42);
    for (uint16_t k = 0; endless.size() < (34u << 20); ++k) vendorfix::Append(endless, KaerPacket(5, k, 0, 0x80, data));
    const size_t after = endless.size();
    vendorfix::Append(endless, KaerPacket(6, 0, 4, 0x50, Bytes(160, 0xD5)));
    std::unique_ptr<IStreamAnalzyer> r2(MakeKaer());
    crfix::FeedOptions flush;
    flush.flush = true;
    const crfix::FeedResult e = crfix::Feed(*r2, endless, testutil::PiecesFixed(endless.size(), 4 << 20), flush);
    EXPECT_LE(e.maxHeld, (32u << 20) + (4u << 20));
    ASSERT_FALSE(e.got.empty());
    // The frame after it comes out whole; what was kept of number 5 lies in the input.
    EXPECT_EQ(e.got.back().payload, Bytes(160, 0xD5));
    for (const crfix::Got& g5 : e.got) EXPECT_LE(static_cast<size_t>(g5.f.frameLen), after);
}

}  // namespace
