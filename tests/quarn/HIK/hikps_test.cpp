// The HIK PS reader and its demultiplexer on streams packed by make_ps.py --hik around
// libx264's default B frames and A-law: the pushed stream against ffprobe (reader, forced
// and detected handles, every way of cutting it), one container frame per call as the Star
// and ASF readers give them, the index re-parse, the demultiplexer's edge cases on
// hand-made packs, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <algorithm>
#include <random>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "HikFixtures.h"
#include "IAnalyzer/FrameInfo.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/HIK/HIKPSStream.h"
#include "StreamAnalzyer/HIK/MPEG2PSDemux.h"
#include "TestUtil.h"

namespace {

using hikfix::Bytes;
using Kavro::Quarn::CHikPsStream;
using Kavro::Quarn::CMPEG2PSDemux;
using Kavro::Quarn::FrameInfo;
using Kavro::Quarn::IStreamAnalzyer;
using Kavro::Quarn::PS_GLOBAL_TIME;
namespace ps = hikfix::ps;

// The caller owns the returned reader. The length-damage test wraps it in a unique_ptr, and
// helpers that need readers take the address of this function instead of an object.
IStreamAnalzyer* Make() { return new CHikPsStream(); }

// Expands to several statements, the last one completed by the semicolon at the call, so it cannot
// stand as the unbraced body of an if.
#define NEED_TOOLS()               \
    SKIP_WITHOUT("ffmpeg");        \
    SKIP_WITHOUT("ffprobe");       \
    SKIP_WITHOUT("python3")

// Bit 8 of the milliseconds does not survive the descriptor, so a value here must have it clear.
// 200 is below 256 and comes through unchanged.
const QN_TIME kMapTime{2024, 3, 5, 6, 7, 8, 200};  // the time make_ps.py's descriptor 0x40 carries

// Adds milliseconds by turning the time into seconds since the epoch and back, so carries over
// minute, day, month and year come from the C library. The sum of nMilliSecond and ms must not be
// negative, because the remainder would then be a negative millisecond. With .200 and 840 ms the
// total is 1040, giving one more second and .040.
QN_TIME AddMs(QN_TIME t, long long ms)
{
    struct tm tm0 = {};
    tm0.tm_year = t.nYear - 1900;
    tm0.tm_mon = t.nMonth - 1;
    tm0.tm_mday = t.nDay;
    tm0.tm_hour = t.nHour;
    tm0.tm_min = t.nMinute;
    const long long total = t.nMilliSecond + ms;
    // May go past 59 here. timegm normalises out-of-range fields, and because it works in UTC no
    // daylight saving jump can shift the result.
    tm0.tm_sec = t.nSecond + static_cast<int>(total / 1000);
    const time_t s = timegm(&tm0);
    struct tm out;
    gmtime_r(&s, &out);
    return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec,
            static_cast<int>(total % 1000)};
}

// Putting all seven fields in one string lets a single EXPECT_EQ compare whole times and print
// both readably on failure.
std::string Str(const QN_TIME& t)
{
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute,
                  t.nSecond, t.nMilliSecond);
    return b;
}

// Copies the matching records in arrival order, which the frame-by-frame comparison with ffprobe
// depends on.
std::vector<crfix::Got> OfType(const std::vector<crfix::Got>& all, int type)
{
    std::vector<crfix::Got> out;
    for (const crfix::Got& g : all)
        if (g.f.frameType == type) out.push_back(g);
    return out;
}

// Video frames against ffprobe's packets: count, key flags, PTS / 90; audio by count.
void ExpectProbed(const std::vector<crfix::Got>& got, const hikfix::PsFixture& fx, const std::string& what)
{
    SCOPED_TRACE(what);
    const std::vector<crfix::Got> video = OfType(got, QN_FRAME_TYPE_VIDEO), audio = OfType(got, QN_FRAME_TYPE_AUDIO);
    // The loop below indexes probedVideo by the same i, so a count mismatch has to stop here.
    // ASSERT returns from this helper alone, and the calling test carries on after it.
    ASSERT_EQ(video.size(), fx.probedVideo.size());
    // Collects the video payloads back to back. Equality with the whole elementary stream catches
    // bytes lost, doubled or moved across a frame boundary, which counts and stamps would not
    // show.
    Bytes es;
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].f.frameSubType == 0, fx.probedVideo[i].key) << i;
        // PTS runs at 90 kHz and timeStamp in milliseconds, so 3600 ticks become 40. The unary
        // plus passes a promoted copy of the field, so the macro binds no reference to the member
        // and small integer types print as numbers.
        EXPECT_EQ(+video[i].f.timeStamp, fx.probedVideo[i].pts / 90) << i;
        EXPECT_EQ(+video[i].f.streamType, QN_STREAM_TYPE_HIK_PS) << i;
        es.insert(es.end(), video[i].payload.begin(), video[i].payload.end());
    }
    EXPECT_TRUE(es == fx.video) << "video bytes differ";
    // Checked against the packer's own count first and ffprobe's second, so a disagreement shows
    // which of the two differs.
    ASSERT_EQ(audio.size(), fx.audioFrames);
    EXPECT_EQ(audio.size(), fx.probedAudio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(+audio[i].f.frameEncodeType, QN_ENCODE_AUDIO_G711A) << i;
        EXPECT_EQ(+audio[i].f.samplesPerSec, 8000) << i;
        // A-law takes one byte per sample, so 320 bytes at 8000 Hz are 40 ms of mono sound.
        EXPECT_EQ(audio[i].payload.size(), 320u) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Stream mode

TEST(HikPsStreamMode, FramesEqualFfprobeHoweverCut)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700 --imkh");
    ASSERT_FALSE(fx.bytes.empty());
    // Guards against a fixture so short that the comparison would pass on next to nothing.
    ASSERT_GT(fx.probedVideo.size(), 40u);
    crfix::FeedOptions flush;
    // A pending video frame is handed on when the next one starts. The last frame has no
    // successor, so without the flush the count would fall short.
    flush.flush = true;
    const std::vector<crfix::Got> got = crfix::FeedAllWays(&Make, fx.bytes, true, flush);
    ExpectProbed(got, fx, "reader");
    // The media-info head tells the audio attributes the descriptors leave open.
    for (const crfix::Got& g : OfType(got, QN_FRAME_TYPE_AUDIO)) {
        EXPECT_EQ(+g.f.channels, 1);
        EXPECT_EQ(+g.f.bitsPerSample, 16);
    }
}

