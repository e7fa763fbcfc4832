// Raw readers on small hand-made streams: access-unit cutting, field pairing and the
// lost-field flag, the stream start, short last frames at the flush, MPEG-4 audio
// blocks and the SVAC reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../ESParse/EsFixtures.h"
#include "RawFixtures.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

using namespace Kavro::Quarn;
using esfix::BitWriter;
using esfix::Bytes;
using rawfix::Got;

namespace {

// ---- H.264 units -------------------------------------------------------------------

Bytes H264Sps(bool frameMbsOnly) {
    // Profile 77 has no chroma-format or scaling-list fields, so the frame_num length comes right
    // after the level and the set id. A high-profile number here would shift the reading of every
    // later field.
    BitWriter w;
    w.Bits(77, 8);
    w.Bits(0, 8);
    w.Bits(30, 8);
    w.Ue(0);
    w.Ue(0);  // log2_max_frame_num_minus4: 4 bits of frame_num
    w.Ue(2);  // poc type 2
    w.Ue(1);
    w.Bit(false);
    w.Ue(44);                      // 720 wide
    // The height is coded in map units of 16 lines, minus one. With frames only, 36 * 16 = 576.
    // Otherwise a unit covers both fields, so 18 * 16 * 2 gives 576 again, and both variants
    // describe the same picture size.
    w.Ue(frameMbsOnly ? 35 : 17);  // 576 high
    w.Bit(frameMbsOnly);
    if (!frameMbsOnly) w.Bit(false);
    w.Bit(true);
    w.Bit(false);
    w.Bit(true);  // vui
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);
    w.Bit(true);
    w.Bits(1, 32);
    // The H.264 clock ticks once per field, so the rate is 60 / (2 * 1) = 30.
    w.Bits(60, 32);  // 30 frames per second
    w.Bit(true);
    w.Bits(0, 5);
    w.Trailing();
    return esfix::Nal({0x67}, w.Data());
}

Bytes H264Pps() { return esfix::Nal({0x68}, {0xCE, 0x3C, 0x80}); }

// field: -1 progressive SPS (no flags), 1 top, 2 bottom.
Bytes H264Slice(uint8_t header, uint32_t firstMb, uint32_t sliceType, uint32_t frameNum, int field = -1,
                bool fourByte = true) {
    BitWriter w;
    w.Ue(firstMb);
    w.Ue(sliceType);
    w.Ue(0);
    // Four bits match the frame_num length that H264Sps writes, so frameNum has to stay below 16.
    w.Bits(frameNum, 4);
    // The field flags exist in a slice header only if the SPS allows fields. Pass 1 or 2 only with
    // H264Sps(false), and -1 only with H264Sps(true), or the reader takes filler bits for flags or
    // flags for filler.
    if (field > 0) {
        w.Bit(true);
        w.Bit(field == 2);
    }
    w.AlignZero();
    // The filler runs from 0x3C to 0x63 and has no zero byte, so it can't form a start code that
    // would cut the unit early.
    for (int i = 0; i < 40; ++i) w.Bits(0x3C + i, 8);
    return esfix::Nal({header}, w.Data(), fourByte);
}

Bytes Sei() { return esfix::Nal({0x06}, {0x05, 0x02, 0x11, 0x22, 0x80}); }

std::vector<Got> FeedAllWays(IStreamAnalzyer* (*make)(), const Bytes& stream) {
    // Feed hands the buffer to the reader in place, so each run gets its own copy and can't be
    // influenced by what an earlier reader did to the bytes.
    Bytes a = stream, b = stream, c = stream;
    std::unique_ptr<IStreamAnalzyer> r1(make()), r2(make()), r3(make());
    const auto whole = rawfix::Feed(*r1, a, testutil::PiecesWhole(a.size()));
    const auto bytes = rawfix::Feed(*r2, b, testutil::PiecesFixed(b.size(), 1));
    const auto random = rawfix::Feed(*r3, c, testutil::PiecesRandom(c.size(), 3, 17));
    // These are EXPECT checks because ASSERT needs a function returning void. A count mismatch
    // therefore doesn't stop the run, and the loop below has to be bounded by all three sizes.
    EXPECT_EQ(whole.size(), bytes.size());
    EXPECT_EQ(whole.size(), random.size());
    for (size_t i = 0; i < whole.size() && i < bytes.size() && i < random.size(); ++i) {
        EXPECT_EQ(whole[i].crc, bytes[i].crc) << i;
        EXPECT_EQ(whole[i].crc, random[i].crc) << i;
        EXPECT_EQ(whole[i].streamLen, bytes[i].streamLen) << i;
        EXPECT_EQ(whole[i].err, random[i].err) << i;
        EXPECT_EQ(whole[i].sub, random[i].sub) << i;
    }
    return whole;
}

