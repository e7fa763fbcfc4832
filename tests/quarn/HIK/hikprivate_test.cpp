// The HIK private stream reader on streams built around libx264 units and A-law blocks:
// every head kind forced and detected, the frames put in given back whole, byte by byte
// and in pieces, the edge cases of groups and blocks, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "FileReaderFixtures.h"
#include "HikFixtures.h"
#include "IAnalyzer/FrameInfo.h"
#include "Quarn/Quarn.h"
#include "ParserMethod/FileClasses.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "TestUtil.h"

namespace {

using hikfix::Bytes;
using hikfix::Head;
using Kavro::Quarn::CHikPrivateStream;
using Kavro::Quarn::IStreamAnalzyer;

// Returns a new reader that the caller owns; ShortLastBlockWaits puts it in a unique_ptr. It is a
// plain function so its address can go to the crfix runs that need a reader factory.
IStreamAnalzyer* Make() { return new CHikPrivateStream(); }

using crfix::Cat;

// Compares frames with the units put in, pairwise and in order. Stream type and a zero time stamp
// are expected of all frames, so they are fixed here and not taken from Put.
void ExpectFrames(const std::vector<crfix::Got>& got, const std::vector<hikfix::Put>& put, const std::string& what)
{
    // Guards the indexing of got below. A failed ASSERT returns from this helper alone, so the
    // calling test goes on with its next check.
    ASSERT_EQ(got.size(), put.size()) << what;
    for (size_t i = 0; i < put.size(); ++i) {
        const Kavro::Quarn::FrameInfo& f = got[i].f;
        const hikfix::Put& p = put[i];
        SCOPED_TRACE(what + ", frame " + std::to_string(i));
        // Unary plus promotes a small integer field to int, so a char-sized value prints as a
        // number when the check fails.
        EXPECT_EQ(+f.frameType, p.type);
        EXPECT_EQ(+f.frameSubType, p.subType);
        EXPECT_EQ(+f.frameEncodeType, p.codec);
        EXPECT_EQ(+f.width, p.width);
        EXPECT_EQ(+f.height, p.height);
        EXPECT_EQ(+f.frameRate, p.rate);
        EXPECT_EQ(+f.frameSeq, p.seq);
        EXPECT_EQ(+f.samplesPerSec, p.samples);
        EXPECT_EQ(+f.bitsPerSample, p.bits);
        EXPECT_EQ(+f.channels, p.channels);
        EXPECT_EQ(+f.streamType, QN_STREAM_TYPE_HIK_PRIVATE);
        EXPECT_EQ(+f.timeStamp, 0);
        // The byte compare covers the whole time struct, including anything the message leaves
        // out. A failure that prints the right date and second therefore points to a field after
        // the seconds or to padding.
        EXPECT_EQ(std::memcmp(&f.frameTime, &p.time, sizeof(p.time)), 0)
            << f.frameTime.nYear << '-' << f.frameTime.nMonth << '-' << f.frameTime.nDay << ' ' << f.frameTime.nHour
            << ':' << f.frameTime.nMinute << ':' << f.frameTime.nSecond;
        EXPECT_TRUE(got[i].payload == p.payload);
    }
}

struct HeadCase {
    const char* name;
    hikfix::HeadKind head;
};
// gtest prints the parameter with this; without it a failure would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const HeadCase& c) { return os << c.name; }

// Carries no state. It lets both TEST_P bodies below run once for each head kind in the
// instantiation.
class HikHeads : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HikHeads, ReaderGivesTheUnitsPutInHoweverCut)
{
    SKIP_WITHOUT("ffmpeg");
    hikfix::Options o;
    o.head = GetParam().head;
    const hikfix::Fixture fx = hikfix::Build(o);
    ASSERT_FALSE(fx.bytes.empty());
    crfix::FeedOptions flush;
    flush.flush = true;
    ExpectFrames(crfix::FeedAllWays(&Make, fx.bytes, true, flush), fx.put, "flushed");
    // Without the flush the last group waits for the bytes a next group would bring.
    std::vector<hikfix::Put> allButLast(fx.put.begin(), fx.put.end() - 1);
    // One frame fewer is expected, which holds because the fixture's last group carries a single
    // frame. A fixture ending in a group of several frames would need a longer cut from the list.
    ExpectFrames(crfix::FeedAllWays(&Make, fx.bytes, false), allButLast, "not flushed");
    // With the callback user value of a file pass.
    int tag = 0;
    crfix::FeedOptions user;
    user.flush = true;
    user.user = &tag;
    // The contents were compared above, so the count is enough to show that a user value loses no
    // frames.
    EXPECT_EQ(crfix::FeedAllWays(&Make, fx.bytes, false, user).size(), fx.put.size());
}