TEST(HikPsStreamMode, ForcedAndDetectedHandles)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700 --imkh");
    ASSERT_FALSE(fx.bytes.empty());
    // Type 0 leaves the handle to work out the format from the data, while the other value names
    // it up front. Both must give the same frames.
    for (int type : {int(QN_STREAM_TYPE_HIK_PS), 0}) {
        int seen = 0;
        ExpectProbed(crfix::ThroughHandle(fx.bytes, type, &seen, 3000), fx, type == 0 ? "detected" : "forced");
        // The type reported through seen has to be the PS type in both passes, so detection is
        // checked by name as well as by its output.
        EXPECT_EQ(seen, QN_STREAM_TYPE_HIK_PS);
    }
}

// Input before any head or pack is dropped (but for the bytes that may begin one); a
// stream without a media-info head reads once a pack start is seen.
TEST(HikPsStreamMode, LeadingBytesAreDroppedAndAStreamWithoutHeadReads)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700");
    ASSERT_FALSE(fx.bytes.empty());
    CHikPsStream reader;
    // 0x5A cannot be part of a start code, so nothing but the two zeros set at the end can matter
    // to the pack search.
    Bytes garbage(5000, 0x5A);
    garbage[4998] = 0;
    garbage[4999] = 0;  // may begin a pack start
    Kavro::Quarn::CLogicData logic;
    crfix::Collector col;
    logic.JoinData(garbage.data(), static_cast<int>(garbage.size()));
    EXPECT_EQ(reader.ParseData(&logic, &col), 0);
    unsigned char* rest = nullptr;
    int restLen = 0;
    logic.GetRemainData(&rest, &restLen);
    // A pack start code is the four bytes 00 00 01 BA, so up to three trailing bytes may be its
    // beginning. Here 5A 00 00 stays behind and the other 4997 bytes are dropped.
    EXPECT_EQ(restLen, 3);
    Bytes data = fx.bytes;
    // Without its first zero the stream begins 00 01 BA. Behind the kept 5A 00 00 the join reads
    // 5A 00 00 00 01 BA, and the start code begins at the last kept byte. A reader that threw the
    // tail away would miss the first pack.
    data.erase(data.begin());  // the pack start now begins in the kept bytes
    logic.JoinData(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(reader.ParseData(&logic, &col), 0);
    EXPECT_EQ(reader.FlushBuffer(&logic, &col), 0);
    const std::vector<crfix::Got> video = OfType(col.got, QN_FRAME_TYPE_VIDEO);
    // Equal counts show that the first pack, whose start code straddles the two calls, was read
    // too.
    ASSERT_EQ(video.size(), fx.probedVideo.size());
    // Without the head the audio depth is not known.
    const std::vector<crfix::Got> audio = OfType(col.got, QN_FRAME_TYPE_AUDIO);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(+audio[0].f.bitsPerSample, 16);
}

// Bytes of nothing between two packs in the middle of the stream: every frame still comes.
TEST(HikPsStreamMode, GarbageMidStreamIsSkipped)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700 --imkh");
    ASSERT_FALSE(fx.bytes.empty());
    Bytes input;
    // Rebuilds the stream pack by pack so that the filler falls exactly between two packs and
    // damages neither.
    for (size_t i = 0; i < fx.packs.size(); ++i) {
        hikfix::Append(input, fx.packs[i]);
        // The filler holds no zero byte, so it cannot imitate a start code, and at 3000 bytes it
        // is long enough to be cut across many of the smaller input pieces.
        if (i == fx.packs.size() / 2) hikfix::Append(input, Bytes(3000, 0x47));
    }
    crfix::FeedOptions flush;
    flush.flush = true;
    ExpectProbed(crfix::FeedAllWays(&Make, input, false, flush), fx, "garbage in the middle");
}

