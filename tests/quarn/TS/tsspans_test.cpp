// The TS reader with raw frame spans off (the conversion's setting): the same frames, key
// positions and elementary-stream bytes as with them on, however the input is cut, with
// framePointer/frameLen equal to streamPointer/streamLen and only a partial packet kept
// between two parses; and the handle's switch, before and after its reader is made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "Memory/LogicData.h"
#include "Ostel/RawFrameSpans.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "TestUtil.h"

using Kavro::Quarn::CLogicData;
using Kavro::Quarn::CTSStream;
using Kavro::Quarn::FrameInfo;

namespace {

using Bytes = std::vector<uint8_t>;

// libx264 with its defaults (B frames) and AAC, made once per process.
const std::string& BFrameTs() {
    static const std::string path = [] {
        std::string p = testutil::TempPath(".ts");
        if (!testutil::Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25:duration=4"
                              " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4"
                              " -c:v libx264 -threads 1 -pix_fmt yuv420p -g 25 -ac 1 -c:a aac -b:a 64k -f mpegts " +
                              p))
            p.clear();
        return p;
    }();
    return path;
}

// The record with what may differ between two runs cleared: the pointers, and frameLen,
// which is the raw span's length with spans on.
FrameInfo Comparable(const FrameInfo& f) {
    FrameInfo c = f;
    c.streamPointer = nullptr;
    c.framePointer = nullptr;
    c.frameLen = 0;
    c.extDataPtr = nullptr;
    c.pSvacOsdInfo = nullptr;
    return c;
}

struct ReaderRun {
    std::vector<crfix::Got> got;
    size_t maxHeld = 0;  // most bytes kept from one parse to the next
};

ReaderRun FeedReader(const Bytes& input, const std::vector<size_t>& pieces, bool spans) {
    Bytes data = input;
    CTSStream reader;
    reader.SetRawFrameSpans(spans);
    CLogicData logic;
    crfix::Collector col(&logic);
    ReaderRun r;
    size_t at = 0;
    for (size_t n : pieces) {
        logic.JoinData(data.data() + at, static_cast<int>(n));
        reader.ParseData(&logic, &col);
        unsigned char* kept = nullptr;
        int keptLen = 0;
        logic.GetRemainData(&kept, &keptLen);
        r.maxHeld = std::max(r.maxHeld, static_cast<size_t>(keptLen));
        at += n;
    }
    reader.FlushBuffer(&logic, &col);
    r.got = std::move(col.got);
    return r;
}

// off against on: every field but the pointers and frameLen, the key positions and the
// ES bytes alike; off carries the ES frame as its frame.
void ExpectSameButSpans(const std::vector<crfix::Got>& on, const std::vector<crfix::Got>& off, const char* how) {
    ASSERT_EQ(off.size(), on.size()) << how;
    for (size_t i = 0; i < on.size(); ++i) {
        const FrameInfo a = Comparable(on[i].f), b = Comparable(off[i].f);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << how << ": fields of frame " << i;
        EXPECT_TRUE(off[i].payload == on[i].payload) << how << ": ES bytes of frame " << i;
        EXPECT_EQ(off[i].keyStream, on[i].keyStream) << how << ": key position of frame " << i;
        EXPECT_EQ(off[i].keyFrame, on[i].keyFrame) << how << ": key position of frame " << i;
        uint8_t* const sp = off[i].f.streamPointer;
        uint8_t* const fp = off[i].f.framePointer;
        EXPECT_EQ(fp, sp) << how << ": frame " << i;
        EXPECT_EQ(off[i].f.frameLen, off[i].f.streamLen) << how << ": frame " << i;
    }
}

TEST(TsSpansOff, SameFramesAsWithSpansWholeByteByByteAndInPieces) {
    SKIP_WITHOUT("ffmpeg");
    ASSERT_FALSE(BFrameTs().empty());
    const Bytes ts = testutil::ReadFile(BFrameTs());
    ASSERT_GT(ts.size(), 4u * 65536);

    const ReaderRun whole = FeedReader(ts, testutil::PiecesWhole(ts.size()), true);
    // The source has B frames, both kinds of frame, and raw spans of whole packets.
    size_t video = 0, audio = 0, bFrames = 0, spanned = 0;
    for (const crfix::Got& g : whole.got) {
        const int type = g.f.frameType, sub = g.f.frameSubType;
        if (type == QN_FRAME_TYPE_VIDEO) ++video;
        if (type == QN_FRAME_TYPE_AUDIO) ++audio;
        if (type == QN_FRAME_TYPE_VIDEO && sub == QN_FRAME_SUB_TYPE_VIDEO_B_FRAME) ++bFrames;
        if (g.f.framePointer != g.f.streamPointer && !g.frame.empty() && g.frame[0] == 0x47 && g.frame.size() % 188 == 0)
            ++spanned;
    }
    EXPECT_EQ(video, 100u);
    EXPECT_GE(audio, 5u);
    EXPECT_GT(bFrames, 20u);
    EXPECT_GT(spanned, whole.got.size() / 2);

    struct Way {
        const char* name;
        std::vector<size_t> pieces;
    };
    const Way ways[] = {
        {"whole", testutil::PiecesWhole(ts.size())},
        {"byte by byte", testutil::PiecesFixed(ts.size(), 1)},
        {"pieces of 64 KiB", testutil::PiecesFixed(ts.size(), 65536)},
        {"random pieces 1", testutil::PiecesRandom(ts.size(), 1, 3000)},
        {"random pieces 2", testutil::PiecesRandom(ts.size(), 2, 3000)},
        {"random pieces 3", testutil::PiecesRandom(ts.size(), 3, 40000)},
    };
    for (const Way& w : ways) {
        const ReaderRun on = FeedReader(ts, w.pieces, true);
        const ReaderRun off = FeedReader(ts, w.pieces, false);
        ExpectSameButSpans(on.got, off.got, w.name);
        ExpectSameButSpans(whole.got, off.got, w.name);
        // Only a packet that has not fully arrived (with the next sync byte) stays.
        EXPECT_LE(off.maxHeld, 188u) << w.name;
        if (w.pieces.size() > 1) EXPECT_GT(on.maxHeld, 10u * 188) << w.name << ": spans keep whole frames";
    }
}