// The makers return an owning raw pointer, which FeedAllWays puts into a unique_ptr. Plain
// functions are used so that a test can pass them as function pointers.
IStreamAnalzyer* MakeH264() { return new CRawH264Stream; }
IStreamAnalzyer* MakeMpeg2() { return new CRawMPEG2Stream; }
IStreamAnalzyer* MakeSvac() { return new CRawSvacStream; }

uint32_t Crc(const Bytes& b) { return testutil::Crc32(b.data(), b.size()); }

}  // namespace

TEST(RawH264, CutsAccessUnitsWithTheirParameterSetsAndSei) {
    const Bytes idr = esfix::Cat({H264Sps(true), H264Pps(), H264Slice(0x65, 0, 7, 0)});
    // An SEI that follows a slice opens the next access unit. Its bytes must be counted with p1
    // and not with the IDR before it, which the CRCs below verify.
    const Bytes p1 = esfix::Cat({Sei(), H264Slice(0x41, 0, 5, 1)});
    const Bytes p2 = esfix::Cat({Sei(), H264Slice(0x41, 0, 5, 2)});
    // A picture of an I and a P slice, the second slice with a three-byte start code.
    const Bytes mixed = esfix::Cat({H264Slice(0x41, 0, 0, 3), H264Slice(0x41, 800, 2, 3, -1, false)});
    const Bytes b = H264Slice(0x01, 0, 1, 4);
    const Bytes stream = esfix::Cat({idr, p1, p2, mixed, b});
    const auto got = FeedAllWays(MakeH264, stream);
    ASSERT_EQ(got.size(), 5u);
    const struct { const Bytes* bytes; int sub; } want[] = {{&idr, 0}, {&p1, 1}, {&p2, 1}, {&mixed, 0}, {&b, 2}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].crc, Crc(*want[i].bytes)) << i;
        EXPECT_EQ(got[i].sub, want[i].sub) << i;
        EXPECT_EQ(got[i].seq, static_cast<int>(i + 1));
        EXPECT_EQ(got[i].w, 720);
        EXPECT_EQ(got[i].h, 576);
        EXPECT_EQ(got[i].rate, 30);
        EXPECT_EQ(got[i].err, 0);
        EXPECT_EQ(got[i].streamType, 22);
        EXPECT_EQ(got[i].enc, 4);
    }
}

TEST(RawH264, DropsDataBeforeTheFirstKeyUnit) {
    const Bytes lead = esfix::Cat({H264Slice(0x41, 0, 5, 5), Sei(), H264Slice(0x41, 0, 5, 6)});
    const Bytes idr = esfix::Cat({H264Sps(true), H264Pps(), H264Slice(0x65, 0, 7, 0)});
    const Bytes p = H264Slice(0x41, 0, 5, 1);
    // Two stray bytes without a start code come first, then P slices and an SEI with no parameter
    // sets. None of it may be delivered or stuck to the front of the IDR, so two frames remain.
    const auto got = FeedAllWays(MakeH264, esfix::Cat({{0x12, 0x34}, lead, idr, p}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].crc, Crc(idr));
    EXPECT_EQ(got[1].crc, Crc(p));
}