TEST_P(HikHeads, ForcedAndDetectedHandlesGiveTheUnitsPutIn)
{
    SKIP_WITHOUT("ffmpeg");
    hikfix::Options o;
    o.head = GetParam().head;
    const hikfix::Fixture fx = hikfix::Build(o);
    ASSERT_FALSE(fx.bytes.empty());
    // Type 0 leaves the handle to detect the format, while the other value forces it. The frames
    // and the type reported in seen must be the same on both paths.
    for (int type : {int(QN_STREAM_TYPE_HIK_PRIVATE), 0}) {
        int seen = 0;
        ExpectFrames(crfix::ThroughHandle(fx.bytes, type, &seen, 2000), fx.put, type == 0 ? "detected" : "forced");
        EXPECT_EQ(seen, QN_STREAM_TYPE_HIK_PRIVATE);
    }
}

// The last argument turns the name into part of the test's name, so names here must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Heads, HikHeads,
                         ::testing::Values(HeadCase{"NoHead", hikfix::kNoHead}, HeadCase{"FilePal", hikfix::kFileHead},
                                           HeadCase{"FileNtsc", hikfix::kFileNtsc},
                                           HeadCase{"MediaInfo", hikfix::kMediaHead}, HeadCase{"Hkh4", hikfix::kHkh4}),
                         [](const ::testing::TestParamInfo<HeadCase>& i) { return std::string(i.param.name); });

// Picture size packed as width in the low 16 bits and height in the high 16: 176 and 144 give
// 0x009000B0. IndexReparseOfOneBlock reads the two back as width and height.
const uint32_t kExplicit = 176u | (144u << 16);
const Bytes& U(size_t i) { return vendorfix::Units(vendorfix::kH264)[i].data; }
// Makes the 48-byte head alone. The block count is what the head claims, and the caller appends
// the blocks, so a case can claim more than it supplies.
Bytes VideoGroup(uint32_t blocks, uint32_t size = kExplicit) { return hikfix::GroupHead(false, blocks, size, 0, 0); }

struct Edge {
    const char* name;
    // Built on demand: creating the table touches no units, and a case's bytes are made when Table
    // reaches it, after the skip and the unit count check.
    std::function<Bytes()> make;
    size_t frames;                // frames handed on, flushed
    std::function<void(const std::vector<crfix::Got>&)> check;
};