TEST(HikPsStreamMode, MediaHeadSplitOverCallsWaits)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700 --imkh");
    ASSERT_FALSE(fx.bytes.empty());
    CHikPsStream reader;
    Bytes data = fx.bytes;
    Kavro::Quarn::CLogicData logic;
    crfix::Collector col;
    // A head that has begun but is incomplete must be neither dropped as garbage nor taken as
    // read. All 20 bytes have to be in the buffer still when the rest is joined.
    logic.JoinData(data.data(), 20);  // half the head
    EXPECT_EQ(reader.ParseData(&logic, &col), 0);
    unsigned char* rest = nullptr;
    int restLen = 0;
    logic.GetRemainData(&rest, &restLen);
    EXPECT_EQ(restLen, 20);
    logic.JoinData(data.data() + 20, static_cast<int>(data.size() - 20));
    EXPECT_EQ(reader.ParseData(&logic, &col), 0);
    EXPECT_EQ(reader.FlushBuffer(&logic, &col), 0);
    ExpectProbed(col.got, fx, "head in two pieces");
}

// ---------------------------------------------------------------------------------------
// Frame and index modes: one container frame per call

struct Out {
    FrameInfo f;
    Bytes payload, frame;
    QN_INDEX_INFO index{};
};

// Serves both callback interfaces but keeps their records in separate lists, so a test can tell
// which path delivered a record.
class Sink : public Kavro::Quarn::IFrameCallBack, public Kavro::Quarn::IIndexCallBack {
public:
    int OnFrame(FrameInfo* f, Kavro::Quarn::ExtKVAVIFrameInfo*, void* user) override
    {
        frames.push_back(Copy(*f));
        // Kept as a raw pointer so that a test can check the very address given to
        // SetCallBackUserData comes back.
        lastUser = user;
        return 0;
    }
    int OnIndex(QN_INDEX_INFO* index, FrameInfo* f, Kavro::Quarn::ExtKVAVIFrameInfo*) override
    {
        Out o = Copy(*f);
        o.index = *index;
        indexed.push_back(o);
        return 0;
    }
    int OnFileInfo(QN_FILE_INFO*) override { return 0; }
    static Out Copy(const FrameInfo& f)
    {
        Out o;
        o.f = f;
        // A null pointer or a length of zero or less leaves the copy empty, so records without
        // data can be stored as well.
        if (f.streamPointer != nullptr && f.streamLen > 0) o.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
        if (f.framePointer != nullptr && f.frameLen > 0) o.frame.assign(f.framePointer, f.framePointer + f.frameLen);
        return o;
    }
    std::vector<Out> frames, indexed;
    void* lastUser = nullptr;
};

// Wraps a buffer as one container frame without copying it. The Bytes must stay alive and
// unresized for as long as the frame, or a callback record pointing into it, is used.
FrameInfo Container(Bytes& b)
{
    FrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.framePointer = b.data();
    f.frameLen = static_cast<int32_t>(b.size());
    // Set to video even when the pack holds audio. The kind of the output record must come from
    // the pack's contents, as the audio branch of the frame mode test relies on.
    f.frameType = QN_FRAME_TYPE_VIDEO;
    return f;
}

TEST(HikPsFrameMode, OneFramePerContainerFrameNumberedPerKind)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700");
    ASSERT_FALSE(fx.bytes.empty());
    CHikPsStream reader;
    int user = 0;
    reader.SetCallBackUserData(&user);
    Sink sink;
    // A writable copy, because Container stores a non-const pointer and the fixture is const.
    std::vector<Bytes> packs = fx.packs;
    size_t videoIn = 0;
    // Audio and video are numbered independently and both start at 1, hence the increment before
    // each comparison.
    int videoSeq = 0, audioSeq = 0;
    long long lastKeyPts = 0;
    Bytes es;
    for (size_t i = 0; i < packs.size(); ++i) {
        FrameInfo in = Container(packs[i]);
        ASSERT_EQ(reader.ParseData(&in, &sink), 0);
        // Exactly one record must be out when each call returns, with no flush and no frame held
        // back for the next call.
        ASSERT_EQ(sink.frames.size(), i + 1) << "pack " << i;
        const Out& o = sink.frames.back();
        EXPECT_EQ(sink.lastUser, &user);
        if (o.f.frameType == QN_FRAME_TYPE_AUDIO) {
            EXPECT_EQ(+o.f.frameSeq, ++audioSeq);
            EXPECT_EQ(+o.f.frameEncodeType, QN_ENCODE_AUDIO_G711A);
            EXPECT_EQ(+o.f.samplesPerSec, 8000);
            EXPECT_EQ(+o.f.audioBitrate, 64000u);
            EXPECT_EQ(+o.f.bitsPerSample, 8);  // bit rate / rate, without a media-info head
            EXPECT_EQ(+o.f.channels, 1);
            EXPECT_EQ(o.payload.size(), 320u);
            continue;
        }
        ASSERT_EQ(+o.f.frameType, QN_FRAME_TYPE_VIDEO);
        // Stops before the index below could run past ffprobe's list if the reader gave extra
        // video frames.
        ASSERT_LT(videoIn, fx.probedVideo.size());
        const testutil::ProbePacket& p = fx.probedVideo[videoIn++];
        SCOPED_TRACE("video frame " + std::to_string(videoIn));
        EXPECT_EQ(+o.f.frameSeq, ++videoSeq);
        EXPECT_EQ(o.f.frameSubType == 0, p.key);
        EXPECT_EQ(+o.f.timeStamp, p.pts / 90);
        EXPECT_EQ(+o.f.frameEncodeType, QN_ENCODE_VIDEO_KV_H264);
        EXPECT_EQ(+o.f.width, 160);
        EXPECT_EQ(+o.f.height, 120);
        EXPECT_EQ(+o.f.frameRate, 25);
        EXPECT_EQ(+o.f.bFrameNum, 2);
        EXPECT_EQ(+o.f.streamType, QN_STREAM_TYPE_HIK_PS);
        // In this mode the stream and frame ranges cover the same demultiplexed bytes. In index
        // mode the frame range is the container's pack and the two differ.
        EXPECT_TRUE(o.payload == o.frame);
        // I frames carry the map's time, P frames run on from it by their stamps.
        if (o.f.frameSubType == 0) lastKeyPts = p.pts;
        // At 25 frames a second a P frame three frames after its key frame is 10800 ticks on, 120
        // ms, so 06:07:08.200 becomes 06:07:08.320. The difference is taken from the latest key
        // frame because its map sets the time afresh. Frames of subtype 2 are left out of this
        // check.
        if (o.f.frameSubType != 2) EXPECT_EQ(Str(o.f.frameTime), Str(AddMs(kMapTime, (p.pts - lastKeyPts) / 90)));
        es.insert(es.end(), o.payload.begin(), o.payload.end());
    }
    EXPECT_EQ(videoIn, fx.probedVideo.size());
    EXPECT_TRUE(es == fx.video) << "video bytes differ";
    size_t b = 0;
    // Adds a bool per record, so b is the number of B frames. Without a few of them the numbering
    // and stamp checks above would say nothing about reordering.
    for (const Out& o : sink.frames) b += o.f.frameType == QN_FRAME_TYPE_VIDEO && o.f.frameSubType == 2;
    EXPECT_GT(b, 3u) << "no B frames in the fixture";
}