TEST(RawH264, PairsFieldsAndFlagsALostField) {
    const Bytes head = esfix::Cat({H264Sps(false), H264Pps()});
    // Both fields carry frame_num 0 and opposite parity, which makes them one frame. A change of
    // frame_num or a repeated parity starts a new one.
    const Bytes top0 = H264Slice(0x65, 0, 7, 0, 1);
    const Bytes bottom0 = H264Slice(0x65, 0, 7, 0, 2);
    const Bytes top1 = H264Slice(0x41, 0, 5, 1, 1);
    // The bottom field of frame 1 is lost: frame 2 begins with its top field.
    const Bytes top2 = H264Slice(0x41, 0, 5, 2, 1);
    const Bytes bottom2 = H264Slice(0x41, 0, 5, 2, 2);
    const Bytes top3 = H264Slice(0x41, 0, 5, 3, 1);
    const Bytes bottom3 = H264Slice(0x41, 0, 5, 3, 2);
    const auto got = FeedAllWays(MakeH264, esfix::Cat({head, top0, bottom0, top1, top2, bottom2, top3, bottom3}));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].crc, Crc(esfix::Cat({head, top0, bottom0})));
    EXPECT_EQ(got[0].err, 0);
    EXPECT_EQ(got[0].h, 576);
    // top1 goes out alone as soon as the top field of frame 2 shows that its partner won't come.
    // It is flagged, but its bytes are kept.
    EXPECT_EQ(got[1].crc, Crc(top1));
    EXPECT_EQ(got[1].err, QN_ERROR_FLAGS_FRAME_HALF_BAKED);
    EXPECT_EQ(got[2].crc, Crc(esfix::Cat({top2, bottom2})));
    // The flag belongs to the one incomplete frame and must not carry over to the pairs after it.
    EXPECT_EQ(got[2].err, 0);
    EXPECT_EQ(got[3].crc, Crc(esfix::Cat({top3, bottom3})));
    EXPECT_EQ(got[3].err, 0);
}

TEST(RawH265, KeyThenTrailingFrameWithTheKeyFramesAttributes) {
    // Parameter sets as x265 writes them for 352x288 at 25 frames per second.
    BitWriter vps;
    vps.Bits(0x0C01, 16);
    vps.Bits(0xFFFF, 16);
    // The twelve bytes from here to 0x5D are the profile, tier and level block. The SPS below
    // repeats them, so change both together.
    vps.Bits(0x01600000, 32);
    vps.Bits(0x03009000, 32);
    vps.Bits(0, 24);
    vps.Bits(0x5D, 8);
    vps.Bit(true);  // ordering info for all sub-layers
    vps.Ue(0);
    vps.Ue(0);
    vps.Ue(0);
    vps.Bits(0, 6);
    vps.Ue(0);
    vps.Bit(true);
    vps.Bits(1, 32);
    // H.265 counts whole pictures per tick, so 25 / 1 is the rate itself, without the halving that
    // H.264 needs.
    vps.Bits(25, 32);
    vps.Bit(false);
    vps.Ue(0);
    vps.Bit(false);
    vps.Trailing();
    BitWriter sps;
    sps.Bits(0, 4);
    sps.Bits(0, 3);
    sps.Bit(true);
    sps.Bits(0x01600000, 32);
    sps.Bits(0x03009000, 32);
    sps.Bits(0, 24);
    sps.Bits(0x5D, 8);
    sps.Ue(0);
    sps.Ue(1);
    sps.Ue(352);
    sps.Ue(288);
    sps.Bit(false);
    sps.Ue(0);
    sps.Ue(0);
    // The value is stored minus 4, giving 8 bits of picture order count. The slice lambda writes
    // lsb with that same width.
    sps.Ue(4);
    sps.Bit(true);
    sps.Ue(1);
    sps.Ue(0);
    sps.Ue(0);
    sps.Ue(0);
    sps.Ue(3);
    sps.Ue(0);
    sps.Ue(3);
    sps.Ue(0);
    sps.Ue(0);
    sps.Bits(0, 4);
    sps.Ue(0);
    sps.Bit(false);
    // The last of these bits says that no VUI follows, so the stream states its frame rate only in
    // the VPS.
    sps.Bits(0, 3);
    sps.Trailing();
    BitWriter pps;
    pps.Ue(0);
    pps.Ue(0);
    // Zeros here mean no dependent slices, no output flag and no extra header bits, so in the
    // slice lambda the slice type directly follows the PPS id.
    pps.Bits(0, 5);
    pps.Trailing();
    auto slice = [](int type, uint32_t sliceType, uint32_t lsb) {
        BitWriter w;
        // This is the first-slice-in-picture flag. It is set on both slices, so each one starts a
        // picture of its own.
        w.Bit(true);
        // Unit types 16 to 23 are random access pictures and carry one more flag here. Type 19 is
        // an IDR, whose order count is zero by definition, so the lsb field below is left out for
        // it.
        if (type >= 16) w.Bit(false);
        w.Ue(0);
        w.Ue(sliceType);
        if (type != 19) w.Bits(lsb, 8);
        w.AlignZero();
        for (int i = 0; i < 30; ++i) w.Bits(0x77, 8);
        return esfix::Nal({static_cast<uint8_t>(type << 1), 1}, w.Data());
    };
    const Bytes key = esfix::Cat({esfix::Nal({0x40, 0x01}, vps.Data()), esfix::Nal({0x42, 0x01}, sps.Data()),
                                  esfix::Nal({0x44, 0x01}, pps.Data()), slice(19, 2, 0)});
    const Bytes trail = slice(1, 1, 1);
    // The stray byte before the first start code must not appear in the key frame, whose length
    // and CRC are compared below.
    Bytes stream = esfix::Cat({{0xAB}, key, trail});
    CRawH265Stream r;
    const auto got = rawfix::Feed(r, stream, testutil::PiecesFixed(stream.size(), 5));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].streamLen, static_cast<int>(key.size()));
    EXPECT_EQ(got[0].crc, Crc(key));
    EXPECT_EQ(got[0].sub, 0);
    EXPECT_EQ(got[1].crc, Crc(trail));
    EXPECT_EQ(got[1].sub, 1);
    for (const Got& g : got) {
        EXPECT_EQ(g.w, 352);
        EXPECT_EQ(g.h, 288);
        EXPECT_EQ(g.rate, 25);
        EXPECT_EQ(g.enc, 12);
    }
}