std::vector<Edge> Edges()
{
    // The first two cases set block counts against the kind of group: a video group claiming four
    // blocks gives no frame, while an audio group of six gives all six.
    return {
        {"FourBlocksInAVideoGroupAreRefused", [] { return Cat({VideoGroup(4), hikfix::Block(0x1003, U(0))}); }, 0,
         nullptr},
        {"AudioGroupTakesSixBlocks",
         [] {
             Bytes b = hikfix::GroupHead(true, 6, 0, 0, 0);
             for (int i = 0; i < 6; ++i) vendorfix::Append(b, hikfix::Block(0x1001, Bytes(160, 0xD5)));
             return b;
         },
         6, nullptr},
        {"DataWithStartCodeIsThePayload", [] { return Cat({VideoGroup(1), hikfix::Block(0x1003, U(0))}); }, 1,
         [](const std::vector<crfix::Got>& g) {
             // The 20-byte block head is cut from the payload when the data opens with a start
             // code, but frameLen still counts it.
             EXPECT_TRUE(g[0].payload == U(0));
             EXPECT_EQ(+g[0].f.frameLen, static_cast<int>(U(0).size() + 20));
         }},
        {"DataWithoutStartCodeKeepsItsBlockHead",
         [] { return Cat({VideoGroup(1), hikfix::Block(0x1004, Bytes(U(1).begin() + 1, U(1).end()))}); }, 1,
         [](const std::vector<crfix::Got>& g) {
             // Dropping the unit's first byte leaves no start code that the reader accepts, so the
             // block head stays in the payload. A 1000-byte unit gives 999 + 20 = 1019 bytes.
             EXPECT_EQ(+g[0].f.frameSubType, 1);
             EXPECT_EQ(g[0].payload.size(), U(1).size() - 1 + 20);
             EXPECT_EQ(g[0].payload[0], 0x04);  // the block type's low byte
         }},
        {"CodedSizeWithoutFileHeadIsRefused",
         [] { return Cat({VideoGroup(1, 0x1001), hikfix::Block(0x1003, U(0))}); }, 0, nullptr},
        {"OtherBlocksGiveNothingAndAreSteppedOver",
         [] {
             // All three blocks count towards the group's 3. The skipped ones hold 100 and 7
             // bytes, so a step of the wrong length would miss the video block behind them.
             return Cat({VideoGroup(3), hikfix::Block(0x2001, Bytes(100, 0x01)), hikfix::Block(0x3002, Bytes(7, 0x00)),
                         hikfix::Block(0x1003, U(0))});
         },
         1, [](const std::vector<crfix::Got>& g) { EXPECT_TRUE(g[0].payload == U(0)); }},
        {"BFrameAndInterlacedFlag", [] { return Cat({VideoGroup(1), hikfix::Block(0x1005, U(1), 0x20)}); }, 1,
         [](const std::vector<crfix::Got>& g) {
             // Block type 0x1005 maps to subtype 2, as 0x1003 maps to 0 and 0x1004 to 1 elsewhere
             // in these tests. The 0x20 passed to Block is what the deinterlace value of 0 goes
             // with.
             EXPECT_EQ(+g[0].f.frameSubType, 2);
             EXPECT_EQ(+g[0].f.deinterlace, 0);
         }},
        {"BlockTooLargeForThePictureIsSkipped",
         [] { return Cat({hikfix::GroupHead(false, 1, 16u | (16u << 16), 0, 0), hikfix::Block(0x1003, U(0))}); }, 0,
         nullptr},
        {"GarbageBeforeAndBetweenGroups",
         [] {
             // With 333 bytes in front, the first group starts at an odd offset, so the search for
             // a head can't count on alignment.
             return Cat({Bytes(333, 0x5A), VideoGroup(1), hikfix::Block(0x1003, U(0)), Bytes(77, 0x01), VideoGroup(1),
                         hikfix::Block(0x1004, U(1))});
         },
         2, nullptr},
    };
}

TEST(HikEdges, Table)
{
    SKIP_WITHOUT("ffmpeg");
    // The cases index units 0 and 1 without a range check of their own, so this has to come before
    // any make() call.
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 2u);
    crfix::FeedOptions flush;
    flush.flush = true;
    for (const Edge& e : Edges()) {
        SCOPED_TRACE(e.name);
        const std::vector<crfix::Got> got = crfix::FeedAllWays(&Make, e.make(), true, flush);
        // Must stay ahead of the check, which reads g[0]. A mismatch ends the whole table, so
        // later cases don't run.
        ASSERT_EQ(got.size(), e.frames);
        // An empty std::function tests false, and calling it would throw; cases with nothing more
        // to check leave it null.
        if (e.check) e.check(got);
    }
}

// The first group's last block is short: nothing of the group before all of it is there.
TEST(HikEdges, ShortLastBlockWaits)
{
    SKIP_WITHOUT("ffmpeg");
    const Bytes first = Cat({VideoGroup(2), hikfix::Block(0x1003, U(0)), hikfix::Block(0x1004, U(1))});
    const Bytes input = Cat({first, VideoGroup(1), hikfix::Block(0x1004, U(2))});
    // Ends the first piece 10 bytes before the end of the group's second block, so the first block
    // is complete and the second is not.
    const size_t cut = first.size() - 10;
    std::unique_ptr<IStreamAnalzyer> r(Make());
    Bytes data = input;
    Kavro::Quarn::CLogicData logic;
    crfix::Collector col;
    logic.JoinData(data.data(), static_cast<int>(cut));
    // Waiting for more bytes is not an error: the call returns 0 with no frame, even for the block
    // that is complete.
    EXPECT_EQ(r->ParseData(&logic, &col), 0);
    EXPECT_TRUE(col.got.empty());
    // Only the bytes after the cut are added, so the first piece must still be held from the call
    // before.
    logic.JoinData(data.data() + cut, static_cast<int>(input.size() - cut));
    EXPECT_EQ(r->ParseData(&logic, &col), 0);
    // The completed group gives both its frames at once. The one-block group behind it is held
    // until the flush below, which brings the third.
    ASSERT_EQ(col.got.size(), 2u);
    EXPECT_TRUE(col.got[1].payload == U(1));
    EXPECT_EQ(r->FlushBuffer(&logic, &col), 0);
    ASSERT_EQ(col.got.size(), 3u);
    EXPECT_TRUE(col.got[2].payload == U(2));
}