TEST(HikPsFrameMode, IndexModeKeepsTheContainerBytes)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700");
    ASSERT_FALSE(fx.bytes.empty());
    CHikPsStream reader;
    Sink frames, index;
    std::vector<Bytes> packs = fx.packs;
    // A frame call before: its callback does not hear the re-parses after it.
    FrameInfo first = Container(packs[0]);
    // Puts a frame callback in place before the index calls, so that the final counts can show
    // whether later records leak to it.
    ASSERT_EQ(reader.ParseData(&first, &frames), 0);
    ASSERT_EQ(frames.frames.size(), 1u);
    for (size_t i = 1; i < packs.size(); ++i) {
        FrameInfo in = Container(packs[i]);
        QN_INDEX_INFO entry{};
        // Offset and index get different values for every pack, so an entry that is stale, swapped
        // or rebuilt by the reader would show.
        entry.frameOffset = static_cast<int64_t>(i) * 1000;
        entry.index = static_cast<int64_t>(i);
        ASSERT_EQ(reader.ParseData(&entry, &in, &index), 0);
        // The size equals i because pack 0 went through the frame call and the loop starts at 1.
        ASSERT_EQ(index.indexed.size(), i) << "pack " << i;
        const Out& o = index.indexed.back();
        EXPECT_EQ(o.index.frameOffset, entry.frameOffset);
        EXPECT_EQ(o.index.index, entry.index);
        // Compares addresses, not contents: the record must point at the caller's own buffer.
        EXPECT_EQ(+o.f.framePointer, packs[i].data());
        EXPECT_TRUE(o.frame == packs[i]);
        EXPECT_FALSE(o.payload.empty());
        // The pack and PES headers are stripped from the payload, so it has to be strictly shorter
        // than the pack.
        EXPECT_LT(o.payload.size(), o.frame.size());
        // The payload is the PES payloads of the pack.
        EXPECT_NE(std::search(packs[i].begin(), packs[i].end(), o.payload.begin(), o.payload.begin() + 16),
                  packs[i].end());
    }
    // One record from the first call and none since. The index sink must likewise have received
    // nothing through OnFrame.
    EXPECT_EQ(frames.frames.size(), 1u);
    EXPECT_EQ(index.frames.size(), 0u);
    // Zeroed, so its frame pointer is null and its length 0. Both overloads have to refuse it with
    // the parameter error.
    FrameInfo none{};
    QN_INDEX_INFO entry{};
    EXPECT_EQ(reader.ParseData(&entry, &none, &index), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.ParseData(&none, &frames), QN_ERROR_PARAMETER);
    // The cast gives the null pointer the index type that this overload expects.
    EXPECT_EQ(reader.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &none, &index), QN_ERROR_PARAMETER);
}

// ---------------------------------------------------------------------------------------
// The demultiplexer on hand-made packs

// Keeps the records as the demultiplexer hands them over, before the reader numbers them.
class RawReader : public CHikPsStream {
public:
    void OutputFrame(FrameInfo* f) override
    {
        raw.push_back(Sink::Copy(*f));
        // Passing the frame on keeps the reader's normal path running, so numbering and callbacks
        // work as they do without the recording.
        CHikPsStream::OutputFrame(f);
    }
    std::vector<Out> raw;
};

// The index is not checked, so a test must first assert that the fixture has enough units for the
// highest one it uses.
const Bytes& U(size_t i) { return vendorfix::Units(vendorfix::kH264)[i].data; }
using crfix::Cat;

