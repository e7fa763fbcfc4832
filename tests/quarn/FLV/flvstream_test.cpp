// FLV stream reader: files made by ffmpeg against ffprobe's packets, ffmpeg's Annex-B
// video and its ADTS audio; hand-made tags for the parameter-set, length and
// script-data rules; and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "ContainerReaderFixtures.h"
#include "StreamAnalzyer/FLVStream/FLVStream.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;
using crfix::Bytes;
using crfix::Got;

namespace {

// Hands out a new reader that the caller owns. Tests that call it directly wrap the result in a
// unique_ptr; the crfix helpers get the function itself.
IStreamAnalzyer* MakeFlv() { return new CFlvStream; }

// Big-endian, as FLV stores its numbers. Bits above the 24th are dropped, which is why Put32
// writes the top byte first and leaves the rest to this one.
void Put24(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 24));
    Put24(b, v);
}

Bytes FlvHeader()
{
    // Signature, version 1, flags 5 for audio plus video, and the header size 9. The last four
    // bytes are the PreviousTagSize that stands before the first tag and is zero.
    return {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
}

// One tag with its PreviousTagSize (wrong by prevDelta when asked).
void AddTag(Bytes& out, uint8_t type, uint32_t ts, const Bytes& body, int prevDelta = 0)
{
    out.push_back(type);
    Put24(out, static_cast<uint32_t>(body.size()));
    // A tag splits its time stamp: the low 24 bits come first, then the top 8 bits in a byte of
    // their own. The three bytes after that are the stream id, zero in FLV.
    Put24(out, ts & 0xFFFFFF);
    out.push_back(static_cast<uint8_t>(ts >> 24));
    Put24(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    // PreviousTagSize counts the 11-byte tag header along with the body, so a 4-byte body gives
    // 15.
    Put32(out, static_cast<uint32_t>(body.size() + 11 + prevDelta));
}

Bytes AvcConfig(const Bytes& sps, const Bytes& pps)
{
    // 0x17 is a key frame in AVC and the 0 after it marks a sequence header. The configuration
    // record starts at the sixth byte; its 0xFF announces 4-byte unit lengths and 0xE1 a single
    // SPS. These 11 bytes are fixed, so the SPS length always lands at offsets 11 and 12. The
    // profile and level bytes do not follow the SPS passed in.
    Bytes b = {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1E, 0xFF, 0xE1};
    b.push_back(static_cast<uint8_t>(sps.size() >> 8));
    b.push_back(static_cast<uint8_t>(sps.size()));
    b.insert(b.end(), sps.begin(), sps.end());
    b.push_back(1);
    b.push_back(static_cast<uint8_t>(pps.size() >> 8));
    b.push_back(static_cast<uint8_t>(pps.size()));
    b.insert(b.end(), pps.begin(), pps.end());
    return b;
}

Bytes AvcFrame(bool key, int32_t cts, const std::vector<Bytes>& nals)
{
    Bytes b = {static_cast<uint8_t>(key ? 0x17 : 0x27), 1};
    // The composition offset is a signed 24-bit number, so -40 is written as 0xFFFFD8. The unit
    // lengths that follow are four bytes wide, as AvcConfig declares.
    Put24(b, static_cast<uint32_t>(cts) & 0xFFFFFF);
    for (const Bytes& n : nals) {
        Put32(b, static_cast<uint32_t>(n.size()));
        b.insert(b.end(), n.begin(), n.end());
    }
    return b;
}

// The form in which the reader is expected to deliver H.264: each unit behind a 4-byte start code
// in place of its length.
Bytes AnnexB(const std::vector<Bytes>& nals)
{
    Bytes b;
    for (const Bytes& n : nals) {
        b.insert(b.end(), {0, 0, 0, 1});
        b.insert(b.end(), n.begin(), n.end());
    }
    return b;
}

// NAL units of an Annex-B buffer (3- or 4-byte start codes).
std::vector<Bytes> SplitNals(const uint8_t* p, size_t n)
{
    std::vector<Bytes> out;
    // npos means that no start code has been seen yet; bytes in front of the first one belong to
    // no unit.
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != std::string::npos) {
                // The scan matches the 3-byte code, so the extra zero of a 4-byte one still hangs
                // on the unit before it. In 00 00 00 01 67 00 00 00 01 68 the second match is at
                // offset 6, and stepping back over the zero at 5 leaves the unit 67.
                size_t end = i;
                while (end > start && p[end - 1] == 0) --end;
                out.emplace_back(p + start, p + end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit has no start code behind it and runs to the end of the buffer.
    if (start != std::string::npos) out.emplace_back(p + start, p + n);
    return out;
}

std::vector<Bytes> OnlyType(const std::vector<Bytes>& nals, bool parameterSets)
{
    std::vector<Bytes> out;
    for (const Bytes& n : nals) {
        // The low five bits of a unit's first byte are its type: 7 is an SPS, 8 a PPS. An empty
        // unit counts as neither and goes with the other units.
        const bool ps = !n.empty() && ((n[0] & 0x1F) == 7 || (n[0] & 0x1F) == 8);
        if (ps == parameterSets) out.push_back(n);
    }
    return out;
}

// The first bytes carry the unit types: 0x67 is 7, 0x68 is 8, 0x65 is 5 (key frame slice) and 0x41
// is 1. The two pairs differ in content, and the SPSs in length too, so a set left over from the
// wrong header shows in the comparison.
const Bytes kSps1 = {0x67, 0x42, 0x00, 0x1E, 0xAA};
const Bytes kPps1 = {0x68, 0xCE, 0x01};
const Bytes kSps2 = {0x67, 0x4D, 0x00, 0x28, 0xBB, 0xCC};
const Bytes kPps2 = {0x68, 0xEE, 0x02};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x04};

std::vector<Got> Video(const std::vector<Got>& got)
{
    std::vector<Got> v;
    for (const Got& g : got)
        if (g.f.frameType == QN_FRAME_TYPE_VIDEO) v.push_back(g);
    return v;
}

}  // namespace

TEST(FlvStream, NullArguments)
{
    CFlvStream reader;
    CLogicData logic;
    crfix::Collector col;
    EXPECT_EQ(reader.ParseData(nullptr, &col), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.ParseData(&logic, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.GetType(), 18);
}

// Each AVC sequence header replaces the stored parameter sets: later key frames carry
// only the newest pair. Key frames with their own sets get nothing added; P frames never.
TEST(FlvStream, ParameterSetsFollowTheLatestSequenceHeader)
{
    Bytes s = FlvHeader();
    AddTag(s, 9, 0, AvcConfig(kSps1, kPps1));
    AddTag(s, 9, 0, AvcFrame(true, 0, {kIdr}));
    AddTag(s, 9, 40, AvcFrame(false, 0, {kSlice}));
    AddTag(s, 9, 80, AvcConfig(kSps2, kPps2));
    AddTag(s, 9, 80, AvcFrame(true, 0, {kIdr}));
    AddTag(s, 9, 120, AvcFrame(true, 0, {kSps1, kPps1, kIdr}));
    AddTag(s, 9, 1000, AvcFrame(false, -40, {kSlice, kSlice}));
    const std::vector<Got> got = crfix::FeedAllWays(MakeFlv, s);
    // Seven tags go in and five frames come out, because the two sequence headers deliver nothing
    // themselves.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].payload, AnnexB({kSps1, kPps1, kIdr}));
    EXPECT_EQ(got[1].payload, AnnexB({kSlice}));
    EXPECT_EQ(got[2].payload, AnnexB({kSps2, kPps2, kIdr}));
    EXPECT_EQ(got[3].payload, AnnexB({kSps1, kPps1, kIdr}));
    EXPECT_EQ(got[4].payload, AnnexB({kSlice, kSlice}));
    // Tag time 1000 plus the composition offset of -40.
    EXPECT_EQ(+got[4].f.timeStamp, 960);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(+got[i].f.frameEncodeType, QN_ENCODE_VIDEO_KV_H264);
        // The numbers run from 1 to 5 without a gap, so a sequence header uses none up.
        EXPECT_EQ(+got[i].f.frameSeq, static_cast<int>(i + 1));
        EXPECT_EQ(+got[i].f.streamType, 18);
    }
}

// Parameter-set lengths are bounded by the tag: a set that does not fit is not taken
// (and nothing is read beyond the tag).
TEST(FlvStream, SequenceHeaderLengthsBeyondTheTag)
{
    struct Case {
        const char* name;
        int cut;           // bytes removed from the end of the record
        uint16_t spsLen;   // written SPS length (0: the true one)
        Bytes expectSets;  // what key frames then carry in front
    };
    // The record ends with a count byte, two bytes of PPS length and three of PPS. Cutting 2
    // leaves one PPS byte of three, and cutting 5 takes the PPS and its length. The last case cuts
    // 3 + 3 + 2 = 8, which removes the whole PPS part and two bytes of the SPS.
    const Case cases[] = {
        {"whole", 0, 0, AnnexB({kSps1, kPps1})},
        {"pps cut short", 2, 0, AnnexB({kSps1})},
        {"pps length missing", 5, 0, AnnexB({kSps1})},
        {"sps longer than the tag", 0, 0xFFFF, {}},
        {"sps cut short", 3 + static_cast<int>(kPps1.size()) + 2, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes config = AvcConfig(kSps1, kPps1);
        if (c.spsLen != 0) {
            // Offsets 11 and 12 come right after the fixed bytes of AvcConfig. The length is
            // patched while the record is still whole; the cut follows.
            config[11] = static_cast<uint8_t>(c.spsLen >> 8);
            config[12] = static_cast<uint8_t>(c.spsLen);
        }
        config.resize(config.size() - c.cut);
        Bytes s = FlvHeader();
        // A different, valid pair goes in first. If the reader fell back on it after a damaged
        // record, the key frame would carry kSps2 and kPps2 and the comparison would fail.
        AddTag(s, 9, 0, AvcConfig(kSps2, kPps2));
        AddTag(s, 9, 0, config);  // replaces the first pair, whatever it holds
        AddTag(s, 9, 0, AvcFrame(true, 0, {kIdr}));
        const std::vector<Got> got = crfix::Feed(*std::unique_ptr<IStreamAnalzyer>(MakeFlv()), s,
                                                 testutil::PiecesWhole(s.size()))
                                         .got;
        ASSERT_EQ(got.size(), 1u);
        Bytes expect = c.expectSets;
        const Bytes idr = AnnexB({kIdr});
        expect.insert(expect.end(), idr.begin(), idr.end());
        EXPECT_EQ(got[0].payload, expect);
    }
}

// AVC payloads whose unit lengths do not fit give no frame; a zero-length unit ends a
// key frame; Annex-B payloads pass unchanged from then on.
TEST(FlvStream, AvcUnitLengths)
{
    Bytes s = FlvHeader();
    Bytes bad = AvcFrame(false, 0, {kSlice});
    // Offset 5 is the top byte of the first unit's length, after the two flag bytes and the three
    // offset bytes. It turns 4 into 0x7F000004.
    bad[5] = 0x7F;  // length far beyond the tag
    AddTag(s, 9, 0, bad);
    // The empty unit is written as a length of 0. The key frame is then expected not to arrive,
    // although its first unit is sound.
    AddTag(s, 9, 0, AvcFrame(true, 0, {kIdr, Bytes{}}));
    // The start code 00 00 00 01 sits where a length is expected and could be read as a unit of
    // one byte. The payload must come out as it went in, with nothing put in front, as no sequence
    // header was sent.
    Bytes annexB = {0x17, 1, 0, 0, 0};
    const Bytes body = AnnexB({kIdr});
    annexB.insert(annexB.end(), body.begin(), body.end());
    AddTag(s, 9, 40, annexB);
    AddTag(s, 9, 80, {0x27, 1, 0, 0, 0});  // nothing after the AVC header
    AddTag(s, 9, 80, {0x1C, 1, 0, 0, 0, 1, 2, 3});  // HEVC: not read
    const std::vector<Got> got = crfix::FeedAllWays(MakeFlv, s);
    // Five tags, one frame. The last two tags come after it, so its number 3 says nothing about
    // whether they used one.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, body);
    EXPECT_EQ(+got[0].f.frameSeq, 3);  // the two dropped frames used their numbers
}

// The onMetaData frame rate: whole part of the double, clamped, NaN ignored. It reaches
// key frames whose parser finds no rate.
TEST(FlvStream, MetaDataFrameRate)
{
    struct Case {
        double value;
        int expect;
    };
    // 29.97 is cut to 29, not rounded. NaN leaves the 25 that the reader has without a usable
    // rate, and values beyond the range end at kMaxFrameRate or 0.
    const Case cases[] = {{29.97, 29},
                          {60.0, 60},
                          {std::numeric_limits<double>::quiet_NaN(), 25},
                          {1e300, CFlvStream::kMaxFrameRate},
                          {std::numeric_limits<double>::infinity(), CFlvStream::kMaxFrameRate},
                          {-1e300, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Script data in AMF0: a string marker with length 10 and the name, then an array marker
        // with a count of 1, the 9-byte key and the marker 0 for a number. The value itself is
        // appended below.
        Bytes meta = {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', 8, 0, 0, 0, 1,
                      0, 9, 'f', 'r', 'a', 'm', 'e', 'r', 'a', 't', 'e', 0};
        uint64_t bits;
        std::memcpy(&bits, &c.value, sizeof(bits));
        // AMF0 numbers are big-endian doubles, so the bits go out from the top: 60.0 is
        // 0x404E000000000000 and starts with 40 4E. The three bytes after it close the array.
        for (int k = 7; k >= 0; --k) meta.push_back(static_cast<uint8_t>(bits >> (8 * k)));
        meta.insert(meta.end(), {0, 0, 9});
        Bytes s = FlvHeader();
        AddTag(s, 18, 0, meta);
        CFlvStream reader;
        crfix::Feed(reader, s, testutil::PiecesWhole(s.size()));
        EXPECT_EQ(reader.GetFrameRateSetting(), c.expect);
    }
}

TEST(FlvStream, AudioTags)
{
    struct Case {
        const char* name;
        uint8_t flags;
        size_t dataSize;
        int codec, rate, bits, channels;
        size_t len;
    };
    // The flags byte holds the format in its upper four bits, then two bits of rate, one of sample
    // size and one for stereo. 0x35 is format 3, rate 1 (11000), 8 bits, two channels. The G.711
    // rows expect 8000 whatever the rate bits say: 0x7E carries rate 3, 0x82 rate 0.
    const Case cases[] = {
        {"pcm16 platform", 0x0E, 321, QN_ENCODE_AUDIO_PCM16, 44000, 16, 1, 320},
        {"pcm le 8-bit", 0x35, 101, QN_ENCODE_AUDIO_PCM, 11000, 8, 2, 100},
        {"pcm le 16-bit", 0x3A, 101, QN_ENCODE_AUDIO_PCM16, 22000, 16, 1, 100},
        {"adpcm", 0x12, 65, QN_ENCODE_MS_ADPCM, 5500, 16, 1, 64},
        {"alaw", 0x7E, 161, QN_ENCODE_AUDIO_G711A, 8000, 16, 1, 160},
        {"mulaw", 0x82, 161, QN_ENCODE_AUDIO_G711U, 8000, 16, 1, 160},
        {"mp3", 0x2F, 50, 0, 44000, 16, 2, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body(c.dataSize, 0x5A);
        body[0] = c.flags;
        Bytes s = FlvHeader();
        AddTag(s, 8, 1234, body);
        const std::vector<Got> got =
            crfix::Feed(*std::unique_ptr<IStreamAnalzyer>(MakeFlv()), s, testutil::PiecesWhole(s.size())).got;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.frameType, QN_FRAME_TYPE_AUDIO);
        EXPECT_EQ(+got[0].f.frameEncodeType, c.codec);
        EXPECT_EQ(+got[0].f.samplesPerSec, c.rate);
        EXPECT_EQ(+got[0].f.bitsPerSample, c.bits);
        EXPECT_EQ(+got[0].f.channels, c.channels);
        // The flags byte is not part of the sound, so the payload is one byte shorter than the tag
        // body.
        EXPECT_EQ(got[0].payload, Bytes(body.begin() + 1, body.end()));
        EXPECT_EQ(got[0].payload.size(), c.len);
        EXPECT_EQ(+got[0].f.timeStamp, 1234);
    }
}

// AAC: ADTS header from the configuration; index 9 is 12000 Hz; before any
// configuration the header comes from a zero one.
TEST(FlvStream, AacFramesGetAdtsHeaders)
{
    Bytes s = FlvHeader();
    AddTag(s, 8, 0, {0xAF, 1, 0x11, 0x22, 0x33});
    AddTag(s, 8, 0, {0xAF, 0});  // nothing to deliver
    // 0x14 0x88 is 00010 1001 0001 and three spare bits: object type 2, rate index 9, one channel.
    AddTag(s, 8, 0, {0xAF, 0, 0x14, 0x88});  // AAC LC, index 9, 1 channel
    AddTag(s, 8, 85, {0xAF, 1, 0x44, 0x55});
    const std::vector<Got> got = crfix::FeedAllWays(MakeFlv, s);
    ASSERT_EQ(got.size(), 2u);
    // ADTS stores the object type minus one in two bits, so the zero configuration gives 3 and the
    // byte 0xC0. The length field counts the 7-byte header too: 0x01 and the top three bits of
    // 0x5F make 8 + 2 = 10, for three bytes of data.
    EXPECT_EQ(got[0].payload, (Bytes{0xFF, 0xF1, 0xC0, 0x00, 0x01, 0x5F, 0xFC, 0x11, 0x22, 0x33}));
    EXPECT_EQ(+got[0].f.samplesPerSec, 96000);  // index 0 of the zero configuration
    // Here 0x64 is profile 1 with rate index 9, and the length is 7 + 2 = 9.
    EXPECT_EQ(got[1].payload, (Bytes{0xFF, 0xF1, 0x64, 0x40, 0x01, 0x3F, 0xFC, 0x44, 0x55}));
    EXPECT_EQ(+got[1].f.samplesPerSec, 12000);
    EXPECT_EQ(+got[1].f.channels, 1);
    // The two configuration tags in between took no frame number.
    EXPECT_EQ(+got[1].f.frameSeq, 2);
    EXPECT_EQ(+got[1].f.timeStamp, 85);
}

// Bytes before the first tag are skipped; a wrong PreviousTagSize flags the frame.
TEST(FlvStream, ResyncAndPreviousTagSize)
{
    Bytes tags;
    AddTag(tags, 8, 0, {0x7E, 1, 2, 3});
    // The true size is 4 + 11 = 15, and 18 is written.
    AddTag(tags, 8, 0, {0x7E, 4, 5, 6}, 3);  // a wrong PreviousTagSize, but a tag follows
    AddTag(tags, 8, 0, {0x7E, 7, 8, 9});
    // There is no FLV header here. The 0x08 with three zeros behind it reads like an audio tag
    // with an empty body, so the search for the first real tag cannot go by the type byte alone.
    Bytes s = {0x12, 0x34, 0x56, 0x08, 0x00, 0x00, 0x00};  // the tail of an earlier tag
    s.insert(s.end(), tags.begin(), tags.end());
    const std::vector<Got> got = crfix::FeedAllWays(MakeFlv, s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(+got[0].f.errorFlags, 0);
    EXPECT_EQ(got[1].payload, (Bytes{4, 5, 6}));
    // The flag belongs to the frame in front of the wrong size, and its payload is still
    // delivered.
    EXPECT_EQ(+got[1].f.errorFlags, QN_ERROR_FLAGS_LENGTH);
}

// ffmpeg files: counts, time stamps and key flags equal ffprobe's packets; H.264 frames
// equal ffmpeg's Annex-B output NAL by NAL, AAC frames its ADTS output byte for byte.
TEST(FlvStream, FfmpegH264AndAac)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string path = testutil::TempPath(".flv");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                                 "-t 1.5 -c:v libx264 -preset veryfast -bf 2 -g 12 -c:a aac -b:a 64k " + path));
    const Bytes file = testutil::ReadFile(path);
    const std::vector<Got> got = crfix::FeedAllWays(MakeFlv, file);
    const auto probe = testutil::ProbePackets(path);
    ASSERT_EQ(got.size(), probe.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(+got[i].f.frameType, probe[i].codecType == "video" ? 1 : 2);
        // With B-frames in the clip (-bf 2) presentation and decoding times differ, so this holds
        // only if the composition offset is added to the tag time.
        EXPECT_EQ(+got[i].f.timeStamp, probe[i].pts);
        if (got[i].f.frameType == 1) {
            EXPECT_EQ(got[i].f.frameSubType == 0, probe[i].key);
        }
    }

    // The raw Annex-B output has no frame boundaries. The framecrc listing of the same stream
    // supplies the size of each packet, and the output is cut up by those sizes.
    std::string annexB, sizes, adts;
    ASSERT_EQ(testutil::Run("ffmpeg -v error -i " + path + " -map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264 -",
                            &annexB), 0);
    ASSERT_EQ(testutil::Run("ffmpeg -v error -i " + path + " -map 0:v -c:v copy -bsf:v h264_mp4toannexb -f framecrc -",
                            &sizes), 0);
    ASSERT_EQ(testutil::Run("ffmpeg -v error -i " + path + " -map 0:a -c:a copy -f adts -", &adts), 0);
    std::vector<size_t> frameSizes;
    std::istringstream lines(sizes);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string field;
        // Reads five comma-separated fields and keeps the last one, the packet size. std::stoul
        // skips the blanks in front of the number.
        for (int k = 0; k < 5 && std::getline(f, field, ','); ++k) {}
        frameSizes.push_back(std::stoul(field));
    }
    const std::vector<Got> video = Video(got);
    ASSERT_EQ(video.size(), frameSizes.size());
    size_t at = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        // Stops the test before a wrong size could move the pointer past the end of the output.
        ASSERT_LE(at + frameSizes[i], annexB.size());
        const auto theirs = SplitNals(reinterpret_cast<const uint8_t*>(annexB.data()) + at, frameSizes[i]);
        const auto ours = SplitNals(video[i].payload.data(), video[i].payload.size());
        // Parameter sets and other units are compared as two groups. Order counts within a group,
        // but where the sets stand among the other units does not.
        EXPECT_EQ(OnlyType(ours, false), OnlyType(theirs, false));
        EXPECT_EQ(OnlyType(ours, true), OnlyType(theirs, true));
        EXPECT_EQ(+video[i].f.width, 160);
        EXPECT_EQ(+video[i].f.height, 120);
        at += frameSizes[i];
    }
    // Each AAC payload starts with its own ADTS header, so the payloads joined in order form a
    // complete ADTS file.
    Bytes audio;
    for (const Got& g : got)
        if (g.f.frameType == 2) audio.insert(audio.end(), g.payload.begin(), g.payload.end());
    EXPECT_EQ(audio, Bytes(adts.begin(), adts.end()));
}

