// Raw elementary-stream readers against streams made by ffmpeg: fed whole and in
// random pieces, they deliver the packets ffprobe lists (count, size, bytes) with the
// picture attributes ffprobe decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "../ESParse/EsFixtures.h"
#include "RawFixtures.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMJPEGStream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

using namespace Kavro::Quarn;
using esfix::Bytes;
using esfix::SubtypeOf;

namespace {

struct Case {
    const char* key;
    const char* ext;
    const char* args;
    std::function<IStreamAnalzyer*()> make;
    int streamType;
    int encodeType;
    bool checkSubtype;
    bool checkRate;
    bool zeroByteToNext;
};

struct Expected {
    size_t pos, size;
    char pictType;
};

// Packets of a raw stream lie back to back: their positions follow from the sizes
// (ffprobe's own positions are not exact for every raw demuxer). With zeroByteToNext, the
// zero byte of a four-byte start code goes with the access unit it starts, as Annex B
// has it, where ffprobe leaves it at the end of the unit before.
std::vector<Expected> ExpectedFrames(const Bytes& data, const std::vector<esfix::ProbedUnit>& units,
                                     bool zeroByteToNext) {
    std::vector<Expected> out;
    size_t pos = 0;
    for (const auto& u : units) {
        out.push_back({pos, u.size, u.pictType});
        pos += u.size;
    }
    if (pos != data.size()) return {};
    for (size_t i = 1; zeroByteToNext && i < out.size(); ++i) {
        const size_t b = out[i].pos;
        if (b + 3 <= data.size() && data[b - 1] == 0 && data[b] == 0 && data[b + 1] == 0 && data[b + 2] == 1) {
            --out[i].pos;
            ++out[i].size;
            --out[i - 1].size;
        }
    }
    return out;
}

const Case kCases[] = {
    {"h264_1080p", ".h264",
     "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 6 -c:v libx264 -preset ultrafast -bf 2 "
     "-x264-params b-adapt=0:scenecut=0 -g 4",
     [] { return new CRawH264Stream; }, 22, 4, true, true, false},
    {"h264_interlaced", ".h264",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 6 -c:v libx264 -preset veryfast -bf 2 "
     "-x264-params interlaced=1:tff=1:b-adapt=0:scenecut=0 -g 4",
     [] { return new CRawH264Stream; }, 22, 4, true, true, false},
    // libx264 defaults (B frames, a reference pyramid): at this size some B frames are a
    // slice of a few bytes that only skips.
    {"h264_x264_defaults", ".h264",
     "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 100 -pix_fmt yuv420p -c:v libx264",
     [] { return new CRawH264Stream; }, 22, 4, true, true, false},
    {"h265_main", ".h265",
     "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 8 -c:v libx265 -preset ultrafast "
     "-x265-params slices=3:bframes=2:b-adapt=0:keyint=6:log-level=error",
     [] { return new CRawH265Stream; }, 23, 12, true, true, true},
    {"h265_main10", ".h265",
     "-f lavfi -i testsrc2=size=640x360:rate=30000/1001 -frames:v 8 -pix_fmt yuv420p10le -c:v libx265 "
     "-preset ultrafast -x265-params slices=3:bframes=2:b-adapt=0:keyint=6:log-level=error",
     [] { return new CRawH265Stream; }, 23, 12, true, true, true},
    {"mpeg2", ".m2v", "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 8 -c:v mpeg2video -bf 2 -g 6 -f mpeg2video",
     [] { return new CRawMPEG2Stream; }, 25, 9, true, true, false},
    {"mpeg4", ".m4v", "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 8 -c:v mpeg4 -bf 1 -g 6 -f m4v",
     [] { return new CRawMPEG4Stream; }, 21, 1, true, true, false},
    {"mjpeg", ".mjpeg", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v mjpeg -f mjpeg",
     [] { return new CRawMJPEGStream; }, 161, 3, false, false, false},
};

}  // namespace

TEST(RawStreams, FramesMatchFfprobePacketsWholeAndInPieces) {
    SKIP_WITHOUT("ffmpeg");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const std::string path = esfix::MakeStream(c.key, c.ext, c.args);
        ASSERT_FALSE(path.empty());
        Bytes data = testutil::ReadFile(path);
        const auto stream = esfix::ProbeStream(path);
        const auto units = ExpectedFrames(data, esfix::ProbeUnits(path), c.zeroByteToNext);
        ASSERT_FALSE(units.empty());
        const int rate = stream.rateNum / stream.rateDen;
        std::vector<std::vector<size_t>> plans = {testutil::PiecesWhole(data.size()),
                                                  testutil::PiecesRandom(data.size(), 7),
                                                  testutil::PiecesRandom(data.size(), 11, 300)};
        if (data.size() <= 64 * 1024) {
            plans.push_back(std::vector<size_t>(data.size(), 1));
        }
        for (size_t plan = 0; plan < plans.size(); ++plan) {
            SCOPED_TRACE("plan " + std::to_string(plan));
            std::unique_ptr<IStreamAnalzyer> reader(c.make());
            EXPECT_EQ(reader->GetType(), c.streamType);
            Bytes copy = data;
            const auto got = rawfix::Feed(*reader, copy, plans[plan]);
            ASSERT_EQ(got.size(), units.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE("frame " + std::to_string(i));
                const auto& u = units[i];
                EXPECT_EQ(got[i].streamLen, static_cast<int>(u.size));
                EXPECT_EQ(got[i].crc, testutil::Crc32(data.data() + u.pos, u.size));
                EXPECT_EQ(got[i].type, 1);
                EXPECT_EQ(got[i].enc, c.encodeType);
                EXPECT_EQ(got[i].err, 0);
                EXPECT_EQ(got[i].w, stream.width);
                EXPECT_EQ(got[i].h, stream.height);
                if (c.checkSubtype) {
                    EXPECT_EQ(got[i].sub, SubtypeOf(u.pictType));
                }
                if (c.checkRate) {
                    EXPECT_EQ(got[i].rate, rate);
                }
                if (c.streamType == 161) {
                    EXPECT_EQ(got[i].seq, static_cast<int>(i));
                    EXPECT_EQ(got[i].ts, static_cast<int>(100 * (i + 1)));
                    EXPECT_EQ(got[i].sub, 8);
                } else {
                    EXPECT_EQ(got[i].seq, static_cast<int>(i + 1));
                }
            }
        }
    }
}