// Builds a pack header, a stream map and one video PES holding unit 0. With the default counter
// the pack header is 14 bytes long, and the edge cases that patch single bytes count their offsets
// from that.
Bytes KeyFrame(const QN_TIME& t, uint32_t timeInfo, uint64_t pts, int64_t counter = -1, unsigned bFrames = 0)
{
    const Bytes map = ps::Map(ps::StreamDescriptor(t), ps::VideoDescriptor(176, 144, bFrames, timeInfo),
                              ps::AudioDescriptor(8000, 64000));
    return Cat({ps::Pack(pts, counter), map, ps::Pes(0xE0, U(0), pts)});
}

// All inputs go through one reader, so map, time and B frame state carry from one to the next.
// Return values are ignored because several cases feed bad input on purpose; what counts is the
// list of records that came out.
std::vector<Out> RunFrames(std::vector<Bytes> inputs)
{
    RawReader reader;
    Sink sink;
    for (Bytes& b : inputs) {
        FrameInfo in = Container(b);
        reader.ParseData(&in, &sink);
    }
    return reader.raw;
}

// The inputs are a function, so a case's bytes are built when it runs, inside its own trace and
// after the check on the number of units.
struct DemuxEdge {
    const char* name;
    std::function<std::vector<Bytes>()> inputs;
    std::function<void(const std::vector<Out>&)> check;
};

// The descriptor's millisecond mask drops bit 8, so .500 cannot be sent: .600 can.
const QN_TIME kYearEnd{2019, 12, 31, 23, 59, 59, 600};