namespace {

Bytes Mpeg2Seq() {
    // The bytes 0x16 0x01 0x20 pack two 12-bit sizes, 0x160 = 352 and 0x120 = 288. The low half of
    // 0x23 is frame-rate code 3, which is 25 per second. A group header follows.
    return {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x23, 0xFF, 0xFF, 0xE0, 0x18, 0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40};
}
Bytes Mpeg2Picture(uint8_t type, size_t sliceBytes) {
    Bytes b = {0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(type << 3), 0xFF, 0xF8, 0, 0, 1, 0x01};
    for (size_t i = 0; i < sliceBytes; ++i) b.push_back(static_cast<uint8_t>(0x20 + (i % 64)));
    return b;
}

}  // namespace

TEST(RawMpeg2, ShortFramesWaitButTheLastIsDeliveredAtTheFlush) {
    // The key frame has 20 + 12 + 150 = 182 bytes, above the minimum, so the next picture start
    // can close it. shortP has only 32.
    const Bytes key = esfix::Cat({Mpeg2Seq(), Mpeg2Picture(1, 150)});
    const Bytes shortP = Mpeg2Picture(2, 20);  // far below the 100-byte minimum
    const auto got = FeedAllWays(MakeMpeg2, esfix::Cat({key, shortP}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].streamLen, static_cast<int>(key.size()));
    EXPECT_EQ(got[0].crc, Crc(key));
    EXPECT_EQ(got[0].sub, 0);
    EXPECT_EQ(got[0].w, 352);
    EXPECT_EQ(got[0].h, 288);
    EXPECT_EQ(got[0].rate, 25);
    EXPECT_EQ(got[1].crc, Crc(shortP));
    EXPECT_EQ(got[1].sub, 1);
    // The P picture brings no sequence header, so its size and rate have to be kept from the key
    // frame.
    EXPECT_EQ(got[1].w, 352);
    EXPECT_EQ(got[1].rate, 25);
    EXPECT_EQ(got[1].seq, 2);

    // A whole stream below the minimum: nothing until the flush, then the frame.
    Bytes tiny = esfix::Cat({Mpeg2Seq(), Mpeg2Picture(1, 10)});
    CRawMPEG2Stream r;
    EXPECT_TRUE(rawfix::Feed(r, tiny, testutil::PiecesWhole(tiny.size()), false).empty());
    CRawMPEG2Stream r2;
    const auto flushed = rawfix::Feed(r2, tiny, testutil::PiecesWhole(tiny.size()));
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0].crc, Crc(tiny));
    // Headers the parser rejects: delivered, flagged.
    Bytes bad = esfix::Cat({Mpeg2Seq(), Mpeg2Picture(1, 150)});
    // Byte 7 holds the aspect code in its upper half, which stays 2. Only rates 1 to 8 are
    // defined, so 15 can't be turned into a frame rate.
    bad[7] = 0x2F;  // frame-rate code 15
    CRawMPEG2Stream r3;
    const auto flagged = rawfix::Feed(r3, bad, testutil::PiecesWhole(bad.size()));
    ASSERT_EQ(flagged.size(), 1u);
    EXPECT_EQ(flagged[0].err, QN_ERROR_FLAGS_CONTEXT);
}

