// The old-format selector and its KVPT, New and HB readers, on streams built around
// ffmpeg's mpeg4 and libx264 units and A-law samples: the frames put in come back whole,
// byte by byte and in pieces, through a forced and a detecting handle; each reader's
// edge cases as a table; damaged, hostile and mutated input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "OldStreamFixtures.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/OldStream/HBStream.h"
#include "StreamAnalzyer/OldStream/KVOldStream.h"
#include "StreamAnalzyer/OldStream/KVPTStream.h"
#include "StreamAnalzyer/OldStream/NewStream.h"
#include "TestUtil.h"

namespace {

using oldfix::Bytes;
using oldfix::Format;
using oldfix::Head;
using Kavro::Quarn::CKVOldStream;
using Kavro::Quarn::IStreamAnalzyer;

// A factory for the crfix runs, each of which can then begin with a selector that has not yet
// chosen a reader. The caller owns the object.
IStreamAnalzyer* MakeSelector() { return new CKVOldStream(); }

using crfix::Cat;

// The last frame of a stream can wait for bytes that show where the next one begins. Without a
// flush at the end it would be missing, as the pure audio case in OldSelector shows.
crfix::FeedOptions Flushed()
{
    crfix::FeedOptions o;
    o.flush = true;
    return o;
}

// Takes the caller's reader and not a factory, so a test can ask it for GetType afterwards. The
// input goes in as one piece and is flushed unless told otherwise.
std::vector<crfix::Got> FeedWhole(IStreamAnalzyer& r, const Bytes& input, bool flush = true)
{
    crfix::FeedOptions o;
    o.flush = flush;
    return crfix::Feed(r, input, testutil::PiecesWhole(input.size()), o).got;
}

struct StreamCase {
    const char* name;
    Format format;
    vendorfix::Codec codec;
    bool bframes;
    bool data;
    int type;  // the chosen reader's GetType
};
std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.name; }

// A leadAudio above zero puts that many audio frames ahead of the first video frame, the situation
// in which the selector has to deliver audio before it can choose a reader.
oldfix::Fixture Make(const StreamCase& c, size_t leadAudio = 0)
{
    oldfix::Options o;
    o.codec = c.codec;
    o.bframes = c.bframes;
    o.data = c.data;
    o.leadAudio = leadAudio;
    return oldfix::Build(c.format, o);
}

class OldStreams : public ::testing::TestWithParam<StreamCase> {};

// Streams that begin with a video frame are read alike however they are cut.
TEST_P(OldStreams, SelectorGivesTheFramesPutInHoweverCut)
{
    SKIP_WITHOUT("ffmpeg");
    const StreamCase& c = GetParam();
    const oldfix::Fixture fx = Make(c);
    ASSERT_FALSE(fx.bytes.empty());
    oldfix::ExpectFrames(crfix::FeedAllWays(&MakeSelector, fx.bytes, true, Flushed()), fx.put, "flushed");
    int tag = 0;
    crfix::FeedOptions user = Flushed();
    // The address of a local serves as a user pointer that is not null. This run compares just the
    // number of frames.
    user.user = &tag;
    EXPECT_EQ(crfix::FeedAllWays(&MakeSelector, fx.bytes, false, user).size(), fx.put.size());
    // FeedAllWays makes its own readers, so the type has to be read from one that is fed here.
    CKVOldStream r;
    FeedWhole(r, fx.bytes);
    EXPECT_EQ(r.GetType(), c.type);
}

// Audio first, cut anywhere: the frames put in.
TEST_P(OldStreams, LeadingAudioHoweverCut)
{
    SKIP_WITHOUT("ffmpeg");
    const StreamCase& c = GetParam();
    // How the input is cut decides whether the selector or the KVPT reader delivers the leading
    // audio. The two give it different stream types, so no single expectation would fit each
    // cutting.
    if (c.format == oldfix::kKvpt) GTEST_SKIP() << "pure audio and KVPT audio differ in stream type";
    const oldfix::Fixture fx = Make(c, 4);
    ASSERT_FALSE(fx.bytes.empty());
    oldfix::ExpectFrames(crfix::FeedAllWays(&MakeSelector, fx.bytes, true, Flushed()), fx.put, "flushed");
}

// Audio first: the selector reads it as pure audio (GetType 0) until the video comes.
TEST_P(OldStreams, PureAudioUntilTheFirstVideoFrame)
{
    SKIP_WITHOUT("ffmpeg");
    const StreamCase& c = GetParam();
    const oldfix::Fixture fx = Make(c, 4);
    ASSERT_FALSE(fx.bytes.empty());
    // Each leading frame is an 8-byte head and 160 bytes of samples, 168 in all, which puts the
    // first video frame at byte 672.
    const size_t audioBytes = 4 * 168;
    Bytes data = fx.bytes;
    Kavro::Quarn::CLogicData logic;
    crfix::Collector col;
    CKVOldStream r;
    // The first call sees 682 bytes: the four audio frames and 10 bytes of the video frame, too
    // few to judge its format by.
    logic.JoinData(data.data(), static_cast<int>(audioBytes + 10));
    EXPECT_EQ(r.ParseData(&logic, &col), 0);
    EXPECT_EQ(r.GetType(), 0);
    // The fourth waits with the video frame after it.
    ASSERT_EQ(col.got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(+col.got[i].f.streamType, QN_STREAM_TYPE_NEW);
        // The selector's own audio frames are numbered from 1.
        EXPECT_EQ(+col.got[i].f.frameSeq, static_cast<int>(i + 1));
        EXPECT_TRUE(col.got[i].payload == fx.put[i].payload);
    }
    // The whole stream in one call goes to the chosen reader, audio and all.
    CKVOldStream whole;
    oldfix::ExpectFrames(FeedWhole(whole, fx.bytes), fx.put, "one call");
    EXPECT_EQ(whole.GetType(), c.type);
}