std::vector<DemuxEdge> DemuxEdges()
{
    return {
        {"StuffingCounterIsTheFrameNumber",
         [] { return std::vector<Bytes>{KeyFrame(kYearEnd, 3600, 90000, 7)}; },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 1u);
             // The number comes from the pack's counter argument. It is visible here because the
             // raw record is taken before the reader puts its own number on the frame.
             EXPECT_EQ(+o[0].f.frameSeq, 7);
         }},
        {"MillisecondBitsAllSetRead767",
         [] {
             Bytes b = KeyFrame(kYearEnd, 3600, 90000);
             // The stream descriptor's bytes 10 and 11 in the map's program info.
             const size_t at = 14 + 10 + 10;
             b[at] = 0x3F;
             b[at + 1] = 0xF8;
             return std::vector<Bytes>{b};
         },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 1u);
             // Ten set bits would read 1023. Bit 8, worth 256, is masked out, which leaves 767.
             EXPECT_EQ(+o[0].f.frameTime.nMilliSecond, 767);
         }},
        {"PFrameOneSecondLaterCrossesTheYear",
         [] {
             // The second input has no map, so its time has to be worked out from the key frame:
             // 180000 - 90000 is 90000 ticks, one second at 90 kHz.
             return std::vector<Bytes>{KeyFrame(kYearEnd, 3600, 90000),
                                       Cat({ps::Pack(180000), ps::Pes(0xE0, U(1), 180000)})};
         },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 2u);
             EXPECT_EQ(Str(o[0].f.frameTime), "2019-12-31 23:59:59.600");
             EXPECT_EQ(+o[1].f.frameSubType, 1);
             EXPECT_EQ(Str(o[1].f.frameTime), "2020-01-01 00:00:00.600");
         }},
        {"FrameDuration3600Is25",
         [] { return std::vector<Bytes>{KeyFrame(kYearEnd, 3600, 90000)}; },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 1u);
             // The duration is in 90 kHz ticks, and 90000 / 3600 is 25. The next case halves the
             // duration to 1800 and gets 50.
             EXPECT_EQ(+o[0].f.frameRate, 25);
         }},
        {"FrameDuration1800Is50",
         [] { return std::vector<Bytes>{KeyFrame(kYearEnd, 1800, 90000)}; },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 1u);
             EXPECT_EQ(+o[0].f.frameRate, 50);
         }},
        {"NoFrameDurationTakesTheParsersRate",
         [] { return std::vector<Bytes>{KeyFrame(kYearEnd, 0, 90000)}; },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 1u);
             // A duration of 0 cannot be divided by, so the rate comes from parsing the video data
             // instead.
             EXPECT_EQ(+o[0].f.frameRate, 25);
         }},
        {"VideoThenAudioPesInOneInputGiveTheVideoFrame",
         [] {
             Bytes b = KeyFrame(kYearEnd, 3600, 90000);
             hikfix::Append(b, ps::Pes(0xC0, Bytes(320, 0xD5), 90000));
             return std::vector<Bytes>{b};
         },
         [](const std::vector<Out>& o) {
             // The audio PES gives no record of its own and its bytes must not end up in the video
             // payload.
             ASSERT_EQ(o.size(), 1u);
             EXPECT_EQ(+o[0].f.frameType, QN_FRAME_TYPE_VIDEO);
             EXPECT_TRUE(o[0].payload == U(0));
         }},
        {"BFramesOnlyInAGroupAfterAP",
         [] {
             const uint64_t t = 90000;
             return std::vector<Bytes>{KeyFrame(kYearEnd, 3600, t, 1, 2),
                                       Cat({ps::Pack(t), ps::Pes(0xE0, U(1), t + 3600, false)}),       // dropped
                                       Cat({ps::Pack(t, 2), ps::Pes(0xE0, U(2), t + 10800)}),           // P
                                       Cat({ps::Pack(t, 2), ps::Pes(0xE0, U(3), t + 3600, false)}),     // B
                                       Cat({ps::Pack(t, 2), ps::Pes(0xE0, U(4), t + 7200, false)}),     // B
                                       Cat({ps::Pack(t, 2), ps::Pes(0xE0, U(5), t + 14400, false)})};   // dropped
         },
         [](const std::vector<Out>& o) {
             // The records are the key frame, the P and two Bs. The first candidate is dropped
             // because no P has come yet, the last because the group announced by the map holds
             // two B frames and is already full.
             ASSERT_EQ(o.size(), 4u);
             EXPECT_EQ(+o[1].f.frameSubType, 1);
             EXPECT_EQ(+o[2].f.frameSubType, 2);
             EXPECT_EQ(+o[2].f.frameSeq, 3);  // counter 2 + place 1 in the group
             EXPECT_EQ(+o[3].f.frameSubType, 2);
             EXPECT_EQ(+o[3].f.frameSeq, 4);
         }},
        {"FlaggedPiecesJoinIntoOneFrame",
         [] {
             const Bytes& u = U(0);
             // The cut falls in the middle of the unit, so the second piece does not start at a
             // NAL boundary and can be joined by its PES flag alone.
             const size_t half = u.size() / 2;
             const Bytes a(u.begin(), u.begin() + static_cast<long>(half)), b(u.begin() + static_cast<long>(half), u.end());
             const Bytes map = ps::Map(ps::StreamDescriptor(kYearEnd), ps::VideoDescriptor(176, 144, 0, 3600), {});
             return std::vector<Bytes>{Cat({ps::Pack(0), map, ps::Pes(0xE0, a, 90000, true, 1),
                                            ps::Pes(0xE0, b, 90000, true, 2)})};
         },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 1u);
             EXPECT_TRUE(o[0].payload == U(0));
         }},
        {"GarbageBeforeAndInsideResyncsAtTheNextPack",
         [] {
             // The zeros followed by 0x01 form the prefix 00 00 01 without a pack code behind it,
             // so the search has to go on past a near match.
             Bytes b = Cat({Bytes(100, 0x00), Bytes(3, 0x01), KeyFrame(kYearEnd, 3600, 90000)});
             // A PES without its marker bit, then bytes of nothing.
             Bytes p = Cat({Bytes{0, 0, 1, 0xE0, 0, 2, 0x47, 0x47}, Bytes(50, 0x47), ps::Pack(180000),
                            ps::Pes(0xE0, U(1), 180000)});
             return std::vector<Bytes>{b, p};
         },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 2u);
             EXPECT_TRUE(o[1].payload == U(1));
         }},
        {"EndCodeOrCutPacketDoesNotReachTheNextFrame",
         [] {
             Bytes cut = Cat({ps::Pack(180000), ps::Pes(0xE0, U(1), 180000)});
             hikfix::Append(cut, ps::Pes(0xE0, U(2), 183600));
             // Takes the tail off the second PES alone. The complete U(1) before it must still
             // come out, while the remains of U(2) must not be put in front of U(3).
             cut.resize(cut.size() - 10);
             return std::vector<Bytes>{Cat({KeyFrame(kYearEnd, 3600, 90000), Bytes{0, 0, 1, 0xB9}}), cut,
                                       Cat({ps::Pack(187200), ps::Pes(0xE0, U(3), 187200)})};
         },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 3u);
             EXPECT_TRUE(o[1].payload == U(1));
             EXPECT_TRUE(o[2].payload == U(3));
         }},
        {"PesLengthPastTheFrameLosesOnlyItsFrame",
         [] {
             Bytes bad = Cat({ps::Pack(180000), ps::Pes(0xE0, U(1), 180000)});
             // The PES starts at 14 and its length is bytes 4 and 5, so the packet now claims
             // 65535 bytes, far more than the input holds.
             bad[14 + 4] = 0xFF;
             bad[14 + 5] = 0xFF;
             return std::vector<Bytes>{KeyFrame(kYearEnd, 3600, 90000), bad,
                                       Cat({ps::Pack(183600), ps::Pes(0xE0, U(2), 183600)})};
         },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 2u);
             EXPECT_TRUE(o[1].payload == U(2));
         }},
        {"MalformedMapsAndDescriptorsDropTheFrame",
         [] {
             std::vector<Bytes> in;
             Bytes bigMap = KeyFrame(kYearEnd, 3600, 90000);
             // 0x0401 is 1025, the smallest length over the limit.
             bigMap[14 + 4] = 0x04;  // map length above 1024
             bigMap[14 + 5] = 0x01;
             in.push_back(bigMap);
             Bytes longDesc = KeyFrame(kYearEnd, 3600, 90000);
             // Byte 0 of a descriptor is its tag and byte 1 its length, so this one claims 255
             // bytes.
             longDesc[14 + 10 + 1] = 0xFF;  // the stream descriptor runs past the program info
             in.push_back(longDesc);
             Bytes shortDesc = KeyFrame(kYearEnd, 3600, 90000);
             shortDesc[14 + 10 + 1] = 2;  // too short for its fields
             in.push_back(shortDesc);
             // An intact frame goes last through the same reader. Being the sole record, it shows
             // that the three bad maps gave nothing and left no state that stops a good one.
             in.push_back(KeyFrame(kYearEnd, 3600, 90000));
             return in;
         },
         [](const std::vector<Out>& o) {
             ASSERT_EQ(o.size(), 1u);
             EXPECT_TRUE(o[0].payload == U(0));
         }},
    };
}