namespace {

Bytes Mpeg4Vol() {
    BitWriter b;
    b.Bit(false);
    b.Bits(1, 8);
    b.Bit(false);
    b.Bits(1, 4);
    b.Bit(false);
    // Shape 0 is rectangular. Only for this shape do the width and height fields below appear in
    // the header.
    b.Bits(0, 2);
    b.Bit(true);
    // The clock has 25 ticks per second, and the test expects that number back as the frame rate.
    // The single set bits around the numbers are marker bits that the syntax requires.
    b.Bits(25, 16);
    b.Bit(true);
    b.Bit(false);
    b.Bit(true);
    b.Bits(352, 13);
    b.Bit(true);
    b.Bits(288, 13);
    b.Bit(true);
    b.Bits(0, 2);
    b.Trailing();
    return esfix::Cat({{0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00, 0, 0, 1, 0x20}, b.Data()});
}
Bytes Vop(uint8_t first, size_t n) {
    // The top two bits of first give the coding type: 0x10 has 00 for I, 0x50 has 01 for P. The
    // filler starts at 0x40 and never contains a zero, so no mark appears inside.
    Bytes b = {0, 0, 1, 0xB6, first};
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0x40 + (i % 50)));
    return b;
}
Bytes Audio(uint8_t type, uint8_t index, uint16_t len, size_t headLen, size_t payload) {
    // The length is stored low byte first: 320 becomes 0x40 0x01. len and payload are separate
    // arguments so that a test can write a length that doesn't match the data.
    Bytes b = {0, 0, 1, 0xF0, type, index, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
    // With headLen 8 this changes nothing, as eight bytes are already there. With 16 it pads the
    // head with zeros.
    b.resize(headLen, 0);
    for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<uint8_t>(0x11 + (i % 100)));
    return b;
}

}  // namespace

