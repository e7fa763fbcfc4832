#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ContainerReaderFixtures.h"
#include "HikFixtures.h"
#include "KavFixtures.h"
#include "Quarn/Quarn.h"
#include "StarFixtures.h"
#include "StreamAnalzyer/Company/Star/StarStream.h"
#include "TestUtil.h"

using crfix::Got;
using Kavro::Quarn::CStarStream;
using Kavro::Quarn::IStreamAnalzyer;
using starfix::Bytes;
using starfix::Item;

namespace {

IStreamAnalzyer* NewReader() { return new CStarStream(); }

std::vector<Got> FeedWhole(const Bytes& stream)
{
    std::unique_ptr<IStreamAnalzyer> r(NewReader());
    return crfix::Feed(*r, stream, testutil::PiecesWhole(stream.size())).got;
}

Bytes Fill(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    for (size_t i = 0; i + 1 < n; ++i)
        if (b[i] == 'F' && b[i + 1] == 'G') b[i] = 0;
    return b;
}

using starfix::Video;

// The older N264 packing: 16-bit lengths counting the start code, SPS a fixed 16 bytes.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x2C, 0x04, 0x9A, 0x10, 0x00, 0x01};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
Bytes OldUnit(const Bytes& body)
{
    Bytes b = vendorfix::Head(4).Le(0, body.size() + 4, 2).Le(2, 0x5A5A, 2).b;
    vendorfix::Append(b, {0, 0, 0, 1});
    vendorfix::Append(b, body);
    return b;
}

}  // namespace

TEST(StarReader, H264SegmentsInAnyPiecesForcedAndDetected)
{
    SKIP_WITHOUT("ffmpeg");
    const starfix::Fixture fx = starfix::H264();
    ASSERT_EQ(fx.put.size(), 60u);
    const std::vector<Got> got = crfix::FeedAllWays(NewReader, fx.bytes);
    ASSERT_EQ(got.size(), fx.put.size()) << crfix::Summary(got);
    for (size_t i = 0; i < got.size(); ++i) {
        const starfix::Put& p = fx.put[i];
        const Kavro::Quarn::FrameInfo& f = got[i].f;
        SCOPED_TRACE(i);
        EXPECT_EQ(+f.errorFlags, 0);
        EXPECT_EQ(+f.streamType, 146);
        EXPECT_EQ(+f.frameType, p.type);
        EXPECT_EQ(got[i].payload, p.payload);
        EXPECT_EQ(got[i].frame, p.payload);
        EXPECT_FALSE(got[i].hasExt);
        if (p.type == QN_FRAME_TYPE_VIDEO) {
            EXPECT_EQ(+f.frameSubType, p.subType);
            EXPECT_EQ(+f.frameSeq, p.seq);
            EXPECT_EQ(+f.timeStamp, p.timeStamp);
            EXPECT_EQ(+f.frameEncodeType, 4);
            EXPECT_EQ(+f.width, 176);
            EXPECT_EQ(+f.height, 144);
            EXPECT_EQ(+f.frameRate, 25);  // nine steps over 360 ms
            EXPECT_EQ(+f.deinterlace, 2);
        } else {
            // Audio items carry no codec or audio attributes.
            EXPECT_EQ(+f.frameEncodeType, 0);
            EXPECT_EQ(+f.samplesPerSec, 0);
        }
    }
    // Detected behind a garbage prefix, with garbage between segments.
    Bytes input = {'S', 'T', 'A', 'R', 'x', 'F', 'G', 'x'};
    const size_t second = fx.bytes.size() / 3;
    // Cut between the first and the second segment: find the second "FGGF".
    size_t cut = 0;
    for (size_t i = 4; i + 4 <= fx.bytes.size() && cut == 0; ++i)
        if (std::memcmp(fx.bytes.data() + i, "FGGF", 4) == 0 && i >= second / 2) cut = i;
    ASSERT_GT(cut, 0u);
    input.insert(input.end(), fx.bytes.begin(), fx.bytes.begin() + static_cast<long>(cut));
    vendorfix::Append(input, {0x01, 'F', 'G', 'G', 0x02, 0x03});
    input.insert(input.end(), fx.bytes.begin() + static_cast<long>(cut), fx.bytes.end());
    int type = 0;
    const std::vector<crfix::Got> handled = crfix::ThroughHandle(input, 0, &type, 0);
    EXPECT_EQ(type, 146);
    ASSERT_EQ(handled.size(), fx.put.size());
    for (size_t n = 0; n < handled.size(); ++n) EXPECT_EQ(handled[n].payload, fx.put[n].payload) << n;
}