TEST(HikPsDemux, EdgeTable)
{
    SKIP_WITHOUT("ffmpeg");
    // The B frame case goes up to U(5).
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 6u);
    for (const DemuxEdge& e : DemuxEdges()) {
        SCOPED_TRACE(e.name);
        // A failed ASSERT inside a check returns from that lambda alone, so the remaining cases
        // still run.
        e.check(RunFrames(e.inputs()));
    }
}

// Fed as a byte stream, the demultiplexer joins flagged pieces, hands a pending video
// frame on when the next frame starts and audio at once.
TEST(HikPsDemux, MultiDataFollowsTheFlags)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 2u);
    const Bytes& u = U(0);
    const size_t half = u.size() / 2;
    const Bytes a(u.begin(), u.begin() + static_cast<long>(half)), b(u.begin() + static_cast<long>(half), u.end());
    const Bytes map = ps::Map(ps::StreamDescriptor(kMapTime), ps::VideoDescriptor(176, 144, 0, 3600),
                              ps::AudioDescriptor(8000, 64000));
    const Bytes audio(320, 0xD5);
    Bytes stream = Cat({ps::Pack(0), map, ps::Pes(0xE0, a, 90000, true, 1), ps::Pes(0xE0, b, 90000, true, 2),
                        ps::Pack(3600), ps::Pes(0xE0, U(1), 93600), ps::Pes(0xC0, audio, 93600)});
    // Declared before the demultiplexer, so it is destroyed after it and the pointer given to
    // SetOutput stays valid throughout.
    RawReader out;
    CMPEG2PSDemux demux;
    demux.SetOutput(&out);
    // Pieces of 100 bytes ignore packet boundaries, so headers and payloads get split between
    // calls. The last piece may be shorter.
    for (size_t at = 0; at < stream.size(); at += 100) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(100, stream.size() - at));
        ASSERT_EQ(demux.InputData(Kavro::Quarn::MULTI_DATA, stream.data() + at, n), 0u);
    }
    // Three records without a flush: the joined key frame leaves when the next video frame starts,
    // and the P frame is out ahead of the audio that follows it.
    ASSERT_EQ(out.raw.size(), 3u);
    EXPECT_EQ(+out.raw[0].f.frameSubType, 0);
    EXPECT_TRUE(out.raw[0].payload == u);
    EXPECT_EQ(+out.raw[1].f.frameSubType, 1);
    EXPECT_TRUE(out.raw[1].payload == U(1));
    EXPECT_EQ(+out.raw[2].f.frameType, QN_FRAME_TYPE_AUDIO);
    EXPECT_TRUE(out.raw[2].payload == audio);
}

TEST(HikPsDemux, BufferLimitsAndArguments)
{
    CMPEG2PSDemux demux;
    // One byte more than the buffer can take. The next call offers exactly the full size, which
    // must be accepted even right after the refusal.
    std::vector<uint8_t> big(CMPEG2PSDemux::kDataBufferSize + 1, 0);
    EXPECT_EQ(demux.InputData(Kavro::Quarn::VIDEO_DATA, big.data(), static_cast<uint32_t>(big.size())),
              CMPEG2PSDemux::kBufferFull);
    EXPECT_EQ(demux.InputData(Kavro::Quarn::VIDEO_DATA, big.data(), CMPEG2PSDemux::kDataBufferSize), 0u);
    EXPECT_EQ(demux.InputData(Kavro::Quarn::VIDEO_DATA, nullptr, 10), CMPEG2PSDemux::kBadArgument);
    EXPECT_EQ(demux.InputData(Kavro::Quarn::VIDEO_DATA, big.data(), 0), CMPEG2PSDemux::kBadArgument);
    EXPECT_EQ(demux.SetDemuxPara(nullptr), CMPEG2PSDemux::kBadArgument);
    // After a release, input is refused until InitDemux has been called again. The same 10 bytes
    // are tried on both sides to show the change.
    demux.ReleaseDemux();
    EXPECT_EQ(demux.InputData(Kavro::Quarn::VIDEO_DATA, big.data(), 10), CMPEG2PSDemux::kBadArgument);
    EXPECT_EQ(demux.InitDemux(), 0u);
    EXPECT_EQ(demux.InputData(Kavro::Quarn::VIDEO_DATA, big.data(), 10), 0u);
}