TEST(RawMpeg4, VideoAndInterleavedAudioBlocks) {
    const Bytes key = esfix::Cat({Mpeg4Vol(), Vop(0x10, 200)});
    const Bytes audio = Audio(14, 0, 320, 8, 320);
    const Bytes p = Vop(0x50, 30);  // a short last frame
    const Bytes stream = esfix::Cat({key, audio, p});
    for (unsigned seed : {1u, 2u}) {
        // A fresh copy and a fresh reader for each pass, as the reader works on the buffer in
        // place.
        Bytes data = stream;
        CRawMPEG4Stream r;
        const auto got = rawfix::Feed(r, data, seed == 1 ? testutil::PiecesWhole(data.size())
                                                         : testutil::PiecesRandom(data.size(), seed, 23));
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].type, 1);
        EXPECT_EQ(got[0].sub, 0);
        EXPECT_EQ(got[0].w, 352);
        EXPECT_EQ(got[0].h, 288);
        EXPECT_EQ(got[0].rate, 25);
        EXPECT_EQ(got[0].crc, Crc(key));
        EXPECT_EQ(got[1].type, 2);
        EXPECT_EQ(got[1].samples, 8000);
        EXPECT_EQ(got[1].bits, 16);
        EXPECT_EQ(got[1].channels, 1);
        EXPECT_EQ(got[1].streamLen, 320);
        // The frame length counts the 8-byte head, 8 + 320 = 328, while the payload length and
        // pointer leave it out. The CRC below therefore starts at byte 8 of the block.
        EXPECT_EQ(got[1].frameLen, 328);
        EXPECT_EQ(got[1].payloadOffset, 8);
        EXPECT_EQ(got[1].enc, 14);
        EXPECT_EQ(got[1].err, 0);
        EXPECT_EQ(got[1].crc, testutil::Crc32(audio.data() + 8, 320));
        EXPECT_EQ(got[2].sub, 1);
        // The audio block in between must not disturb the video attributes remembered from the key
        // frame.
        EXPECT_EQ(got[2].w, 352);
        EXPECT_EQ(got[2].crc, Crc(p));
    }

    // A block whose length does not lead to a mark: delivered flagged, up to the next mark.
    const Bytes wrong = Audio(7, 9, 100, 8, 60);
    Bytes bad = esfix::Cat({key, wrong, Vop(0x50, 120), Vop(0x50, 120)});
    CRawMPEG4Stream r;
    const auto got = rawfix::Feed(r, bad, testutil::PiecesWhole(bad.size()));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].type, 2);
    EXPECT_EQ(got[1].err, QN_ERROR_FLAGS_LENGTH);
    // Here the payload is the whole block of 68 bytes, head included, unlike a good block, where
    // the head is left out.
    EXPECT_EQ(got[1].streamLen, static_cast<int>(wrong.size()));
    EXPECT_EQ(got[1].crc, Crc(wrong));

    // The 16-byte head variant takes the head's length as it is.
    const Bytes exAudio = Audio(48, 4, 40, 16, 40);
    Bytes ex = esfix::Cat({key, exAudio, Vop(0x50, 120)});
    CRawMPEG4StreamEx rex;
    const auto gotEx = rawfix::Feed(rex, ex, testutil::PiecesWhole(ex.size()));
    ASSERT_EQ(gotEx.size(), 3u);
    // 16 bytes of head and 40 of payload.
    EXPECT_EQ(gotEx[1].frameLen, 56);
    EXPECT_EQ(gotEx[1].streamLen, 40);
    EXPECT_EQ(gotEx[1].samples, 16000);
    EXPECT_EQ(gotEx[1].bits, 8);
    EXPECT_EQ(gotEx[1].err, 0);
}

namespace {

// The unit type sits above the two lowest bits: sequence header 7 becomes 0x1C, key slice 2
// becomes 0x08 and other slices of type 1 become 0x04.
uint8_t SvacHeader(int type) { return static_cast<uint8_t>(type << 2); }

Bytes SvacSeq(bool progressive) {
    BitWriter w;
    w.Bits(0x11, 8);
    w.Bits(0x20, 8);
    w.Ue(0);
    w.Bits(1, 2);
    w.Ue(43);  // 704
    // Heights are in units of 16 lines, minus one: 36 * 16 = 576 for progressive and 18 * 16 = 288
    // for fields. The field tests expect 288 as it stands, without the doubling H.264 applies.
    w.Ue(progressive ? 35 : 17);
    w.Bit(progressive);
    w.Bits(0, 2);
    w.Bits(3, 2);
    w.Bits(1, 32);
    w.Bits(25, 32);
    w.Bit(true);
    w.Trailing();
    return esfix::Nal({SvacHeader(7)}, w.Data());
}

Bytes SvacSlice(int type, uint32_t frameNum, int field, uint32_t sliceType, bool fourByte = true) {
    return esfix::Nal({SvacHeader(type)}, esfix::SvacSliceRbsp(type, frameNum, field, 0, sliceType, 0x5C, 30), fourByte);
}

}  // namespace