TEST_P(OldStreams, ForcedAndDetectedHandles)
{
    SKIP_WITHOUT("ffmpeg");
    const StreamCase& c = GetParam();
    const oldfix::Fixture fx = Make(c, c.format == oldfix::kHb ? 0 : 3);
    ASSERT_FALSE(fx.bytes.empty());
    for (int type : {int(QN_STREAM_TYPE_OLD), 0}) {
        int seen = 0;
        const std::vector<crfix::Got> got = crfix::ThroughHandle(fx.bytes, type, &seen, fx.bytes.size());
        // A handle reports the family, QN_STREAM_TYPE_OLD, whichever reader the selector chose
        // inside it. The frames themselves carry the chosen reader's type.
        EXPECT_EQ(seen, QN_STREAM_TYPE_OLD);
        oldfix::ExpectFrames(got, fx.put, type == 0 ? "detected" : "forced");
    }
}

// The last column is what GetType must return after the choice. The three New variants differ in
// their heads but share QN_STREAM_TYPE_NEW.
INSTANTIATE_TEST_SUITE_P(
    Formats, OldStreams,
    ::testing::Values(StreamCase{"Kvpt", oldfix::kKvpt, vendorfix::kMpeg4, false, false, QN_STREAM_TYPE_KVPT},
                      StreamCase{"New4Mpeg4", oldfix::kNew4, vendorfix::kMpeg4, false, true, QN_STREAM_TYPE_NEW},
                      StreamCase{"New4H264", oldfix::kNew4, vendorfix::kH264, true, true, QN_STREAM_TYPE_NEW},
                      StreamCase{"New192Mpeg4", oldfix::kNew192, vendorfix::kMpeg4, false, true, QN_STREAM_TYPE_NEW},
                      StreamCase{"New192H264", oldfix::kNew192, vendorfix::kH264, false, false, QN_STREAM_TYPE_NEW},
                      StreamCase{"New193Mpeg4", oldfix::kNew193, vendorfix::kMpeg4, false, false, QN_STREAM_TYPE_NEW},
                      StreamCase{"New193H264", oldfix::kNew193, vendorfix::kH264, true, true, QN_STREAM_TYPE_NEW}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---- HB ----------------------------------------------------------------------------

// The HB frames of a run from its first video I frame on, against the units put in from
// the unit of that frame on.
void ExpectHbFromFirstI(const std::vector<crfix::Got>& got, const oldfix::Fixture& fx, const std::string& what)
{
    // Audio is dropped first, because the fixture's list, as used here, holds just the video
    // units.
    std::vector<crfix::Got> video;
    for (const crfix::Got& g : got) {
        if (g.f.frameType == QN_FRAME_TYPE_VIDEO) video.push_back(g);
    }
    size_t first = 0;
    while (first < video.size() && video[first].f.frameSubType != 0) ++first;
    ASSERT_LT(first, video.size()) << what;
    size_t from = 0;
    while (from < fx.put.size() && fx.put[from].payload != video[first].payload) ++from;
    ASSERT_LT(from, fx.put.size()) << what << ": the first I frame is none of the units";
    ASSERT_EQ(video.size() - first, fx.put.size() - from) << what;
    for (size_t i = first; i < video.size(); ++i) {
        // Steps through both lists from their own starting points: with from = 3 and first = 1,
        // frame 4 is compared with unit 6.
        const oldfix::Put& p = fx.put[from + i - first];
        SCOPED_TRACE(what + ", unit " + std::to_string(from + i - first));
        EXPECT_EQ(+video[i].f.frameSubType, p.subType);
        EXPECT_EQ(+video[i].f.frameEncodeType, p.codec);
        EXPECT_EQ(+video[i].f.streamType, QN_STREAM_TYPE_HB);
        EXPECT_EQ(+video[i].f.width, 176);
        EXPECT_EQ(+video[i].f.height, 144);
        EXPECT_EQ(+video[i].f.frameRate, p.rate);
        EXPECT_TRUE(video[i].payload == p.payload);
    }
}

TEST(HbStream, BlocksGiveTheUnitsFromTheFirstIFrameHoweverCut)
{
    SKIP_WITHOUT("ffmpeg");
    const oldfix::Fixture fx = oldfix::Build(oldfix::kHb);
    ASSERT_FALSE(fx.bytes.empty());
    for (const auto& pieces : {testutil::PiecesWhole(fx.bytes.size()), testutil::PiecesFixed(fx.bytes.size(), 1),
                               testutil::PiecesRandom(fx.bytes.size(), 5, 3000)}) {
        CKVOldStream r;
        const crfix::FeedResult res = crfix::Feed(r, fx.bytes, pieces, Flushed());
        EXPECT_EQ(r.GetType(), QN_STREAM_TYPE_HB);
        ExpectHbFromFirstI(res.got, fx, std::to_string(pieces.size()) + " pieces");
        // Audio before the HB reader took over was read by the selector as pure audio.
        size_t audio = 0;
        // Turns true at the first video frame and stays so. Audio ahead of it may be the
        // selector's and carry another stream type, so it is not checked.
        bool chosen = false;
        for (const crfix::Got& g : res.got) {
            chosen = chosen || g.f.frameType == QN_FRAME_TYPE_VIDEO;
            if (g.f.frameType != QN_FRAME_TYPE_AUDIO || !chosen) continue;
            ++audio;
            EXPECT_EQ(+g.f.streamType, QN_STREAM_TYPE_HB);
            EXPECT_EQ(g.payload.size(), 160u);
        }
        // Without this the loop above would also pass on a run that delivers no HB audio at all.
        EXPECT_GT(audio, 0u);
    }
    // Whole, every unit comes out, numbered from 1.
    CKVOldStream r;
    const std::vector<crfix::Got> got = FeedWhole(r, fx.bytes);
    ExpectHbFromFirstI(got, fx, "whole");
    // In one piece the selector can choose HB before it delivers anything, so the first record
    // already has the HB reader's number 1.
    EXPECT_EQ(+got.front().f.frameSeq, 1);
}

TEST(HbStream, ForcedAndDetectedHandles)
{
    SKIP_WITHOUT("ffmpeg");
    const oldfix::Fixture fx = oldfix::Build(oldfix::kHb);
    ASSERT_FALSE(fx.bytes.empty());
    for (int type : {int(QN_STREAM_TYPE_OLD), 0}) {
        int seen = 0;
        const std::vector<crfix::Got> got = crfix::ThroughHandle(fx.bytes, type, &seen, 3000);
        EXPECT_EQ(seen, QN_STREAM_TYPE_OLD);
        ExpectHbFromFirstI(got, fx, type == 0 ? "detected" : "forced");
    }
}

struct HbBlocks {
    int first = 1;       // number of the first block
    int skipAfter = -1;  // a block number is left out after this block index
    int resizeAt = -1;   // from this block index on the picture is 352 x 288
    int rate = 25;
};

// HB blocks around the mpeg4 units (no audio) numbered and sized as asked.
Bytes HbStream(const HbBlocks& o, Bytes* es = nullptr)
{
    const auto& units = vendorfix::Units(vendorfix::kMpeg4);
    Bytes all;
    for (const auto& u : units) oldfix::Append(all, u.data);
    // Pads the stream with zeros to whole 1024-byte blocks: 2500 bytes leave 452 over, so 572 are
    // added and three blocks result. The outer modulo keeps a stream that already fits from
    // growing by a block.
    all.resize(all.size() + (1024 - all.size() % 1024) % 1024, 0);
    if (es != nullptr) *es = all;
    Bytes out;
    int seq = o.first;
    for (size_t b = 0; b * 1024 < all.size(); ++b) {
        const bool big = o.resizeAt >= 0 && static_cast<int>(b) >= o.resizeAt;
        // The picture size in units of 16 pixels, width from bit 3 and height from bit 9. 176 x
        // 144 gives 11 << 3 | 9 << 9 = 4696, and 352 x 288 gives 22 << 3 | 18 << 9 = 9392.
        const unsigned size = (big ? 352 / 16 : 11) << 3 | (big ? 288 / 16 : 9) << 9;
        // The rate sits above the low three bits of byte 5, so 25 is stored as 200 and 31 is the
        // largest that fits. The block number takes four bytes at offset 12.
        Bytes block = Head(16).Id(0, 0x000001F2).Le(5, static_cast<uint64_t>(o.rate) << 3, 1).Le(6, size, 2)
                          .Le(12, static_cast<uint64_t>(seq), 4).b;
        // Each block is a 16-byte head and 1024 bytes of the stream, cut without regard to where a
        // unit begins or ends.
        block.insert(block.end(), all.begin() + static_cast<long>(b * 1024), all.begin() + static_cast<long>(b * 1024 + 1024));
        oldfix::Append(out, block);
        // No data is left out, only a number. With first = 7 and skipAfter = 1 the blocks are
        // numbered 7, 8, 10, and the reader must take the jump for a lost block.
        seq += static_cast<int>(b) == o.skipAfter ? 2 : 1;
    }
    return out;
}

// Video frames of a run of the HB reader itself.
std::vector<crfix::Got> HbVideo(const Bytes& input)
{
    // The HB reader is used directly here, without the selector, which would first wait for
    // several block ids before choosing it.
    Kavro::Quarn::CHBStream r;
    std::vector<crfix::Got> out;
    for (const crfix::Got& g : FeedWhole(r, input)) {
        if (g.f.frameType == QN_FRAME_TYPE_VIDEO) out.push_back(g);
    }
    return out;
}

TEST(HbStream, EdgeCases)
{
    SKIP_WITHOUT("ffmpeg");
    const auto& units = vendorfix::Units(vendorfix::kMpeg4);
    ASSERT_GE(units.size(), 20u);
    const size_t n = units.size();
    // Maps a frame back to its unit by comparing payloads. A result of -1 means the payload is not
    // a whole unit.
    auto index = [&](const crfix::Got& g) {
        for (size_t i = 0; i < n; ++i) {
            if (g.payload == units[i].data) return static_cast<int>(i);
        }
        return -1;
    };
    // The first block is taken whatever its number; rate from the block head.
    HbBlocks seven;
    seven.first = 7;
    seven.rate = 12;
    std::vector<crfix::Got> got = HbVideo(HbStream(seven));
    // A first number of 7 must not count as a gap, so all units are expected.
    ASSERT_EQ(got.size(), n);
    for (const crfix::Got& g : got) EXPECT_EQ(+g.f.frameRate, 12);
    EXPECT_EQ(+got[0].f.streamType, QN_STREAM_TYPE_HB);

    // Three ways of breaking the stream: two jumps in the block numbers and one change of picture
    // size. Each case is expected to lose some frames and then recover.
    struct Case {
        const char* name;
        HbBlocks blocks;
    } cases[] = {
        {"Blocks 7, 8, 10", [] { HbBlocks b; b.first = 7; b.skipAfter = 1; return b; }()},
        {"Lost block in the middle", [] { HbBlocks b; b.skipAfter = 8; return b; }()},
        {"Picture size change", [] { HbBlocks b; b.resizeAt = 8; return b; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes es;
        const Bytes input = HbStream(c.blocks, &es);
        got = HbVideo(input);
        ASSERT_FALSE(got.empty());
        // The break must cost at least one frame. If all came out, the reader would have joined
        // data across a gap.
        ASSERT_LT(got.size(), n);
        // Frames come in order, whole; after the gap output resumes at an I frame.
        // The inner reader may resume inside an I unit (at its VO head): that I frame is
        // then the unit's tail.
        int prev = -1;
        bool resumed = false;
        // The last frame, which is followed by the zero padding, is left out of the comparison.
        for (size_t k = 0; k + 1 < got.size(); ++k) {
            const crfix::Got& g = got[k];
            int i = index(g);
            if (i < 0) {
                ASSERT_EQ(+g.f.frameSubType, 0) << "a frame that is no unit";
                ASSERT_FALSE(resumed);
                resumed = true;
                continue;
            }
            ASSERT_GT(i, prev);
            if (i != prev + 1) {
                EXPECT_EQ(+g.f.frameSubType, 0) << "resumed at unit " << i;
                resumed = true;
            }
            prev = i;
        }
        // One of the two signs of a resumption must have been seen, so a case that merely stops
        // early does not pass.
        EXPECT_TRUE(resumed);
    }
}

// ---- selector edge cases ----------------------------------------------------------------

Bytes Tone(size_t n, size_t offset = 0)
{
    size_t at = offset;
    return oldfix::Samples(at, n);
}

TEST(OldSelector, EdgeCases)
{
    SKIP_WITHOUT("ffmpeg");
    // 8-byte audio only: streamType 4, numbered from 1; the last waits for the flush.
    const oldfix::Fixture pure = oldfix::Build(oldfix::kPureAudio);
    ASSERT_FALSE(pure.bytes.empty());
    oldfix::ExpectFrames(crfix::FeedAllWays(&MakeSelector, pure.bytes, true, Flushed()), pure.put, "8-byte flushed");
    // Without a flush one frame fewer comes out, since the last one has no follower that confirms
    // its length.
    EXPECT_EQ(crfix::FeedAllWays(&MakeSelector, pure.bytes, false).size(), pure.put.size() - 1);
    // The 16-byte head: streamType 5.
    const oldfix::Fixture ex = oldfix::BuildPureAudio(12, 16);
    oldfix::ExpectFrames(crfix::FeedAllWays(&MakeSelector, ex.bytes, true, Flushed()), ex.put, "16-byte");
    // A sample index of 14 reads as 8000 Hz.
    {
        CKVOldStream r;
        const Bytes in = Cat({oldfix::OldAudio(Tone(80), 8, 14, 14), oldfix::OldAudio(Tone(80), 8, 14, 9)});
        const std::vector<crfix::Got> got = FeedWhole(r, in);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(+got[0].f.samplesPerSec, 8000);
        // The second frame shows that an index the reader does know is taken from the head, so
        // 8000 for index 14 is a fallback and not a fixed rate.
        EXPECT_EQ(+got[1].f.samplesPerSec, 48000);
    }
    // A stray 00 00 01 B6 between audio frames judges to nothing: the audio still comes out.
    {
        CKVOldStream r;
        const Bytes in = Cat({oldfix::OldAudio(Tone(80)), oldfix::OldAudio(Tone(80, 80)), Bytes{0, 0, 1, 0xB6, 9, 9},
                              oldfix::OldAudio(Tone(80, 160)), oldfix::OldAudio(Tone(80, 240))});
        const std::vector<crfix::Got> got = FeedWhole(r, in);
        size_t good = 0;
        for (const crfix::Got& g : got) good += g.f.errorFlags == 0 ? 1 : 0;
        EXPECT_EQ(good, 3u);  // the second, followed by the stray bytes, is a length error
        // Four audio frames give four records: three good ones and the length error. The stray
        // bytes get no record of their own.
        EXPECT_EQ(got.size(), 4u);
        EXPECT_EQ(r.GetType(), 0);
    }
    // HB is taken from the sixth sighting of the block id, counted over calls.
    {
        CKVOldStream r;
        Kavro::Quarn::CLogicData logic;
        crfix::Collector col;
        // The buffers are kept outside the loop that feeds them, so they stay valid through all
        // seven calls.
        std::vector<Bytes> calls;
        for (int b = 0; b < 7; ++b) {
            Bytes block = Head(16).Id(0, 0x000001F2).Le(12, static_cast<uint64_t>(b + 1), 4).b;
            // A 16-byte head and 1024 bytes of 0x55, which contain no start code that could lead
            // to a different judgement.
            block.resize(1040, 0x55);
            calls.push_back(Cat({block, oldfix::OldAudio(Tone(80, 80 * b), 16)}));
        }
        for (int b = 0; b < 7; ++b) {
            logic.JoinData(calls[b].data(), static_cast<int>(calls[b].size()));
            r.ParseData(&logic, &col);
            // Calls 0 to 4 bring five sightings, which is not enough. Call 5 brings the sixth and
            // the type changes there.
            EXPECT_EQ(r.GetType(), b < 5 ? 0 : QN_STREAM_TYPE_HB) << "call " << b;
        }
    }
    // A KVPT frame whose follower has not come is judged again on the next call.
    {
        const oldfix::Fixture kv = oldfix::Build(oldfix::kKvpt);
        ASSERT_FALSE(kv.bytes.empty());
        const size_t first = 8 + kv.put[0].payload.size();
        Bytes data = kv.bytes;
        CKVOldStream r;
        Kavro::Quarn::CLogicData logic;
        crfix::Collector col;
        // The first frame is complete, but just 2 bytes of the next one are in, too few to confirm
        // that a frame starts there.
        logic.JoinData(data.data(), static_cast<int>(first + 2));
        // Waiting for more input counts as success: the call returns 0, delivers nothing and
        // leaves the type undecided.
        EXPECT_EQ(r.ParseData(&logic, &col), 0);
        EXPECT_EQ(r.GetType(), 0);
        EXPECT_TRUE(col.got.empty());
        // Only the remaining bytes are joined, so the first frame must still be held in the logic
        // data from the call before.
        logic.JoinData(data.data() + first + 2, static_cast<int>(data.size() - first - 2));
        EXPECT_EQ(r.ParseData(&logic, &col), 0);
        EXPECT_EQ(r.GetType(), QN_STREAM_TYPE_KVPT);
        EXPECT_EQ(r.FlushBuffer(&logic, &col), 0);
        oldfix::ExpectFrames(col.got, kv.put, "KVPT in two calls");
    }
    // Audio, then a New I frame whose judging bytes are not all in: the audio before it is
    // delivered, the id waits; with the rest the New reader reads on from the id.
    {
        oldfix::Options o;
        o.leadAudio = 3;
        o.frames = 3;
        const oldfix::Fixture nw = oldfix::Build(oldfix::kNew4, o);
        Bytes data = nw.bytes;
        const size_t id = 3 * 168;
        CKVOldStream r;
        Kavro::Quarn::CLogicData logic;
        crfix::Collector col;
        logic.JoinData(data.data(), static_cast<int>(id + 10));
        r.ParseData(&logic, &col);
        EXPECT_EQ(r.GetType(), 0);
        ASSERT_EQ(col.got.size(), 2u);  // the third waits with the video frame after it
        logic.JoinData(data.data() + id + 10, static_cast<int>(data.size() - id - 10));
        r.ParseData(&logic, &col);
        r.FlushBuffer(&logic, &col);
        EXPECT_EQ(r.GetType(), QN_STREAM_TYPE_NEW);
        // Skips the two audio frames of the first call, so rest begins with the third one, put[2],
        // and the first video frame is put[3].
        const std::vector<crfix::Got> rest(col.got.begin() + 2, col.got.end());
        ASSERT_EQ(rest.size(), 7u);
        EXPECT_TRUE(rest[0].payload == nw.put[2].payload);
        // The waiting audio frame must not be mistaken for a damaged one while the selector hands
        // over to the New reader.
        EXPECT_EQ(+rest[0].f.errorFlags, 0);
        EXPECT_TRUE(rest[1].payload == nw.put[3].payload);
    }
}

TEST(OldSelector, NullArgumentsAndTypes)
{
    CKVOldStream r;
    Kavro::Quarn::CLogicData logic;
    crfix::Collector col;
    // A null for either argument is refused with QN_ERROR_PARAMETER, and the refused calls leave
    // the selector's type at 0.
    EXPECT_EQ(r.ParseData(nullptr, &col), QN_ERROR_PARAMETER);
    EXPECT_EQ(r.ParseData(&logic, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(r.FlushBuffer(&logic, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(r.GetType(), 0);
    for (int t : {3, 4, 192, 193, 5}) {
        std::unique_ptr<IStreamAnalzyer> sub(CKVOldStream::CreateOldStream(t));
        ASSERT_NE(sub, nullptr);
        // 192 and 193 are variants of the New reader and both report type 4. The other numbers are
        // returned as they were given.
        EXPECT_EQ(sub->GetType(), t == 192 || t == 193 ? 4 : t);
    }
    // A number without a reader gives a null pointer, so callers have to test the result before
    // using it.
    EXPECT_EQ(CKVOldStream::CreateOldStream(6), nullptr);
}

// ---- KVPT ------------------------------------------------------------------------------

// The VOP part of a unit (from its first 00 00 01 B6 on).
Bytes VopOf(const Bytes& u)
{
    // Written as i + 4 <= size so that a unit shorter than four bytes skips the loop. Subtracting
    // from the unsigned size would wrap around.
    for (size_t i = 0; i + 4 <= u.size(); ++i) {
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && u[i + 3] == 0xB6) return Bytes(u.begin() + static_cast<long>(i), u.end());
    }
    // A unit without a VOP gives an empty buffer.
    return {};
}

Bytes Kvpt(const Bytes& payload)
{
    // The head is 8 bytes: the text KVPT and a 32-bit little-endian length that counts the payload
    // without the head.
    return Cat({Head(8).Text(0, "KVPT").Le(4, payload.size(), 4).b, payload});
}

// A user data start code (B2) and six filler letters come first, which puts the rate in byte 10 of
// the block.
Bytes UserData(uint8_t rate) { return Bytes{0, 0, 1, 0xB2, 'a', 'b', 'c', 'd', 'e', 'f', rate, 'g'}; }

// An mpeg4 I unit of a 30 fps stream.
Bytes Mpeg4At30()
{
    const std::string path = testutil::TempPath(".m4v");
    // An empty result stands for a failed ffmpeg run, and the test asserts on it before it uses
    // the unit.
    if (!testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=30 -frames:v 1 -c:v mpeg4 -f m4v " + path)) return {};
    return testutil::ReadFile(path);
}

TEST(KvptStream, EdgeCases)
{
    SKIP_WITHOUT("ffmpeg");
    const auto& units = vendorfix::Units(vendorfix::kMpeg4);
    ASSERT_GE(units.size(), 3u);
    const Bytes iVop = VopOf(units[0].data);
    const Bytes at30 = Mpeg4At30();
    ASSERT_FALSE(at30.empty());
    // Right after a VOL the user data of the 30 fps unit gets a rate byte of 255.
    Bytes vol30 = at30;
    const Bytes vop30 = VopOf(at30);
    const Bytes user255 = UserData(255);
    // Inserting at the end less the VOP's size places the user data between the stream headers and
    // the picture. The VOL then comes first and its rate of 30 must win over the 255.
    vol30.insert(vol30.end() - static_cast<long>(vop30.size()), user255.begin(), user255.end());
    struct Case {
        const char* name;
        Bytes payload;
        int subType, codec, width, height, rate;
    } cases[] = {
        {"P frame before any I frame", units[1].data, 1, 0, 0, 0, 0},
        {"VOL rate over the user data", vol30, 0, 1, 176, 144, 30},
        {"User data rate 255", Cat({UserData(255), iVop}), 0, 1, 352, 288, 1},
        {"User data rate 150", Cat({UserData(150), iVop}), 0, 1, 352, 288, 25},
        {"User data rate 12", Cat({UserData(12), iVop}), 0, 1, 352, 288, 12},
        {"No VOL in the first 100 bytes", iVop, 0, 1, 352, 288, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kavro::Quarn::CKVPTStream r;
        // A second KVPT frame follows each payload, so the first one has a neighbour that confirms
        // its length. The checks look at the first frame.
        const std::vector<crfix::Got> got = FeedWhole(r, Cat({Kvpt(c.payload), Kvpt(units[2].data)}));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(+got[0].f.frameSubType, c.subType);
        EXPECT_EQ(+got[0].f.frameEncodeType, c.codec);
        EXPECT_EQ(+got[0].f.width, c.width);
        EXPECT_EQ(+got[0].f.height, c.height);
        // The user data's rate is not taken blindly: 12 stays 12, 150 becomes 25 and 255 becomes
        // 1. With neither a VOL nor user data the rate is 25.
        EXPECT_EQ(+got[0].f.frameRate, c.rate);
        EXPECT_TRUE(got[0].payload == c.payload);
    }
    // The group-of-VOP time code: hour 1, minute 27, marker, second 52.
    {
        Kavro::Quarn::CKVPTStream r;
        // The bytes 0B 7B 00 are read as bit fields: five bits 00001 for hour 1, six bits 011011
        // for minute 27, a marker bit, and six bits 101100 for second 44.
        const Bytes timed = Cat({Bytes{0, 0, 1, 0xB3, 0x0B, 0x7B, 0x00}, iVop});
        const std::vector<crfix::Got> got = FeedWhole(r, Kvpt(timed));
        ASSERT_EQ(got.size(), 1u);
        const QN_TIME t = got[0].f.frameTime;
        EXPECT_EQ(t.nHour, 1);
        EXPECT_EQ(t.nMinute, 27);
        EXPECT_EQ(t.nSecond, 44);
        // The time code holds no date, so the year stays 0.
        EXPECT_EQ(t.nYear, 0);
        // The stamp is the time of day in milliseconds: 87 minutes are 5220 seconds, plus 44 makes
        // 5264, so 5264000.
        EXPECT_EQ(+got[0].f.timeStamp, ((1 * 60 + 27) * 60 + 44) * 1000);
    }
    // A length beyond any frame is a length error; the frames after it are read.
    {
        Kavro::Quarn::CKVPTStream r;
        Bytes bad = Kvpt(units[1].data);
        // Read as a signed 32-bit number this length is -16, and adding the head size to it can
        // wrap around. It must be refused by both readings.
        crfix::PutLE(bad, 4, 0xFFFFFFF0u, 4);
        const std::vector<crfix::Got> got = FeedWhole(r, Cat({bad, Kvpt(units[0].data), Kvpt(units[1].data)}));
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(+got[0].f.errorFlags, QN_ERROR_FLAGS_LENGTH);
        EXPECT_TRUE(got[1].payload == units[0].data);
        EXPECT_TRUE(got[2].payload == units[1].data);
    }
}

// ---- New -------------------------------------------------------------------------------

TEST(NewStream, EdgeCases)
{
    SKIP_WITHOUT("ffmpeg");
    const auto& h264 = vendorfix::Units(vendorfix::kH264);
    const auto& m4 = vendorfix::Units(vendorfix::kMpeg4);
    ASSERT_GE(h264.size(), 2u);
    ASSERT_GE(m4.size(), 2u);
    const QN_TIME t2026 = oldfix::Time(2026, 1, 2, 3, 4, 5);
    // Builds a whole frame at a rate of 25. The key flag and the avc flag go to NewHead, and deint
    // and reserved are 0 unless a case needs them.
    auto frame = [](Format f, bool key, bool avc, const Bytes& u, int w, int h, const QN_TIME& t, int deint = 0,
                    int reserved = 0) {
        return Cat({oldfix::NewHead(f, key, avc, u.size(), 25, deint, w, h, t, reserved), u});
    };
    const Bytes pFollow = frame(oldfix::kNew4, false, true, h264[1].data, 0, 0, t2026);
    // variant is the number given to the CNewStream constructor, frames the exact count of records
    // expected, and check may be null.
    struct Case {
        const char* name;
        int variant;
        Bytes input;
        size_t frames;
        std::function<void(const std::vector<crfix::Got>&)> check;
    };
    const Case cases[] = {
        {"Variant 4: FB is an I frame with a 16-byte head", 4, frame(oldfix::kNew4, true, false, m4[0].data, 176, 144, t2026), 1,
         [&](const std::vector<crfix::Got>& g) {
             EXPECT_EQ(+g[0].f.frameSubType, 0);
             EXPECT_TRUE(g[0].payload == m4[0].data);
         }},
        {"Variant 192: FB is a P frame with an 8-byte head", 192,
         Cat({frame(oldfix::kNew192, true, false, m4[0].data, 176, 144, t2026),
              Cat({Head(8).Id(0, 0x1FB).Le(4, m4[1].data.size(), 4).b, m4[1].data})}),
         2,
         [&](const std::vector<crfix::Got>& g) {
             EXPECT_EQ(+g[1].f.frameSubType, 1);
             EXPECT_TRUE(g[1].payload == m4[1].data);
             EXPECT_EQ(+g[1].f.width, 176);
         }},
        {"Year 2050 reads 2008", 4, frame(oldfix::kNew4, true, true, h264[0].data, 176, 144, oldfix::Time(2050, 1, 1, 0, 0, 0)), 1,
         [](const std::vector<crfix::Got>& g) { EXPECT_EQ(g[0].f.frameTime.nYear, 2008); }},
        {"Year 2030 reads 2014", 192, frame(oldfix::kNew192, true, true, h264[0].data, 176, 144, oldfix::Time(2030, 1, 1, 0, 0, 0)), 1,
         [](const std::vector<crfix::Got>& g) { EXPECT_EQ(g[0].f.frameTime.nYear, 2014); }},
        {"Variant 193 keeps the year", 193, frame(oldfix::kNew193, true, true, h264[0].data, 176, 144, oldfix::Time(2050, 1, 1, 0, 0, 0)), 1,
         [](const std::vector<crfix::Got>& g) { EXPECT_EQ(g[0].f.frameTime.nYear, 2050); }},
        {"704 x 576 keeps deinterlace 0", 4, frame(oldfix::kNew4, true, true, h264[0].data, 704, 576, t2026), 1,
         [](const std::vector<crfix::Got>& g) { EXPECT_EQ(+g[0].f.deinterlace, 0); }},
        {"1280 x 720 gets 2", 4, frame(oldfix::kNew4, true, true, h264[0].data, 1280, 720, t2026), 1,
         [](const std::vector<crfix::Got>& g) { EXPECT_EQ(+g[0].f.deinterlace, 2); }},
        {"Single field H.264 gets 1", 4, frame(oldfix::kNew4, true, true, h264[0].data, 1280, 720, t2026, 0, 0x12), 1,
         [](const std::vector<crfix::Got>& g) { EXPECT_EQ(+g[0].f.deinterlace, 1); }},
        {"Deinterlace bits are taken", 4, frame(oldfix::kNew4, true, true, h264[0].data, 176, 144, t2026, 3), 1,
         [](const std::vector<crfix::Got>& g) { EXPECT_EQ(+g[0].f.deinterlace, 3); }},
        {"P frame before any I frame is numbered 0", 4, pFollow, 1,
         [](const std::vector<crfix::Got>& g) {
             EXPECT_EQ(+g[0].f.frameSeq, 0);
             EXPECT_EQ(+g[0].f.frameEncodeType, 0);
         }},
        {"Width without height is not delivered", 4,
         Cat({frame(oldfix::kNew4, true, true, h264[0].data, 176, 0, t2026), pFollow}), 0, nullptr},
        {"Data kind 4: the payload after 17 bytes", 4,
         Cat({oldfix::NewData(4, Bytes(30, 'x')), oldfix::NewData(3, Bytes(5, 'y')), oldfix::NewData(9, Bytes(20, 'z'))}), 3,
         [](const std::vector<crfix::Got>& g) {
             EXPECT_EQ(g[0].payload, Bytes(30, 'x'));
             EXPECT_EQ(+g[0].f.frameType, QN_FRAME_TYPE_DATA);
             // The frame length counts the 17 bytes ahead of the payload: 17 + 30 = 47.
             EXPECT_EQ(+g[0].f.frameLen, 47);
             // Four id bytes, one kind byte and the five bytes of data make the 10.
             EXPECT_EQ(g[1].payload.size(), 10u);  // kind 3 has no data head: id and kind byte count
             // Data frames are counted whatever their kind, so the third one has number 3.
             EXPECT_EQ(+g[2].f.frameSeq, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A local copy lets the factory lambda capture just this number by value.
        const int variant = c.variant;
        std::vector<crfix::Got> got = crfix::FeedAllWays([variant] { return new Kavro::Quarn::CNewStream(variant); },
                                                         c.input, true, Flushed());
        ASSERT_EQ(got.size(), c.frames);
        if (c.check) c.check(got);
    }
    // Only the low 24 bits of the length count, written back into the head.
    {
        Bytes in = frame(oldfix::kNew4, true, true, h264[0].data, 176, 144, t2026);
        // Byte 15 is the top byte of the length field at offset 12. Taken as part of the length,
        // 0x7E there would add more than two thousand million bytes.
        in[15] = 0x7E;
        Kavro::Quarn::CNewStream r(4);
        Kavro::Quarn::CLogicData logic;
        crfix::Collector col;
        logic.JoinData(in.data(), static_cast<int>(in.size()));
        r.ParseData(&logic, &col);
        r.FlushBuffer(&logic, &col);
        ASSERT_EQ(col.got.size(), 1u);
        // The reader clears the byte in the buffer that was passed to JoinData, so input must lie
        // in memory that may be written to.
        EXPECT_EQ(in[15], 0);
    }
    // A body longer than the input: at the end a length error up to the next id, and the
    // frames after it are read.
    {
        Bytes bad = frame(oldfix::kNew4, true, true, h264[0].data, 176, 144, t2026);
        // 0xFFFFF0 fits in 24 bits, so masking the top byte does not help here: the body really
        // claims 16777200 bytes, more than will ever arrive.
        crfix::PutLE(bad, 12, 0xFFFFF0, 3);
        const Bytes in = Cat({bad, frame(oldfix::kNew4, true, true, h264[0].data, 176, 144, t2026), pFollow});
        const std::vector<crfix::Got> got =
            crfix::FeedAllWays([] { return new Kavro::Quarn::CNewStream(4); }, in, true, Flushed());
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(+got[0].f.errorFlags, QN_ERROR_FLAGS_LENGTH);
        // The error record covers the whole bad frame, head and payload, and stops right at the id
        // of the next one, so no good byte is swallowed.
        EXPECT_EQ(+got[0].f.frameLen, static_cast<int>(bad.size()));
        EXPECT_TRUE(got[1].payload == h264[0].data);
        EXPECT_EQ(+got[2].f.frameSeq, 2);
    }
}

// ---- damage ----------------------------------------------------------------------------

TEST(OldDamage, GarbageResyncHostileLengthsAndMutation)
{
    SKIP_WITHOUT("ffmpeg");
    struct Case {
        Format format;
        vendorfix::Codec codec;
        // Each entry is an offset and a width in bytes. HB has two of them: the block number at 12
        // and the picture size at 6, which are no lengths but are overwritten in the same way.
        std::vector<crfix::LengthField> lengths;  // in the first video head
        size_t headSize;
    } cases[] = {
        {oldfix::kKvpt, vendorfix::kMpeg4, {{4, 4}}, 8},
        {oldfix::kNew4, vendorfix::kH264, {{12, 4}}, 16},
        {oldfix::kNew193, vendorfix::kMpeg4, {{12, 4}}, 20},
        {oldfix::kHb, vendorfix::kMpeg4, {{12, 4}, {6, 2}}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        oldfix::Options o;
        o.codec = c.codec;
        const oldfix::Fixture fx = oldfix::Build(c.format, o);
        ASSERT_FALSE(fx.bytes.empty());
        const size_t bound = fx.bytes.size() + 4096;
        if (c.format != oldfix::kHb) {
            // Garbage before the stream and between two copies of it.
            Bytes garbage(777);
            // Neighbouring bytes differ by 37 modulo 256, so neither a 00 00 01 start code nor the
            // text KVPT can occur inside the garbage.
            for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
            const std::vector<crfix::Got> got =
                crfix::FeedAllWays(&MakeSelector, Cat({garbage, fx.bytes, garbage, fx.bytes}), true, Flushed());
            size_t video = 0;
            for (const crfix::Got& g : got) video += g.f.frameType == QN_FRAME_TYPE_VIDEO && g.f.errorFlags == 0;
            size_t put = 0;
            for (const oldfix::Put& p : fx.put) put += p.type == QN_FRAME_TYPE_VIDEO;
            // The two copies may lose two video frames between them, where garbage meets the
            // stream. With 10 video frames put in, at least 18 must come back.
            EXPECT_GE(video, 2 * put - 2);
        }
        for (const crfix::LengthField& field : c.lengths) {
            crfix::HostileLengthRun(&MakeSelector, fx.bytes, 0, c.headSize, field, bound);
            // The same fields are tried again on the reader itself, since the selector may turn a
            // damaged head down before the reader sees it. The numbers are those that
            // CreateOldStream takes.
            crfix::HostileLengthRun([&] { return Kavro::Quarn::CKVOldStream::CreateOldStream(
                                          c.format == oldfix::kKvpt ? 3 : c.format == oldfix::kHb ? 5 :
                                          c.format == oldfix::kNew193 ? 193 : 4); },
                                    fx.bytes, 0, c.headSize, field, bound);
        }
        crfix::MutationRun(&MakeSelector, fx.bytes, 120, 21, bound, false);
        crfix::MutationRun(&MakeSelector, fx.bytes, 120, 22, bound, true);
    }
    // Pure audio with hostile data lengths.
    const oldfix::Fixture pure = oldfix::Build(oldfix::kPureAudio);
    // Aims at the fourth audio frame, at byte 504, whose 8-byte head holds its data length in the
    // two bytes at offset 6. The frames before it are intact.
    crfix::HostileLengthRun(&MakeSelector, pure.bytes, 168 * 3, 8, crfix::LengthField{6, 2}, pure.bytes.size() + 4096);
    crfix::MutationRun(&MakeSelector, pure.bytes, 120, 23, pure.bytes.size() + 4096, true);
}

}  // namespace