TEST(HikPsDemux, CalendarCarry)
{
    struct Case {
        PS_GLOBAL_TIME from;
        // The time moves on by stamp minus last in unsigned arithmetic, so 45000 ticks are one
        // second.
        uint32_t stamp, last;  // 45 kHz
        const char* want;
    };
    // The February rows cover the leap year rule: 2020 and 2000 have a 29th, while 2019 and 2100
    // go straight to March. In the April row the product is 2106000000, which still fits 32 bits
    // and is 13 hours. For the wrap, 0 - 1 gives 4294967295 ticks, or 95443717 ms after
    // truncation: 26:30:43.717.
    const Case cases[] = {
        {{2019, 12, 31, 23, 59, 59, 500}, 45000, 0, "2020-01-01 00:00:00.500"},
        {{2019, 2, 28, 23, 59, 59, 0}, 45000, 0, "2019-03-01 00:00:00.000"},
        {{2020, 2, 28, 23, 59, 59, 0}, 45000, 0, "2020-02-29 00:00:00.000"},
        {{2100, 2, 28, 23, 59, 59, 0}, 45000, 0, "2100-03-01 00:00:00.000"},
        {{2000, 2, 28, 23, 59, 59, 0}, 45000, 0, "2000-02-29 00:00:00.000"},
        {{2024, 4, 30, 12, 0, 0, 0}, 45u * 3600 * 1000 * 13, 0, "2024-05-01 01:00:00.000"},
        // A stamp going back wraps: 2^32 ticks of 45 kHz, about 26.5 hours on.
        {{2024, 1, 30, 0, 0, 0, 0}, 0, 1, "2024-01-31 02:30:43.717"},
        {{2024, 1, 31, 12, 0, 0, 0}, 0, 1, "2024-02-01 14:30:43.717"},
        // A month out of range does not carry the date.
        {{2024, 0, 31, 23, 59, 59, 0}, 45000, 0, "2024-00-32 00:00:00.000"},
    };
    for (const Case& c : cases) {
        // ModifyGlobalTime changes its argument in place, so it works on a copy of the const case.
        PS_GLOBAL_TIME t = c.from;
        CMPEG2PSDemux::ModifyGlobalTime(t, c.stamp, c.last);
        const QN_TIME q{int(t.year), int(t.month), int(t.date), int(t.hour), int(t.minute), int(t.second), int(t.msecond)};
        EXPECT_EQ(Str(q), c.want);
    }
}

// ---------------------------------------------------------------------------------------
// Damage

TEST(HikPsDamage, StreamModeMutationAndHostileLengths)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700 --imkh");
    ASSERT_FALSE(fx.bytes.empty());
    // Upper limit for the bytes held back while damaged input is read. A false length must not
    // make the reader collect data without end.
    const size_t bound = 6u * 1024 * 1024;
    // The first pack's stream map length and the first video PES length.
    const size_t map = 40 + 20 + 15;
    // 0xBC is the stream map's id in its start code. If the packer's layout shifts, this fails
    // instead of letting the loop below patch unrelated bytes.
    ASSERT_EQ(fx.bytes[map + 3], 0xBC);
    crfix::MutationRun(&Make, fx.bytes, 120, 21, bound, true);
    // Offsets 4 and 8 from the map's start code are two-byte lengths, that of the map and that of
    // its program info. Writing v to both bytes gives 0 and 65535.
    for (size_t at : {map + 4, map + 8}) {
        for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF)}) {
            Bytes m = fx.bytes;
            m[at] = v;
            m[at + 1] = v;
            crfix::FeedOptions flush;
            flush.flush = true;
            std::unique_ptr<IStreamAnalzyer> r(Make());
            const crfix::FeedResult res = crfix::Feed(*r, m, testutil::PiecesFixed(m.size(), 1000), flush);
            EXPECT_LE(res.maxHeld, bound);
        }
    }
}

TEST(HikPsDamage, FrameModeMutationStaysInBoundsAndRecovers)
{
    NEED_TOOLS();
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700");
    ASSERT_FALSE(fx.bytes.empty());
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::mt19937 rng(5);
    // One reader lives through all rounds, so damage also meets the state that earlier damage left
    // behind.
    CHikPsStream reader;
    Sink sink;
    for (int round = 0; round < 400; ++round) {
        Bytes m = fx.packs[rng() % fx.packs.size()];
        // Overwrites one to six bytes at random places. A place can be hit twice or receive its
        // old value, so a round may change less than that.
        for (int e = 0, n = 1 + static_cast<int>(rng() % 6); e < n; ++e) m[rng() % m.size()] = static_cast<uint8_t>(rng());
        // Cuts about one input in eight. The + 1 keeps at least one byte, so the empty frame,
        // which is refused as a parameter error, does not arise here.
        if (rng() % 8 == 0) m.resize(rng() % m.size() + 1);
        FrameInfo in = Container(m);
        reader.ParseData(&in, &sink);
    }
    // However the lengths were damaged, no record may carry more than the frame buffer can hold.
    for (const Out& o : sink.frames) ASSERT_LE(o.payload.size(), static_cast<size_t>(CMPEG2PSDemux::kFrameBufferSize));
    // A PES claiming more bytes than its frame holds swallows at most the next frame.
    std::vector<Bytes> packs = fx.packs;
    // Counting from here separates the records of the intact packs from whatever the damaged
    // rounds produced.
    const size_t before = sink.frames.size();
    for (size_t i = 0; i < packs.size(); ++i) {
        FrameInfo in = Container(packs[i]);
        reader.ParseData(&in, &sink);
    }
    // The reader enters this pass with leftover state, so two packs may go without a record and
    // all the others must give one.
    EXPECT_GE(sink.frames.size() - before, packs.size() - 2);
}

}  // namespace