namespace {

// Feeds data in pieces of the given size and flushes, on a logical buffer that lives on.
std::vector<rawfix::Got> FeedAndFlush(IStreamAnalzyer& reader, CLogicData& logic, Bytes& data, size_t piece) {
    rawfix::Collector col;
    for (size_t off = 0; off < data.size(); off += piece) {
        const size_t n = std::min(piece, data.size() - off);
        logic.JoinData(data.data() + off, static_cast<int>(n));
        reader.ParseData(&logic, &col);
    }
    reader.FlushBuffer(&logic, &col);
    return col.frames;
}

}  // namespace

// A flush ends the stream: input that follows is read as a stream of its own, with
// nothing of the flushed one (its closing mark included) in its frames.
TEST(RawStreams, InputAfterAFlushGivesTheFramesOfAFreshReader) {
    SKIP_WITHOUT("ffmpeg");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const std::string path = esfix::MakeStream(c.key, c.ext, c.args);
        ASSERT_FALSE(path.empty());
        const Bytes data = testutil::ReadFile(path);
        Bytes first = data, second = data, alone = data;
        std::unique_ptr<IStreamAnalzyer> reader(c.make()), fresh(c.make());
        CLogicData logic, freshLogic;
        FeedAndFlush(*reader, logic, first, 997);
        const auto after = FeedAndFlush(*reader, logic, second, 1009);
        const auto want = FeedAndFlush(*fresh, freshLogic, alone, 1009);
        ASSERT_EQ(after.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(after[i].streamLen, want[i].streamLen);
            EXPECT_EQ(after[i].crc, want[i].crc);
            EXPECT_EQ(after[i].sub, want[i].sub);
            EXPECT_EQ(after[i].err, want[i].err);
        }
    }
}

// ffmpeg's MPEG-4 I frames carry a group-of-VOP time code: the time since the stream
// start, which must not be read as a date.
TEST(RawStreams, Mpeg4GroupTimeCodeIsAnOffsetFromTheStart) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = esfix::MakeStream(
        "mpeg4_gov", ".m4v", "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 90 -c:v mpeg4 -g 25 -f m4v");
    ASSERT_FALSE(path.empty());
    Bytes data = testutil::ReadFile(path);
    CRawMPEG4Stream reader;
    const auto got = rawfix::Feed(reader, data, testutil::PiecesRandom(data.size(), 5, 2000));
    ASSERT_EQ(got.size(), 90u);
    for (size_t i = 0; i < got.size(); i += 25) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(got[i].sub, 0);
        EXPECT_EQ(got[i].ts, static_cast<int>(i / 25) * 1000);
    }
}

// A frame that never ends (no further start code) is not held beyond the largest frame:
// the gathered bytes go out flagged with a length error, and the buffer stays bounded.
TEST(RawStreams, UnitWithoutEndIsCappedAtTheLargestFrame) {
    const struct {
        const char* name;
        std::function<IStreamAnalzyer*()> make;
        std::vector<Bytes> heads;  // fed one by one before the endless unit
    } cases[] = {
        {"h264", [] { return new CRawH264Stream; },
         {{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x95, 0xA0, 0x58, 0x25, 0x10}, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}}},
        // A key slice: frame_num 0, a frame, first_mb_in_slice 0, slice type 2.
        {"svac", [] { return new CRawSvacStream; }, {{0, 0, 0, 1, 2 << 2, 0x80, 0x56}}},
    };
    Bytes piece(1 << 20, 0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IStreamAnalzyer> reader(c.make());
        CLogicData logic;
        rawfix::Collector col;
        for (Bytes head : c.heads) {
            logic.JoinData(head.data(), static_cast<int>(head.size()));
            reader->ParseData(&logic, &col);
        }
        int most = 0;
        for (int i = 0; i < 40; ++i) {
            logic.JoinData(piece.data(), static_cast<int>(piece.size()));
            reader->ParseData(&logic, &col);
            most = std::max(most, logic.Size());
        }
        EXPECT_LE(most, CStreamParseBase::kDefaultMaxFrameLen + (2 << 20));
        ASSERT_FALSE(col.frames.empty());
        EXPECT_EQ(col.frames[0].err, QN_ERROR_FLAGS_LENGTH);
    }
}