// A headless stream names no audio codec: the information callback hears code 2 once per
// audio frame.
TEST(HikEdges, UnknownAudioCodecIsReportedPerFrame)
{
    SKIP_WITHOUT("ffmpeg");
    const hikfix::Fixture fx = hikfix::Build();
    ASSERT_FALSE(fx.bytes.empty());
    // Calls of any other shape are counted apart, so a wrong code or unexpected data fails the
    // test instead of going unnoticed.
    struct Heard {
        int codes = 0, others = 0;
    } heard;
    CHikPrivateStream reader;
    // The lambda captures nothing, so it can serve as a plain function pointer; the counters reach
    // it through the user pointer.
    reader.SetInfoProcCallback(
        [](int code, char* data, int length, void* user) {
            Heard* h = static_cast<Heard*>(user);
            if (code == 2 && data == nullptr && length == 0)
                ++h->codes;
            else
                ++h->others;
        },
        &heard);
    crfix::FeedOptions flush;
    flush.flush = true;
    // One feed of this one reader, because repeated runs would multiply the count of callbacks.
    const crfix::FeedResult r = crfix::Feed(reader, fx.bytes, testutil::PiecesWhole(fx.bytes.size()), flush);
    // Half of the fixture's frames are audio: 20 frames put in would mean 10 calls.
    EXPECT_EQ(heard.codes, static_cast<int>(fx.put.size() / 2));
    EXPECT_EQ(heard.others, 0);
}

// A video block read back from a file, with and without its group head.
TEST(HikEdges, IndexReparseOfOneBlock)
{
    SKIP_WITHOUT("ffmpeg");
    CHikPrivateStream reader;
    QN_INDEX_INFO index{};
    Bytes withGroup = Cat({VideoGroup(1), hikfix::Block(0x1003, U(0))});
    Kavro::Quarn::FrameInfo f{};
    f.framePointer = withGroup.data();
    f.frameLen = static_cast<int>(withGroup.size());
    ASSERT_EQ(reader.ParseData(&index, &f), 0);
    EXPECT_EQ(+f.frameType, QN_FRAME_TYPE_VIDEO);
    EXPECT_EQ(+f.frameSubType, 0);
    EXPECT_EQ(+f.width, 176);
    EXPECT_EQ(+f.height, 144);
    EXPECT_EQ(+f.frameRate, 25);
    EXPECT_EQ(+f.frameEncodeType, 129);
    EXPECT_EQ(+f.frameSeq, 1);
    // The stream starts right after the 48-byte group head and keeps the 20-byte block head, even
    // though the data has a start code. Reading from a stream cuts that head off in the same case.
    EXPECT_EQ(+f.streamPointer, withGroup.data() + 48);
    EXPECT_EQ(+f.streamLen, static_cast<int>(U(0).size() + 20));
    Bytes bare = hikfix::Block(0x1004, U(1));
    // Cleared so that values left by the first parse can't satisfy the checks below.
    f = Kavro::Quarn::FrameInfo{};
    f.framePointer = bare.data();
    f.frameLen = static_cast<int>(bare.size());
    ASSERT_EQ(reader.ParseData(&index, &f), 0);
    EXPECT_EQ(+f.frameSubType, 1);
    // The reader is the same one, and its sequence number runs on from 1 across calls.
    EXPECT_EQ(+f.frameSeq, 2);
    EXPECT_EQ(+f.streamPointer, bare.data());
    Bytes audio = hikfix::Block(0x1001, Bytes(160, 0xD5));
    f = Kavro::Quarn::FrameInfo{};
    f.framePointer = audio.data();
    f.frameLen = static_cast<int>(audio.size());
    EXPECT_EQ(reader.ParseData(&index, &f), QN_ERROR_PARAMETER);
    // One byte less than a group head.
    f.frameLen = 47;
    EXPECT_EQ(reader.ParseData(&index, &f), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.ParseData(nullptr, &f), QN_ERROR_PARAMETER);
}