TEST(RawSvac, FramesFieldPairsAndLostFields) {
    const Bytes seq = SvacSeq(true);
    const Bytes idr = SvacSlice(2, 0, -1, 2);
    const Bytes p = SvacSlice(1, 1, -1, 0);
    const Bytes seq2 = SvacSeq(true);
    const Bytes p2 = SvacSlice(1, 2, -1, 0);
    const auto got = FeedAllWays(MakeSvac, esfix::Cat({seq, idr, p, seq2, p2}));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].crc, Crc(esfix::Cat({seq, idr})));
    EXPECT_EQ(got[0].sub, 0);
    EXPECT_EQ(got[1].crc, Crc(p));  // the sequence header after it closes the picture
    EXPECT_EQ(got[1].sub, 1);
    // A repeated sequence header belongs to the picture after it, even when that picture is not a
    // key one.
    EXPECT_EQ(got[2].crc, Crc(esfix::Cat({seq2, p2})));
    for (const Got& g : got) {
        EXPECT_EQ(g.w, 704);
        EXPECT_EQ(g.h, 576);
        EXPECT_EQ(g.rate, 25);
        EXPECT_EQ(g.enc, QN_ENCODE_VIDEO_SVAC);
        EXPECT_EQ(g.streamType, 26);
        EXPECT_EQ(g.err, 0);
    }

    const Bytes iseq = SvacSeq(false);
    const Bytes top0 = SvacSlice(2, 0, 1, 2);
    const Bytes bottom0 = SvacSlice(2, 0, 2, 2);
    const Bytes top1 = SvacSlice(1, 1, 1, 0);
    // Another top field where the bottom of frame 1 was due, as in the H.264 test: top1 has to go
    // out alone and flagged.
    const Bytes top2 = SvacSlice(1, 2, 1, 0);
    const Bytes bottom2 = SvacSlice(1, 2, 2, 0);
    const auto fields = FeedAllWays(MakeSvac, esfix::Cat({iseq, top0, bottom0, top1, top2, bottom2}));
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].crc, Crc(esfix::Cat({iseq, top0, bottom0})));
    EXPECT_EQ(fields[0].err, 0);
    EXPECT_EQ(fields[1].crc, Crc(top1));
    EXPECT_EQ(fields[1].err, QN_ERROR_FLAGS_FRAME_HALF_BAKED);
    EXPECT_EQ(fields[2].crc, Crc(esfix::Cat({top2, bottom2})));
    EXPECT_EQ(fields[2].err, 0);
    EXPECT_EQ(fields[2].h, 288);  // the size as the sequence header codes it
}

TEST(RawSvac, StreamBeginningWithAThreeByteStartCode) {
    // 00 00 01 at the very first byte: the kept data never starts before it.
    const Bytes full = SvacSeq(true);
    // The first five bytes of the unit are a four-byte start code and the header byte. They are
    // replaced by a three-byte code and the same header, and the rest is kept.
    const Bytes seq = esfix::Cat({{0, 0, 1, SvacHeader(7)}, Bytes(full.begin() + 5, full.end())});
    const Bytes idr = SvacSlice(2, 0, -1, 2, false);
    const Bytes p = SvacSlice(1, 1, -1, 0, false);
    const auto got = FeedAllWays(MakeSvac, esfix::Cat({seq, idr, p}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].crc, Crc(esfix::Cat({seq, idr})));
    EXPECT_EQ(got[1].crc, Crc(p));
    // Only a start code: nothing, and nothing out of bounds.
    Bytes lone = {0, 0, 1};
    CRawSvacStream r;
    EXPECT_TRUE(rawfix::Feed(r, lone, testutil::PiecesWhole(lone.size())).empty());
}