// Damaged input with spans off: every run ends, frames lie in the input, and the reader
// keeps no more than the resynchronisation needs.
TEST(TsSpansOff, DamagedInputStaysBounded) {
    SKIP_WITHOUT("ffmpeg");
    ASSERT_FALSE(BFrameTs().empty());
    const Bytes ts = testutil::ReadFile(BFrameTs());
    crfix::MutationRun(
        [] {
            CTSStream* r = new CTSStream();
            r->SetRawFrameSpans(false);
            return r;
        },
        ts, 30, 11, 2 * 188, true);
}

// ---------------------------------------------------------------------------------------
// The handle's switch.

struct HandleFrame {
    QN_FRAME_INFO f;
    Bytes payload;
    bool afterSwitch = false;
};

// The input through a handle in pieces of 4000 bytes, the switch set off before the piece
// with index switchAt (-1: never, 0: before the first one, when no reader exists yet).
std::vector<HandleFrame> ThroughHandle(const Bytes& input, int switchAt) {
    std::vector<HandleFrame> out;
    void* h = QN_CreateQuarn(1 << 20);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return out;
    Bytes data = input;
    bool off = false;
    auto take = [&] {
        QN_FRAME_INFO f;
        std::memset(&f, 0, sizeof f);
        while (QN_GetOneFrame(h, &f) == QN_SUCCESS) {
            HandleFrame g;
            g.f = f;
            if (f.streamPointer != nullptr && f.streamLen > 0) g.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
            g.afterSwitch = off;
            out.push_back(std::move(g));
            std::memset(&f, 0, sizeof f);
        }
    };
    const size_t piece = 4000;
    int index = 0;
    for (size_t at = 0; at < data.size(); at += piece, ++index) {
        if (index == switchAt) {
            EXPECT_EQ(Kavro::Quarn::SetRawFrameSpans(h, false), QN_SUCCESS);
            off = true;
        }
        QN_ParseData(h, data.data() + at, static_cast<int>(std::min(piece, data.size() - at)));
        take();
    }
    if (QN_FlushBuffer(h) == QN_SUCCESS) take();
    QN_Destroy(h);
    return out;
}

QN_FRAME_INFO ComparableQn(const QN_FRAME_INFO& f) {
    QN_FRAME_INFO c = f;
    c.streamPointer = nullptr;
    c.framePointer = nullptr;
    c.frameLen = 0;
    return c;
}

TEST(TsSpansOff, HandleSwitchBeforeAndAfterTheReaderIsMade) {
    SKIP_WITHOUT("ffmpeg");
    ASSERT_FALSE(BFrameTs().empty());
    const Bytes ts = testutil::ReadFile(BFrameTs());
    const std::vector<HandleFrame> on = ThroughHandle(ts, -1);
    ASSERT_GT(on.size(), 80u);
    size_t spanned = 0;
    for (const HandleFrame& g : on)
        if (g.f.framePointer != g.f.streamPointer && g.f.frameLen > g.f.streamLen) ++spanned;
    EXPECT_GT(spanned, on.size() / 2) << "the default keeps raw spans";

    for (int switchAt : {0, 10}) {
        const std::vector<HandleFrame> off = ThroughHandle(ts, switchAt);
        ASSERT_EQ(off.size(), on.size()) << "switched before piece " << switchAt;
        size_t after = 0;
        for (size_t i = 0; i < on.size(); ++i) {
            const QN_FRAME_INFO a = ComparableQn(on[i].f), b = ComparableQn(off[i].f);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "switched before piece " << switchAt << ", frame " << i;
            EXPECT_TRUE(off[i].payload == on[i].payload) << "switched before piece " << switchAt << ", frame " << i;
            if (!off[i].afterSwitch) continue;
            ++after;
            EXPECT_EQ(off[i].f.framePointer, off[i].f.streamPointer) << "switched before piece " << switchAt << ", frame " << i;
            EXPECT_EQ(off[i].f.frameLen, off[i].f.streamLen) << "switched before piece " << switchAt << ", frame " << i;
        }
        EXPECT_GT(after, on.size() / 2) << "switched before piece " << switchAt;
    }
    EXPECT_EQ(Kavro::Quarn::SetRawFrameSpans(nullptr, false), QN_ERROR_INVALID_HANDLE);
}

}  // namespace