TEST(StarReader, MixedSegmentThroughTheInnerReaders)
{
    SKIP_WITHOUT("ffmpeg");
    const std::vector<vendorfix::Unit>& units = vendorfix::Units(vendorfix::kH264);
    ASSERT_GE(units.size(), 2u);
    // KAV frames: a P frame before any KAV I frame, then an I frame and a P frame.
    auto kav = [](uint8_t type, uint32_t seq, const Bytes& payload, const Bytes& ext) {
        kavfix::Frame f;
        f.type = type;
        f.seq = seq;
        f.payload = payload;
        f.ext = ext;
        return kavfix::Build(f);
    };
    const Bytes kavEarlyP = kav(kavfix::kVideoP, 1, Fill(50, 1), {});
    const Bytes kavI = kav(kavfix::kVideoI, 2, units[0].data,
                           kavfix::Concat({kavfix::E82(2, 352, 288), kavfix::E81(1, 8, 30)}));
    const Bytes kavP = kav(kavfix::kVideoP, 3, Fill(60, 2), {});
    // A HIK private group with one I block.
    Bytes hik = hikfix::GroupHead(false, 1, 176u | (144u << 16), 0, 7);
    vendorfix::Append(hik, hikfix::Block(0x1003, units[0].data));
    // N264 in the older packing.
    const Bytes idr = {0x65, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes n264 = kavfix::Concat({OldUnit(kSps), OldUnit(kPps), OldUnit(idr)});
    const Bytes annexB = kavfix::Concat({{0, 0, 0, 1}, kSps, {0, 0, 0, 1}, kPps, {0, 0, 0, 1}, idr});

    Item audio;
    audio.code = "G711";
    audio.frameType = starfix::kItemAudio;
    audio.data = Fill(80, 3);
    Item empty = Video("H264", starfix::kItemP, 80, {});  // zero-size: dropped from the list
    const std::vector<Item> items = {
        Video("h264", starfix::kItemI, 0, units[0].data),  // lower case is H.264 too
        audio,
        Video("KVH4", 10, 40, kavEarlyP),
        Video("KVH4", 11, 40, kavI),
        Video("KVH4", 10, 40, kavP),
        Video("HKH4", 11, 40, hik),
        empty,
        Video("SVH4", 11, 80, n264),
        Video("M4S2", 2, 80, Fill(30, 4)),
        Video("ABCD", 2, 80, Fill(30, 5)),
        empty,
    };
    const Bytes stream = starfix::Segment(1000, items);
    const std::vector<Got> got = crfix::FeedAllWays(NewReader, stream);
    ASSERT_EQ(got.size(), items.size()) << crfix::Summary(got);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(+got[i].f.errorFlags, 0) << i;
    // Ten video items (the zero-size ones too) over 0..80 ms: (10 - 1) x 1000 / 80.
    EXPECT_EQ(+got[0].f.frameRate, 112);
    EXPECT_EQ(+got[0].f.frameEncodeType, 4);
    EXPECT_EQ(got[0].payload, units[0].data);
    EXPECT_EQ(+got[1].f.frameType, 2);
    EXPECT_EQ(+got[1].f.frameEncodeType, 0);
    // KAV: the early P frame has nothing to inherit; the I frame's entries reach the P frame.
    EXPECT_EQ(+got[2].f.streamType, 8);
    EXPECT_EQ(+got[2].f.frameEncodeType, 0);
    EXPECT_EQ(+got[2].f.width, 0);
    EXPECT_EQ(+got[2].f.frameRate, 0);
    EXPECT_EQ(+got[2].f.deinterlace, 0);
    EXPECT_EQ(got[2].payload, Fill(50, 1));
    EXPECT_EQ(+got[3].f.frameSubType, 0);
    EXPECT_EQ(+got[3].f.width, 352);
    EXPECT_EQ(got[3].payload, units[0].data);
    EXPECT_EQ(got[3].frame, kavI);
    EXPECT_EQ(+got[4].f.frameEncodeType, 4);
    EXPECT_EQ(+got[4].f.width, 352);
    EXPECT_EQ(+got[4].f.frameRate, 30);
    EXPECT_EQ(got[4].payload, Fill(60, 2));
    // HIK private: the block read by the HIK reader.
    EXPECT_EQ(+got[5].f.streamType, 144);
    EXPECT_EQ(+got[5].f.frameType, 1);
    EXPECT_EQ(+got[5].f.frameSubType, 0);
    EXPECT_EQ(+got[5].f.width, 176);
    EXPECT_EQ(+got[5].f.frameSeq, 1);  // numbered by the HIK reader
    EXPECT_EQ(got[5].frame, hik);
    // N264: the frame's bytes followed by the Annex B units, the stream on the latter.
    EXPECT_EQ(+got[6].f.streamType, 147);
    EXPECT_EQ(+got[6].f.frameEncodeType, 4);
    EXPECT_EQ(got[6].payload, annexB);
    EXPECT_EQ(got[6].frame, n264);
    EXPECT_EQ(+got[7].f.frameEncodeType, 1);
    EXPECT_EQ(+got[8].f.frameEncodeType, 0);
    EXPECT_EQ(+got[8].f.streamType, 146);
    // The two zero-size items: one length error each, after the real frames.
    for (size_t i = 9; i < 11; ++i) {
        EXPECT_EQ(+got[i].f.errorFlags, 2) << i;
        EXPECT_EQ(+got[i].f.frameLen, 0) << i;
    }
    // Video numbers count every video item.
    EXPECT_EQ(+got[0].f.frameSeq, 1);
    EXPECT_EQ(+got[8].f.frameSeq, 8);

    // Offsets 0/40/80 over three video items give 25.
    const Bytes three = starfix::Segment(0, {Video("H264", 3, 0, Fill(20, 1)), Video("H264", 2, 40, Fill(20, 2)),
                                             Video("H264", 2, 80, Fill(20, 3))});
    const std::vector<Got> g3 = FeedWhole(three);
    ASSERT_EQ(g3.size(), 3u);
    EXPECT_EQ(+g3[2].f.frameRate, 25);
    EXPECT_EQ(+g3[2].f.timeStamp, 80);
}

TEST(StarReader, HikBlocksTheInnerReaderRefusesStayAsBuilt)
{
    // An audio block and a block of 47 bytes or less: delivered as the Star reader built them.
    Bytes audio = hikfix::GroupHead(true, 1, 0, 0, 1);
    vendorfix::Append(audio, hikfix::Block(0x1001, Fill(40, 1)));
    const Bytes tiny = {0x01, 0x00, 0x00, 0x00, 9, 9, 9, 9};
    const std::vector<Got> got =
        FeedWhole(starfix::Segment(0, {Video("HKH4", 3, 0, audio), Video("HKH4", 2, 40, tiny)}));
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(+got[i].f.streamType, 144) << i;
        EXPECT_EQ(+got[i].f.frameType, 1) << i;
        EXPECT_EQ(+got[i].f.frameSeq, static_cast<int>(i + 1)) << i;
    }
    EXPECT_EQ(got[0].payload, audio);
    EXPECT_EQ(got[1].payload, tiny);
    // Not a KAV frame: the same.
    const std::vector<Got> kav = FeedWhole(starfix::Segment(0, {Video("KVH4", 3, 0, Fill(30, 2))}));
    ASSERT_EQ(kav.size(), 1u);
    EXPECT_EQ(+kav[0].f.streamType, 8);
    EXPECT_EQ(kav[0].payload, Fill(30, 2));
    // IsHikStream.
    const uint8_t pack[] = {0, 0, 1, 0xBA}, block[] = {1, 0, 0, 0}, other[] = {0, 0, 1, 0xE0};
    EXPECT_EQ(CStarStream::IsHikStream(pack, 4), 145);
    EXPECT_EQ(CStarStream::IsHikStream(block, 4), 144);
    EXPECT_EQ(CStarStream::IsHikStream(other, 4), 0);
    EXPECT_EQ(CStarStream::IsHikStream(block, 3), 0);
    EXPECT_EQ(CStarStream::IsHikStream(nullptr, 4), -1);
}