TEST(FlvStream, FfmpegFlv1WithG711)
{
    SKIP_WITHOUT("ffmpeg");
    for (const char* codec : {"pcm_alaw", "pcm_mulaw"}) {
        SCOPED_TRACE(codec);
        const std::string path = testutil::TempPath(".flv");
        ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
                                     "-t 1 -c:v flv1 -g 10 -c:a " + std::string(codec) + " -ar 8000 " + path));
        const Bytes file = testutil::ReadFile(path);
        const std::vector<Got> got = crfix::FeedAllWays(MakeFlv, file);
        const auto probe = testutil::ProbePackets(path);
        ASSERT_EQ(got.size(), probe.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(+got[i].f.frameType, probe[i].codecType == "video" ? 1 : 2);
            EXPECT_EQ(+got[i].f.timeStamp, probe[i].pts);
            // Nothing is added to these codecs, so the sizes can be compared directly, unlike
            // H.264 and AAC, which gain parameter sets, start codes or headers.
            EXPECT_EQ(static_cast<long long>(got[i].payload.size()), probe[i].size);
            if (got[i].f.frameType == 1) {
                EXPECT_EQ(+got[i].f.frameSubType == 0, probe[i].key);
                EXPECT_EQ(+got[i].f.frameEncodeType, QN_ENCODE_VIDEO_FLV1);
            } else {
                EXPECT_EQ(+got[i].f.frameEncodeType,
                          std::string(codec) == "pcm_alaw" ? QN_ENCODE_AUDIO_G711A : QN_ENCODE_AUDIO_G711U);
            }
        }
    }
}

TEST(FlvStream, DamagedInput)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string path = testutil::TempPath(".flv");
    // A small clip, about 15 pictures of 96x64 with sound, since the whole file is handed to
    // MutationRun along with the function that makes readers.
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i sine=sample_rate=16000 -t 0.6 "
                                 "-c:v libx264 -preset ultrafast -c:a aac " + path));
    crfix::MutationRun(MakeFlv, testutil::ReadFile(path), 150);
}
