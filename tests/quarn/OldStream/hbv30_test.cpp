// The HB V3.0 reader on streams built around libx264, libx265 and mjpeg units with A-law
// and mu-law audio and OSD text segments: the frames put in come back however cut, through
// a forced and a detecting handle with the OSD text in the public record; edge cases as
// a table; hostile head sizes and damage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "OldStreamFixtures.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/Company/HBV30/HBStreamV30.h"
#include "TestUtil.h"

namespace {

using oldfix::Bytes;
using oldfix::Head;
using Kavro::Quarn::CHBStreamV30;
using Kavro::Quarn::IStreamAnalzyer;

// The crfix helpers are given &Make, a factory, and not a reader, so they can start a run with a
// reader that has no state from another. The object comes from a plain new, so whoever calls this
// owns it.
IStreamAnalzyer* Make() { return new CHBStreamV30(); }

using crfix::Cat;

// The OSD text a frame came with, from its extension record.
class OsdCollector : public crfix::Collector {
public:
    // Pushes one string per call, an empty one when the extension record or its text pointer is
    // null, so osd[i] belongs to the i-th frame delivered. The tests compare osd.size() with the
    // number of frames put in and rely on this.
    int OnFrame(Kavro::Quarn::FrameInfo* frame, Kavro::Quarn::ExtKVAVIFrameInfo* ext, void* user) override
    {
        std::string text;
        if (ext != nullptr && ext->osdExtDataPtr != nullptr) {
            const uint8_t* p = ext->osdExtDataPtr;
            // The text is taken by its length and not up to a zero byte, so a length that is one
            // too long or too short shows up in the comparison.
            text.assign(p, p + ext->osdExtDataLen);
        }
        osd.push_back(text);
        return crfix::Collector::OnFrame(frame, ext, user);
    }
    std::vector<std::string> osd;
};

// Runs a separate reader over the whole input in one ParseData call and without a flush, so a text
// is seen only if its frame comes out of that single call. The input is copied because JoinData is
// handed a pointer to non-const bytes.
std::vector<std::string> OsdOf(const Bytes& input)
{
    CHBStreamV30 r;
    Bytes data = input;
    Kavro::Quarn::CLogicData logic;
    OsdCollector col;
    logic.JoinData(data.data(), static_cast<int>(data.size()));
    r.ParseData(&logic, &col);
    return col.osd;
}

struct CodecCase {
    const char* name;
    vendorfix::Codec codec;
    bool bframes;
    int audio;
};
// GoogleTest prints a parameter through this operator, so a failure names the case instead of
// dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const CodecCase& c) { return os << c.name; }

class HbV30 : public ::testing::TestWithParam<CodecCase> {};

oldfix::Fixture Build(const CodecCase& c)
{
    oldfix::Options o;
    o.codec = c.codec;
    o.bframes = c.bframes;
    o.hbV30Audio = c.audio;
    return oldfix::Build(oldfix::kHbV30, o);
}

TEST_P(HbV30, ReaderGivesTheFramesPutInHoweverCut)
{
    SKIP_WITHOUT("ffmpeg");
    const oldfix::Fixture fx = Build(GetParam());
    ASSERT_FALSE(fx.bytes.empty());
    const std::vector<crfix::Got> got = crfix::FeedAllWays(&Make, fx.bytes);
    oldfix::ExpectFrames(got, fx.put, "whole");
    const std::vector<std::string> osd = OsdOf(fx.bytes);
    // This has to be an ASSERT: the loop below indexes osd by the positions of fx.put and would
    // read past the end if a frame were missing.
    ASSERT_EQ(osd.size(), fx.put.size());
    for (size_t i = 0; i < fx.put.size(); ++i) EXPECT_EQ(osd[i], fx.put[i].osd) << i;
    for (const crfix::Got& g : got) EXPECT_TRUE(g.hasExt);
}

TEST_P(HbV30, ForcedAndDetectedHandlesCarryTheOsdText)
{
    SKIP_WITHOUT("ffmpeg");
    const oldfix::Fixture fx = Build(GetParam());
    ASSERT_FALSE(fx.bytes.empty());
    // Type 0 is this loop's own mark for detection: it picks QN_CreateQuarn, which takes no type,
    // while the other value is forced through QN_CreateQuarnEx.
    for (int type : {int(QN_STREAM_TYPE_HBStreamV30), 0}) {
        void* h = type == 0 ? QN_CreateQuarn(1 << 20) : QN_CreateQuarnEx(type, 1 << 20);
        ASSERT_NE(h, nullptr);
        Bytes data = fx.bytes;
        std::vector<crfix::Got> got;
        std::vector<std::string> osd;
        // The stream goes in as pieces of 1500 bytes with a shorter last one: 3200 bytes would
        // give 1500, 1500 and 200. Frame heads and payloads are therefore cut at places that have
        // nothing to do with the format.
        for (size_t at = 0; at < data.size(); at += 1500) {
            QN_ParseData(h, data.data() + at, static_cast<int>(std::min<size_t>(1500, data.size() - at)));
            QN_FRAME_INFO f{};
            // Frames are drained after each piece until the call returns non-zero, since one piece
            // may complete several frames or none.
            while (QN_GetOneFrame(h, &f) == 0) {
                crfix::Got g;
                // Fields that are not carried over below then read as zero and not as leftover
                // memory.
                std::memset(&g.f, 0, sizeof(g.f));
                g.f.frameType = f.frameType;
                g.f.frameSubType = f.frameSubType;
                g.f.frameEncodeType = f.frameEncodeType;
                g.f.streamType = f.streamType;
                g.f.frameSeq = f.frameSeq;
                g.f.width = f.width, g.f.height = f.height, g.f.frameRate = f.frameRate;
                g.f.samplesPerSec = f.samplesPerSec, g.f.bitsPerSample = f.bitsPerSample, g.f.channels = f.channels;
                // The public and the internal time are copied as raw bytes, which needs the same
                // layout in both structs.
                std::memcpy(&g.f.frameTime, &f.frameTime, sizeof(f.frameTime));
                // The payload is copied out here because the comparison runs after QN_Destroy,
                // when the handle's memory may no longer be read.
                g.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
                std::string text;
                if (f.osdExtDataPtr != nullptr) text.assign(f.osdExtDataPtr, f.osdExtDataPtr + f.osdExtDataLen);
                // Text is kept for video frames of subtype 0, and any other frame records an empty
                // string. There is still one entry per frame, so osd stays in step with fx.put.
                osd.push_back(f.frameType == QN_FRAME_TYPE_VIDEO && f.frameSubType == 0 ? text : "");
                got.push_back(std::move(g));
                f = QN_FRAME_INFO{};
            }
        }
        int seen = 0;
        // The type must be asked for before the handle is destroyed. Both the forced and the
        // detecting handle have to report the same one.
        QN_GetStreamType(h, &seen);
        EXPECT_EQ(seen, QN_STREAM_TYPE_HBStreamV30);
        QN_Destroy(h);
        oldfix::ExpectFrames(got, fx.put, type == 0 ? "detected" : "forced");
        ASSERT_EQ(osd.size(), fx.put.size());
        for (size_t i = 0; i < fx.put.size(); ++i) EXPECT_EQ(osd[i], fx.put[i].osd) << i;
    }
}

// The lambda turns the case name into the last part of the test name, so names must be unique and
// made of letters and digits. The audio number is 1 for the A-law streams and 5 for the mu-law
// one.
INSTANTIATE_TEST_SUITE_P(Codecs, HbV30,
                         ::testing::Values(CodecCase{"H264Alaw", vendorfix::kH264, true, 1},
                                           CodecCase{"H265Mulaw", vendorfix::kH265, false, 5},
                                           CodecCase{"Mjpeg", vendorfix::kMjpeg, false, 1}),
                         [](const ::testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

TEST(HbV30Edges, Table)
{
    SKIP_WITHOUT("ffmpeg");
    const auto& units = vendorfix::Units(vendorfix::kH264);
    ASSERT_GE(units.size(), 2u);
    const Bytes I = units[0].data, P = units[1].data;
    const Bytes tone(320, 0xD5);
    // A 40-byte text segment whose 26 bytes of text have no zero byte.
    Bytes noZero = oldfix::V30Frame(1, 0, I, 1, 0, {});
    {
        // A 14-byte segment head that states a length of 40 leaves 40 - 14 = 26 bytes, which the
        // resize fills with 'n'.
        Bytes segment = Head(14).Le(0, 40, 2).b;
        segment.resize(40, 'n');
        noZero.insert(noZero.begin() + 40, segment.begin(), segment.end());
        // Rewrites the four bytes at offset 4 to match the inserted segment: the low 16 bits
        // become 80, the 40-byte head plus the 40-byte segment, and the byte at offset 7, the
        // segment count, becomes 1. In memory that is 50 00 01 01.
        crfix::PutLE(noZero, 4, 80 | 1u << 16 | 1u << 24, 4);
    }
    Bytes shortHead = oldfix::V30Frame(2, 0, P, 2);
    crfix::PutLE(shortHead, 4, 30, 2);  // a video head needs 40 bytes
    Bytes shortAudio = oldfix::V30Frame(0, 1, tone);
    crfix::PutLE(shortAudio, 4, 12, 2);
    struct Case {
        const char* name;
        Bytes input;
        std::vector<int> types;  // frame type of each record
        std::function<void(const std::vector<crfix::Got>&, const std::vector<std::string>&)> check;
    };
    const Case cases[] = {
        {"A-law audio", oldfix::V30Frame(0, 1, tone), {2},
         [](const std::vector<crfix::Got>& g, const std::vector<std::string>&) {
             // The unary plus here and below yields an int copy of the field, so GoogleTest prints
             // a number even for a character-sized type and binds no reference to the field
             // itself.
             EXPECT_EQ(+g[0].f.frameEncodeType, QN_ENCODE_AUDIO_G711A);
             EXPECT_EQ(+g[0].f.samplesPerSec, 8000);
             EXPECT_EQ(+g[0].f.channels, 1);
             EXPECT_EQ(+g[0].f.bitsPerSample, 16);
         }},
        {"Audio of algorithm 9 is of type 0", oldfix::V30Frame(0, 9, tone), {0}, nullptr},
        {"Algorithms 4, 29 and 10", Cat({oldfix::V30Frame(1, 4, I), oldfix::V30Frame(1, 29, I), oldfix::V30Frame(1, 10, I)}),
         {1, 1, 1},
         [](const std::vector<crfix::Got>& g, const std::vector<std::string>&) {
             EXPECT_EQ(+g[0].f.frameEncodeType, QN_ENCODE_VIDEO_KV_H265);
             EXPECT_EQ(+g[1].f.frameEncodeType, QN_ENCODE_VIDEO_JPEG);
             // An algorithm without a codec of its own still gives a video record, with encode
             // type 0, so the frame is not lost.
             EXPECT_EQ(+g[2].f.frameEncodeType, 0);
         }},
        {"Frame type 6 does not hold up the stream",
         Cat({oldfix::V30Frame(6, 0, Bytes(50, 1)), oldfix::V30Frame(1, 0, I), oldfix::V30Frame(4, 0, P)}), {0, 1, 1},
         [](const std::vector<crfix::Got>& g, const std::vector<std::string>&) {
             // The frame built with type 4 comes out as video of subtype -1, and the type 6 frame
             // ahead of it as a record of type 0.
             EXPECT_EQ(+g[2].f.frameSubType, -1);
         }},
        {"Two text segments: the second one; a P frame none",
         Cat({oldfix::V30Frame(1, 0, I, 1, 0, {"north gate", "south gate"}), oldfix::V30Frame(2, 0, P, 2, 0, {"p text"})}),
         {1, 1},
         [](const std::vector<crfix::Got>&, const std::vector<std::string>& osd) {
             EXPECT_EQ(osd[0], "south gate");
             EXPECT_EQ(osd[1], "");
         }},
        {"480 x 270 units are 1920 x 1080", oldfix::V30Frame(1, 0, I, 1, 0, {}, 1920, 1080, 30), {1},
         [](const std::vector<crfix::Got>& g, const std::vector<std::string>&) {
             EXPECT_EQ(+g[0].f.width, 1920);
             EXPECT_EQ(+g[0].f.height, 1080);
             EXPECT_EQ(+g[0].f.frameRate, 30);
             EXPECT_EQ(+g[0].f.timeStamp, 0);
         }},
        {"A text of 300 bytes is cut at 255", oldfix::V30Frame(1, 0, I, 1, 0, {std::string(300, 'w')}), {1},
         [](const std::vector<crfix::Got>&, const std::vector<std::string>& osd) {
             EXPECT_EQ(osd[0], std::string(255, 'w'));
         }},
        {"A text without its zero byte stops at the segment end", noZero, {1},
         [&](const std::vector<crfix::Got>& g, const std::vector<std::string>& osd) {
             // The text ends where the segment's 40 bytes end, although no zero byte stops it
             // there. The payload check after it shows that the segment's bytes are not counted as
             // video.
             EXPECT_EQ(osd[0], std::string(26, 'n'));
             EXPECT_TRUE(g[0].payload == I);
         }},
        {"Heads shorter than their fields are length errors",
         Cat({shortHead, shortAudio, oldfix::V30Frame(1, 0, I, 3)}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<crfix::Got> got = crfix::FeedAllWays(&Make, c.input);
        std::vector<int> types;
        for (const crfix::Got& g : got) types.push_back(g.f.frameType);
        // This is a starts-with test on the case name. The case does not compare its types list,
        // so renaming it would send it to the exact comparison below.
        if (std::string(c.name).rfind("Heads", 0) == 0) {
            // Refused heads step four bytes at a time up to the good frame.
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(types.back(), 1);
            EXPECT_TRUE(got.back().payload == I);
            for (size_t k = 0; k + 1 < got.size(); ++k) EXPECT_EQ(+got[k].f.errorFlags, QN_ERROR_FLAGS_LENGTH);
            continue;
        }
        // The sizes must agree before a check runs, because the check functions index the records
        // without testing the length.
        ASSERT_EQ(types, c.types);
        if (c.check) c.check(got, OsdOf(c.input));
    }
}

TEST(HbV30Damage, HostileSizesAndMutation)
{
    SKIP_WITHOUT("ffmpeg");
    oldfix::Options o;
    o.codec = vendorfix::kH264;
    const oldfix::Fixture fx = oldfix::Build(oldfix::kHbV30, o);
    ASSERT_FALSE(fx.bytes.empty());
    const size_t bound = fx.bytes.size() + 4096;
    for (size_t at : {size_t(16), fx.bytes.size() / 2}) {
        // The next frame head at or after at.
        size_t head = at;
        // Looks for the four id bytes 68 00 62 FF. The bound keeps the read of head + 3 inside the
        // buffer, and if no id follows, head stops near the end.
        while (head + 4 < fx.bytes.size() &&
               !(fx.bytes[head] == 0x68 && fx.bytes[head + 1] == 0 && fx.bytes[head + 2] == 0x62 && fx.bytes[head + 3] == 0xFF)) {
            ++head;
        }
        crfix::HostileLengthRun(&Make, fx.bytes, head, 16, crfix::LengthField{12, 3}, bound);
        // A LengthField is an offset and a width in bytes. The two bytes at offset 4 hold the head
        // length, the same field the edge table sets to 30 and 12.
        crfix::HostileLengthRun(&Make, fx.bytes, head, 16, crfix::LengthField{4, 2}, bound);
        crfix::HostileLengthRun(&Make, fx.bytes, head, 16, crfix::LengthField{7, 1}, bound);  // segment count
    }
    crfix::MutationRun(&Make, fx.bytes, 150, 31, bound, false);
    crfix::MutationRun(&Make, fx.bytes, 150, 32, bound, true);
    // Garbage before and inside the stream.
    Bytes garbage(500);
    // Neighbouring bytes differ by 13 modulo 256 (7, 20, 33 and so on), so the id 68 00 62 FF
    // cannot occur inside the garbage.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 13 + 7);
    const std::vector<crfix::Got> got = crfix::FeedAllWays(&Make, Cat({garbage, fx.bytes, garbage, fx.bytes}));
    size_t frames = 0;
    // Error records and records of type 0 are left out, since the garbage may produce them. What
    // remains must be both copies of the stream in full.
    for (const crfix::Got& g : got) frames += g.f.errorFlags == 0 && g.f.frameType != 0;
    EXPECT_EQ(frames, 2 * fx.put.size());
}

}  // namespace