TEST(StarReader, NegativeCountsAndOversizedItemsEnd)
{
    const Bytes good = starfix::Segment(0, {Video("H264", 3, 0, Fill(40, 7)), Video("H264", 2, 40, Fill(40, 8))});
    // Counts of 0 and below: no frames, the scan goes on to the next segment.
    for (int16_t count : {int16_t(0), int16_t(-1), int16_t(-32768)}) {
        Bytes s = starfix::SegmentHead(0, count);
        vendorfix::Append(s, good);
        const std::vector<Got> got = FeedWhole(s);
        ASSERT_EQ(got.size(), 2u) << count;
        EXPECT_EQ(got[0].payload, Fill(40, 7)) << count;
    }
    // An item above 32 MiB: one length error, the segment is given up, the next is read.
    Item huge = Video("H264", 3, 0, {});
    Bytes s = starfix::SegmentHead(0, 2);
    vendorfix::Append(s, starfix::ItemBytes(huge, 0xF0000000u));
    vendorfix::Append(s, starfix::ItemBytes(Video("H264", 2, 40, Fill(10, 1))));
    vendorfix::Append(s, Fill(10, 1));
    vendorfix::Append(s, good);
    std::unique_ptr<IStreamAnalzyer> r(NewReader());
    const crfix::FeedResult fr = crfix::Feed(*r, s, testutil::PiecesFixed(s.size(), 7));
    ASSERT_EQ(fr.got.size(), 3u) << crfix::Summary(fr.got);
    EXPECT_EQ(+fr.got[0].f.errorFlags, 2);
    EXPECT_EQ(fr.got[1].payload, Fill(40, 7));
    EXPECT_LT(fr.maxHeld, 200u);
}