TEST(HikEdges, NullArguments)
{
    // No data has been joined, so the errors come from the null arguments and not from the input.
    CHikPrivateStream reader;
    Kavro::Quarn::CLogicData logic;
    crfix::Collector col;
    EXPECT_EQ(reader.ParseData(nullptr, &col), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.ParseData(&logic, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.FlushBuffer(&logic, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.GetType(), QN_STREAM_TYPE_HIK_PRIVATE);
}

// Hostile block sizes in the first and in a middle block head, and the group's block
// count; then damaged copies: every run ends, holds bounded bytes, frames lie in the data.
TEST(HikDamage, HostileSizesAndMutation)
{
    SKIP_WITHOUT("ffmpeg");
    hikfix::Options o;
    o.head = hikfix::kFileHead;
    const hikfix::Fixture fx = hikfix::Build(o);
    ASSERT_FALSE(fx.bytes.empty());
    const size_t bound = fx.bytes.size() + 4096;
    for (size_t g : {fx.groups[0], fx.groups[fx.groups.size() / 2], fx.groups[1]}) {
        // The block head follows the 48-byte group head, and its 4-byte size lies at offset 16.
        // For a group at 1000 that is bytes 1064 to 1067; the group's block count, set on the next
        // line, is in 1016 to 1019.
        crfix::HostileLengthRun(&Make, fx.bytes, g + 48, 20, crfix::LengthField{16, 4}, bound);
        crfix::HostileLengthRun(&Make, fx.bytes, g, 48, crfix::LengthField{16, 4}, bound);
    }
    crfix::MutationRun(&Make, fx.bytes, 150, 11, bound, false);
    crfix::MutationRun(&Make, fx.bytes, 150, 12, bound, true);
}

// A block size past the cap fails the block test, so a group never waits for it.
TEST(HikDamage, BlockBeyondTheCapDoesNotHoldTheStream)
{
    SKIP_WITHOUT("ffmpeg");
    // A picture size large enough that the 32-bit bound admits a 40 MiB block.
    const uint32_t big = 8192u | (4096u << 16);
    Bytes bad = hikfix::Block(0x1003, U(0));
    // Overwrites just the size field: the block claims 40 MiB, but the data behind it is still the
    // one small unit.
    crfix::PutLE(bad, 16, 40u * 1024 * 1024, 4);
    // Two good groups follow the bad one. The 28 zero bytes let the last group out without a
    // flush, since a group at the very end of the input would be held back.
    const Bytes input = Cat({hikfix::GroupHead(false, 1, big, 0, 0), bad, VideoGroup(1), hikfix::Block(0x1003, U(0)),
                             VideoGroup(1), hikfix::Block(0x1004, U(1)), Bytes(28, 0)});
    const std::vector<crfix::Got> got = crfix::FeedAllWays(&Make, input, true);
    // Two and not three: the bad block gives no frame although its data is a real unit. Had the
    // reader waited for 40 MiB, nothing would have come out.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].payload == U(0));
}

// The file class indexes a whole file and reads every frame back by its entry.
TEST(HikPrivateFile, IndexesAndReadsEveryFrameBack)
{
    SKIP_WITHOUT("ffmpeg");
    hikfix::Options o;
    o.head = hikfix::kFileHead;
    const hikfix::Fixture fx = hikfix::Build(o);
    ASSERT_FALSE(fx.bytes.empty());
    const std::string path = testutil::TempPath(".hik");
    ASSERT_TRUE(testutil::WriteFile(path, fx.bytes.data(), fx.bytes.size()));
    Kavro::Quarn::CHikPrivateFile file;
    readerfix::Collector cb;
    Kavro::Quarn::IFileManipPtr handle = readerfix::OpenRead(path);
    ASSERT_EQ(file.ParseFile(handle, &cb), 0);
    ASSERT_EQ(cb.entries.size(), fx.put.size());
    for (size_t i = 0; i < fx.put.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        readerfix::Entry& e = cb.entries[i];
        EXPECT_EQ(+e.frame.frameType, fx.put[i].type);
        EXPECT_EQ(+e.frame.frameSubType, fx.put[i].subType);
        // The entry points at the block, 48 bytes past the start of its group. Frame i matches
        // group i, so this relies on a fixture with one block in each group.
        EXPECT_EQ(e.index.frameOffset, static_cast<int64_t>(fx.groups[i] + 48));
        // The read fills in the frame through a pointer, so it works on copies and leaves the
        // collected entries as the pass gave them.
        Kavro::Quarn::FrameInfo f = e.frame;
        QN_INDEX_INFO index = e.index;
        ASSERT_EQ(file.GetFrameByIndex(&index, &f, nullptr), 0);
        // Has to stop the test on null, because the next line builds a byte vector from this
        // pointer.
        ASSERT_NE(f.streamPointer, nullptr);
        EXPECT_TRUE(Bytes(f.streamPointer, f.streamPointer + f.streamLen) == fx.put[i].payload);
    }
}

}  // namespace