// Pictures of several slices, some of them long, progressive and in fields: whole, a byte
// at a time and in random pieces the scan goes on where it stopped and gives the same
// frames.
TEST(RawSvac, LongStreamInAnyPiecesGivesTheFramesOfTheWholeOne) {
    auto slices = [](int type, uint32_t frameNum, int field, uint32_t sliceType, int fill, int count) {
        Bytes out;
        for (int k = 0; k < count; ++k) {
            const Bytes rbsp = esfix::SvacSliceRbsp(type, frameNum, field, static_cast<uint32_t>(k * 40), sliceType,
                                                    static_cast<uint8_t>(0x40 + k), fill);
            // Start codes alternate between four and three bytes, beginning with four. The leading
            // zero of each four-byte code must be counted with the slice it starts, also when a
            // piece ends inside the code.
            out = esfix::Cat({out, esfix::Nal({SvacHeader(type)}, rbsp, k % 2 == 0)});
        }
        return out;
    };
    std::vector<Bytes> want;
    std::vector<int> wantErr;
    Bytes stream;
    // The expected frame and the stream grow in one step, so the list of wanted frames always
    // describes exactly what is fed.
    auto add = [&](const Bytes& frame, int err) {
        want.push_back(frame);
        wantErr.push_back(err);
        stream = esfix::Cat({stream, frame});
    };
    for (uint32_t n = 0; n < 12; ++n) {
        const bool key = n % 6 == 0;
        // Pictures 0 and 6 are key ones with a sequence header. Pictures 1, 5 and 9 have three
        // slices of 9000 filler bytes, so one picture spans a great many pieces.
        const Bytes pic = slices(key ? 2 : 1, n, -1, key ? 2 : 0, n % 4 == 1 ? 9000 : 700, 3);
        add(key ? esfix::Cat({SvacSeq(true), pic}) : pic, 0);
    }
    // Fields: a pair, a top field whose bottom is lost, a pair.
    add(esfix::Cat({SvacSeq(false), slices(2, 20, 1, 2, 3000, 2), slices(2, 20, 2, 2, 3000, 2)}), 0);
    add(slices(1, 21, 1, 0, 500, 2), QN_ERROR_FLAGS_FRAME_HALF_BAKED);
    add(esfix::Cat({slices(1, 22, 1, 0, 500, 2), slices(1, 22, 2, 0, 4000, 1)}), 0);
    const auto got = FeedAllWays(MakeSvac, stream);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].crc, Crc(want[i])) << i;
        EXPECT_EQ(got[i].streamLen, static_cast<int>(want[i].size())) << i;
        EXPECT_EQ(got[i].err, wantErr[i]) << i;
        // Numbering runs on through the change to fields and the flagged frame, from 1 to 15.
        EXPECT_EQ(got[i].seq, static_cast<int>(i + 1)) << i;
    }
}

TEST(RawReaders, DamagedInputInPiecesStaysInBounds) {
    // The fixed seed makes every run produce the same damaged data, so a failure can be repeated.
    std::mt19937 rng(99);
    // The casts give each lambda the exact return type of the function pointer. Without them it
    // would return the derived pointer and not convert.
    IStreamAnalzyer* (*makers[])() = {
        MakeH264, MakeMpeg2, MakeSvac, [] { return static_cast<IStreamAnalzyer*>(new CRawH265Stream); },
        [] { return static_cast<IStreamAnalzyer*>(new CRawMPEG4Stream); },
        [] { return static_cast<IStreamAnalzyer*>(new CRawMPEG4StreamEx); }};
    // Start codes of the various formats, cut to six bytes each. The draw below uses % 9, so it
    // has to follow the number of rows.
    const uint8_t marks[][6] = {{0, 0, 0, 1, 0x65, 0x88}, {0, 0, 0, 1, 0x41, 0x9A}, {0, 0, 1, 0xB3, 0x16, 0},
                                {0, 0, 1, 0x00, 0x00, 0x0F}, {0, 0, 1, 0xF0, 0x0E, 0xFF}, {0, 0, 1, 0xB6, 0x10, 0},
                                {0, 0, 1, 0x08, 0x80, 0}, {0, 0, 1, 0x1C, 0x11, 0x20}, {0, 0, 1, 0x26, 0x01, 0xAF}};
    for (int round = 0; round < 12; ++round) {
        Bytes data(3000 + rng() % 5000);
        // About a quarter of the bytes are zero, which makes broken and near-miss start codes
        // frequent.
        for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        for (size_t k = 0; k < data.size() / 40; ++k) {
            const auto& m = marks[rng() % 9];
            // The start is at most size - 7, so the six copied bytes end inside the buffer. Marks
            // may overwrite each other.
            std::memcpy(data.data() + rng() % (data.size() - 6), m, 6);
        }
        for (auto make : makers) {
            Bytes copy = data;
            std::unique_ptr<IStreamAnalzyer> r(make());
            // The collector computes a CRC over each delivered payload, so a wrong pointer or
            // length leads to a real read during this call, while copy is still alive.
            const auto got = rawfix::Feed(*r, copy, testutil::PiecesRandom(copy.size(), round, 200));
            size_t total = 0;
            for (const Got& g : got) {
                EXPECT_GE(g.streamLen, 0);
                total += static_cast<size_t>(g.frameLen);
            }
            // Frames may not overlap or be delivered twice, so their lengths together can't exceed
            // the input by more than the small margin of 8 bytes.
            EXPECT_LE(total, copy.size() + 8);
        }
    }
}