TEST(StarReader, MutatedAndHostileInputEnds)
{
    std::vector<Item> items;
    for (uint32_t i = 0; i < 8; ++i) {
        items.push_back(Video(i % 4 == 0 ? "H264" : "KVH4", i % 4 == 0 ? 3 : 2, 40 * i, Fill(200 + 30 * i, i)));
        Item a;
        a.code = "G711";
        a.frameType = 0;
        a.data = Fill(64, 50 + i);
        items.push_back(a);
    }
    Bytes stream = starfix::Segment(0, items);
    vendorfix::Append(stream, starfix::Segment(400, items));
    const size_t maxHeld = 32u * 1024 * 1024 + 20u * 32768;
    crfix::MutationRun(NewReader, stream, 300, 5, maxHeld);
    // The count and a frame size set to hostile values.
    crfix::HostileLengthRun(NewReader, stream, 0, 20, {16, 2}, maxHeld);
    crfix::HostileLengthRun(NewReader, stream, 20, 20, {0, 4}, maxHeld);
}

TEST(StarReader, HikPsFramesComeBackWithTheirElementaryStream)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    const hikfix::PsFixture& ps = hikfix::MakePs("--split 700");
    ASSERT_GT(ps.packs.size(), 20u);
    // Each pack (one HIK PS frame) is an "HKH4" item; segments of at most 40 items.
    Bytes stream;
    for (size_t s = 0; s < ps.packs.size(); s += 40) {
        std::vector<Item> items;
        for (size_t i = s; i < ps.packs.size() && i < s + 40; ++i)
            items.push_back(Video("HKH4", starfix::kItemP, static_cast<uint32_t>(i - s) * 40, ps.packs[i]));
        vendorfix::Append(stream, starfix::Segment(0, items));
    }
    const std::vector<Got> got = crfix::FeedAllWays(NewReader, stream);
    ASSERT_EQ(got.size(), ps.packs.size()) << crfix::Summary(got);
    Bytes video;
    size_t audio = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(+got[i].f.streamType, 145);
        EXPECT_EQ(+got[i].f.errorFlags, 0);
        // framePointer on the Star frame, streamPointer on the elementary stream after it.
        EXPECT_EQ(got[i].frame, ps.packs[i]);
        EXPECT_FALSE(got[i].payload.empty());
        if (got[i].f.frameType == QN_FRAME_TYPE_VIDEO) vendorfix::Append(video, got[i].payload);
        if (got[i].f.frameType == QN_FRAME_TYPE_AUDIO) ++audio;
    }
    EXPECT_TRUE(video == ps.video) << "video bytes differ";
    EXPECT_GT(audio, 0u);
}

// A frame of 30 MiB arriving in 64 KiB pieces waits for its last piece and is repacked.
TEST(StarReader, LargeFrameInSmallPieces)
{
    Bytes body(30u * 1024 * 1024, 0x5A);
    const Bytes n264 = kavfix::Concat({OldUnit(kSps), OldUnit({0x65, 0x88, 1, 2, 3})});
    std::copy(n264.begin(), n264.end(), body.begin());
    const Bytes stream = starfix::Segment(0, {Video("SVH4", 3, 0, body)});
    std::unique_ptr<IStreamAnalzyer> r(NewReader());
    const crfix::FeedResult fr = crfix::Feed(*r, stream, testutil::PiecesFixed(stream.size(), 65536));
    ASSERT_EQ(fr.got.size(), 1u);
    EXPECT_EQ(fr.got[0].payload, kavfix::Concat({{0, 0, 0, 1}, kSps, {0, 0, 0, 1}, {0x65, 0x88, 1, 2, 3}}));
    EXPECT_LE(fr.maxHeld, stream.size());
}
