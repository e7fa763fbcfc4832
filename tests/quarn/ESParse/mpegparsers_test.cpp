// MPEG-2, MPEG-4, JPEG and FLV1 parsers on hand-made headers.
#include <gtest/gtest.h>

#include <cstring>

#include "ESParse/FLV1ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "EsFixtures.h"

using namespace Kavro::Quarn;
using esfix::BitWriter;
using esfix::Bytes;
using esfix::Zeroed;

namespace {

// Checks the frame type, picture size and frame rate that four parsers report, and the return
// codes they give for damaged headers. The helpers write single units, and each test joins them
// with esfix::Cat into one buffer for Parse, so the order of units is part of a case. A parser
// object carries state from call to call: the MPEG-2 size is remembered for later pictures, so the
// MPEG-2 fault cases each take a new parser.
Bytes Code(uint8_t c) { return {0, 0, 1, c}; }

// The fields add up to 64 bits (12+12+4+4+18+1+10+3), so the payload is eight whole bytes. The
// last three zero bits include the two flags that announce quantiser matrices, so none follow.
Bytes SeqHeader(uint32_t w, uint32_t h, uint32_t aspect, uint32_t rate) {
    BitWriter b;
    b.Bits(w, 12);
    b.Bits(h, 12);
    b.Bits(aspect, 4);
    b.Bits(rate, 4);
    b.Bits(0x3FFFF, 18);
    b.Bit(true);
    b.Bits(112, 10);
    b.Bits(0, 3);
    b.AlignZero();
    return esfix::Cat({Code(0xB3), b.Data()});
}

// 29 bits padded to four bytes. The coding type sits in bits 5 to 3 of the second byte: type 1
// gives 00 0F FF F8.
Bytes Picture(uint32_t codingType) {
    BitWriter b;
    b.Bits(0, 10);
    b.Bits(codingType, 3);
    b.Bits(0xFFFF, 16);
    b.AlignZero();
    return esfix::Cat({Code(0x00), b.Data()});
}

// The leading 8 marks a picture coding extension; SequenceExt puts 1 there under the same B5 start
// code, so only these four bits tell the two apart. fcodes holds four 4-bit values, forward pair
// first, where F means unused: 0x11FF is forward prediction only.
Bytes PictureCodingExt(uint32_t fcodes, uint32_t structure) {
    BitWriter b;
    b.Bits(8, 4);
    b.Bits(fcodes, 16);
    b.Bits(0, 2);
    b.Bits(structure, 2);
    b.Bits(0, 8);
    b.AlignZero();
    return esfix::Cat({Code(0xB5), b.Data()});
}

// The two 2-bit zeros after the chroma format are the high bits of width and height, so the 12-bit
// sizes from SeqHeader stand unchanged.
Bytes SequenceExt() {
    BitWriter b;
    b.Bits(1, 4);
    b.Bits(0x48, 8);
    b.Bit(true);
    b.Bits(1, 2);
    b.Bits(0, 2);
    b.Bits(0, 2);
    b.Bits(0, 12);
    b.Bit(true);
    b.Bits(0, 8);
    b.Bit(false);
    b.Bits(0, 7);
    b.AlignZero();
    return esfix::Cat({Code(0xB5), b.Data()});
}

Bytes SliceData() { return esfix::Cat({Code(0x01), Bytes(8, 0x33)}); }

// Writes a rectangular layer without control parameters. A fixedIncrement of 0 clears the
// fixed-rate flag and leaves the increment field out, which shifts the width and height that
// follow.
Bytes Vol(uint32_t w, uint32_t h, uint32_t resolution, int fixedIncrement) {
    BitWriter b;
    b.Bit(false);
    b.Bits(1, 8);
    b.Bit(false);
    b.Bits(1, 4);
    b.Bit(false);
    b.Bits(0, 2);
    b.Bit(true);
    b.Bits(resolution, 16);
    b.Bit(true);
    b.Bit(fixedIncrement > 0);
    if (fixedIncrement > 0) {
        // The increment field is just wide enough for resolution - 1, and at least one bit: 30000
        // needs 15 bits, 1000 needs 10. The limit of 32 keeps the shift defined.
        int bits = 1;
        while (bits < 32 && ((resolution - 1) >> bits) != 0) ++bits;
        b.Bits(fixedIncrement, bits);
    }
    b.Bit(true);
    b.Bits(w, 13);
    b.Bit(true);
    b.Bits(h, 13);
    b.Bit(true);
    b.Bits(0, 2);
    b.Trailing();
    Bytes out = esfix::Cat({Code(0x20), b.Data()});
    out.resize(out.size() + 20, 0);  // room for the 20 bytes ParseBlock20 reads
    return out;
}

}  // namespace

TEST(Mpeg2Parser, SequenceAndPictureHeaders) {
    // Rates are whole numbers, so code 4 (29.97) is expected as 30 and code 1 (23.976) as 24.
    // Codes 9 and 12 lie beyond the eight that the standard defines.
    struct Case { uint32_t rateCode; int rate; } rates[] = {{3, 25}, {4, 30}, {1, 24}, {8, 60}, {9, 15}, {12, 12}};
    for (const auto& c : rates) {
        CMPEG2ESParser p;
        Bytes buf = esfix::Cat({SeqHeader(720, 576, 2, c.rateCode), Picture(1), SliceData()});
        FrameInfo f = Zeroed();
        EXPECT_EQ(p.Parse(buf.data(), static_cast<uint32_t>(buf.size()), f), 0);
        EXPECT_EQ(int(f.frameSubType), 0);
        EXPECT_EQ(int(f.width), 720);
        EXPECT_EQ(int(f.height), 576);
        EXPECT_EQ(int(f.frameRate), c.rate);
    }
    // This parser sees the sequence header once, on its own. The pictures below carry none, so
    // their width of 720 must come from what the parser kept.
    CMPEG2ESParser p;
    Bytes seq = SeqHeader(720, 576, 2, 3);
    FrameInfo f = Zeroed();
    p.Parse(seq.data(), static_cast<uint32_t>(seq.size()), f);
    for (uint32_t type : {2u, 3u, 4u}) {
        Bytes pic = esfix::Cat({Picture(type), SliceData()});
        FrameInfo g = Zeroed();
        EXPECT_EQ(p.Parse(pic.data(), static_cast<uint32_t>(pic.size()), g), 0);
        // Coding types 1, 2 and 3 map to subtypes 0, 1 and 2. Type 4 has no subtype and gives -1,
        // yet Parse still returns 0.
        EXPECT_EQ(int(g.frameSubType), type == 4 ? -1 : int(type) - 1);
        EXPECT_EQ(int(g.width), 720);
        EXPECT_EQ(p.GetFrameSubType(pic.data(), static_cast<uint32_t>(pic.size())), type == 4 ? -1 : int(type) - 1);
    }
    // A slice ends the search for a picture header, so the type 1 picture behind it must not be
    // reported.
    Bytes sliceFirst = esfix::Cat({SliceData(), Picture(1)});
    EXPECT_EQ(p.GetFrameSubType(sliceFirst.data(), static_cast<uint32_t>(sliceFirst.size())), -1);
}

TEST(Mpeg2Parser, HeaderFaultsAndExtensions) {
    struct Case {
        const char* name;
        Bytes buf;
        int ret;
    };
    // Return codes: -1 for a zero size or no slice, -2 for the aspect code, -3 for the rate code,
    // -4 for an extension that follows the wrong kind of header.
    const Case cases[] = {
        {"zero width", esfix::Cat({SeqHeader(0, 576, 2, 3), Picture(1), SliceData()}), -1},
        {"aspect 0", esfix::Cat({SeqHeader(720, 576, 0, 3), Picture(1), SliceData()}), -2},
        {"rate code 13", esfix::Cat({SeqHeader(720, 576, 2, 13), Picture(1), SliceData()}), -3},
        {"picture extension after sequence", esfix::Cat({SeqHeader(720, 576, 2, 3), PictureCodingExt(0xFFFF, 3)}), -4},
        {"sequence extension after picture", esfix::Cat({Picture(1), SequenceExt()}), -4},
        {"no slice", esfix::Cat({SeqHeader(720, 576, 2, 3), Picture(1)}), -1},
    };
    for (const Case& c : cases) {
        CMPEG2ESParser p;
        Bytes buf = c.buf;
        FrameInfo f = Zeroed();
        EXPECT_EQ(p.Parse(buf.data(), static_cast<uint32_t>(buf.size()), f), c.ret) << c.name;
    }
    // Field pictures: the structure comes from the picture coding extension.
    for (uint32_t structure : {1u, 2u, 3u}) {
        CMPEG2ESParser p;
        // Each extension directly follows the header it belongs to, the order that avoids -4.
        // Structure 1 is a top field, 2 a bottom field and 3 a whole frame.
        Bytes buf = esfix::Cat({SeqHeader(720, 576, 2, 3), SequenceExt(), Picture(2), PictureCodingExt(0x11FF, structure),
                                SliceData()});
        FrameInfo f = Zeroed();
        EXPECT_EQ(p.Parse(buf.data(), static_cast<uint32_t>(buf.size()), f), 0);
        EXPECT_EQ(int(f.pictrueStructure), int(structure));
        EXPECT_EQ(int(f.frameSubType), 1);
    }
    // Without a known picture type the f_codes decide.
    struct Fc { uint32_t fcodes; int sub; } fcs[] = {{0xFFFF, 0}, {0x11FF, 1}, {0x1111, 2}};
    for (const auto& c : fcs) {
        CMPEG2ESParser p;
        // Coding type 0 names no picture type. No f_code in use gives subtype 0, forward only
        // gives 1, both directions give 2. The missing sequence header is no fault here: Parse
        // returns 0.
        Bytes buf = esfix::Cat({Picture(0), PictureCodingExt(c.fcodes, 3), SliceData()});
        FrameInfo f = Zeroed();
        EXPECT_EQ(p.Parse(buf.data(), static_cast<uint32_t>(buf.size()), f), 0);
        EXPECT_EQ(int(f.frameSubType), c.sub);
    }
    CMPEG2ESParser p;
    // A GOP header (B8) counts as the start of a new frame, while user data (B2) alone does not
    // make a frame.
    Bytes gop = {0, 0, 1, 0xB8, 0, 0, 0, 0};
    Bytes junk = {0, 0, 1, 0xB2, 1, 2, 3};
    EXPECT_TRUE(p.IsNextFrame(gop.data(), static_cast<uint32_t>(gop.size())));
    EXPECT_FALSE(p.IsFullFrame(junk.data(), static_cast<uint32_t>(junk.size())));
}

TEST(Mpeg4Parser, VolVopAndFrameRate) {
    Bytes vos = {0, 0, 1, 0xB0, 0x01};
    Bytes vo = {0, 0, 1, 0xB5, 0x09};
    Bytes buf = esfix::Cat({vos, vo, Code(0x00), Vol(352, 288, 25, 0), Code(0xB6), {0x10, 0x22, 0x33}});
    CMPEG4ESParser p;
    FrameInfo f = Zeroed();
    // 7 is not a subtype that the parser reports in these tests, so finding it again after Parse
    // shows that the field was not written.
    f.frameSubType = 7;
    EXPECT_EQ(p.Parse(buf.data(), static_cast<uint32_t>(buf.size()), f), 0);
    EXPECT_EQ(int(f.width), 352);
    EXPECT_EQ(int(f.height), 288);
    EXPECT_EQ(int(f.frameSubType), 7);  // the VOL ends the walk before the VOP
    // Unlike Parse, this call walks past the VOL. The top two bits of the VOP byte 0x10 are 00,
    // hence subtype 0.
    EXPECT_EQ(p.GetFrameSubType(buf.data(), static_cast<uint32_t>(buf.size())), 0);
    MPEG4_INFO info{0, 0};
    ASSERT_TRUE(p.GetPicSize(buf.data(), static_cast<uint32_t>(buf.size()), info));
    EXPECT_EQ(info.nWidth, 352u);
    EXPECT_EQ(info.nHeight, 288u);

    struct Vop { uint8_t first; int sub; bool next; } vops[] = {
        {0x10, 0, true}, {0x50, 1, true}, {0x90, 2, true}, {0xD0, 1, false},
    };
    // The top two bits of the first byte are the coding type: 0x50 is 01, 0x90 is 10. Type 3
    // (0xD0) is reported as subtype 1 and counts as a full frame, but not as the start of a next
    // one.
    for (const auto& v : vops) {
        Bytes vop = esfix::Cat({Code(0xB6), {v.first, 0x00}});
        FrameInfo g = Zeroed();
        // The parser already met a VOL in the first buffer, yet it still returns -1: the VOL must
        // be in the buffer passed in. The subtype is filled in despite the error.
        EXPECT_EQ(p.Parse(vop.data(), static_cast<uint32_t>(vop.size()), g), -1);  // no VOL
        EXPECT_EQ(int(g.frameSubType), v.sub);
        EXPECT_EQ(p.GetFrameSubType(vop.data(), static_cast<uint32_t>(vop.size())), v.sub);
        EXPECT_EQ(p.IsNextFrame(vop.data(), static_cast<uint32_t>(vop.size())), v.next);
        EXPECT_TRUE(p.IsFullFrame(vop.data(), static_cast<uint32_t>(vop.size())));
    }

    struct Rate { uint32_t resolution; int increment; int rate; bool hbe; } rates[] = {
        {25, 0, 25, true}, {30000, 1001, 30, true}, {1000, 1, 1000, false}, {0, 0, 0, false},
    };
    // Without an increment the rate is the resolution itself. 30000 / 1001 is 29.97 and must come
    // out as 30, not be cut to 29. hbe is expected to be false for the rates 1000 and 0.
    for (const auto& r : rates) {
        Bytes vol = Vol(352, 288, r.resolution, r.increment);
        FrameInfo g = Zeroed();
        bool hbe = false;
        // The pointer skips the four start code bytes, since the block is read from the payload
        // on.
        EXPECT_EQ(p.ParseBlock20(vol.data() + 4, g, hbe), 0);
        EXPECT_EQ(int(g.frameRate), r.rate) << r.resolution;
        EXPECT_EQ(hbe, r.hbe);
    }
    // A VOL with a zero resolution carries no usable size.
    Bytes bad = esfix::Cat({Code(0x20), Vol(352, 288, 0, 0)});
    bad.erase(bad.begin(), bad.begin() + 4);
    FrameInfo g = Zeroed();
    // ParseBlock20 returns 0 for this same VOL with a rate of 0; it is Parse and GetPicSize that
    // turn it down, although 352x288 is coded in it.
    EXPECT_EQ(p.Parse(bad.data(), static_cast<uint32_t>(bad.size()), g), -1);
    EXPECT_FALSE(p.GetPicSize(bad.data(), static_cast<uint32_t>(bad.size()), info));
}

TEST(JpegParser, SizeFromSofSegment) {
    // A segment length counts its own two bytes but not the marker: 0x10 is 16, so APP0 takes 18
    // bytes in all. The table segment has 0x43 = 2 + 1 + 64.
    const Bytes app0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const Bytes dqt = esfix::Cat({{0xFF, 0xDB, 0x00, 0x43, 0x00}, Bytes(64, 1)});
    // Height comes before width: 02 D0 is 720 and 05 00 is 1280. The true length is 17 (8 fixed
    // bytes plus three components of 3), so a larger len makes the segment claim bytes beyond the
    // buffer.
    auto sof = [](uint8_t precision, uint16_t len) {
        return Bytes{0xFF, 0xC0, uint8_t(len >> 8), uint8_t(len), precision, 0x02, 0xD0, 0x05, 0x00, 0x03, 1, 0x22, 0,
                     2, 0x11, 1, 3, 0x11, 1};
    };
    struct Case {
        const char* name;
        Bytes buf;
        uint32_t w, h;
    };
    const Case cases[] = {
        {"baseline", esfix::Cat({{0xFF, 0xD8}, app0, dqt, sof(8, 17), {0xFF, 0xD9}}), 1280, 720},
        {"no SOI", esfix::Cat({app0, dqt, sof(8, 17)}), 0, 0},
        {"precision 0", esfix::Cat({{0xFF, 0xD8}, app0, sof(0, 17)}), 0, 0},
        {"segment past the end", esfix::Cat({{0xFF, 0xD8}, app0, sof(8, 200)}), 0, 0},
        {"truncated", esfix::Cat({{0xFF, 0xD8}, app0, {0xFF, 0xC0, 0x00}}), 0, 0},
    };
    CJPEGESParser p;
    for (const Case& c : cases) {
        Bytes buf = c.buf;
        FrameInfo f = Zeroed();
        // The 9 shows that a failed parse writes 0 to the width instead of leaving it alone.
        f.width = 9;
        // The result is 1 for damaged input too, so a caller has to look for a zero size to notice
        // a failure.
        EXPECT_EQ(p.Parse(buf.data(), static_cast<uint32_t>(buf.size()), f), 1) << c.name;
        EXPECT_EQ(uint32_t(f.width), c.w) << c.name;
        EXPECT_EQ(uint32_t(f.height), c.h) << c.name;
    }
    Bytes soi = {0x00, 0xFF, 0xD8, 0xFF};
    EXPECT_TRUE(p.IsNextFrame(soi.data(), 4));
    EXPECT_FALSE(p.IsFullFrame(soi.data(), 3));
    EXPECT_EQ(p.GetEncodeType(), 3);
}

TEST(Flv1Parser, PictureHeader) {
    // Size codes 0 and 1 carry explicit dimensions of 8 and 16 bits each. The other codes carry
    // none, and 2 and 3 stand for 352x288 and 176x144.
    auto header = [](uint32_t size, uint32_t type, uint32_t w = 0, uint32_t h = 0) {
        BitWriter b;
        b.Bits(1, 17);
        b.Bits(0, 5);
        b.Bits(7, 8);
        b.Bits(size, 3);
        if (size == 0) {
            b.Bits(w, 8);
            b.Bits(h, 8);
        } else if (size == 1) {
            b.Bits(w, 16);
            b.Bits(h, 16);
        }
        b.Bits(type, 2);
        b.Bit(false);
        b.Bits(4, 5);
        // A set bit announces one extra byte, and the clear bit after that byte ends the list.
        b.Bit(true);
        b.Bits(0xAB, 8);
        b.Bit(false);
        b.AlignZero();
        Bytes out = b.Data();
        out.push_back(0x55);
        return out;
    };
    struct Case { Bytes buf; int w, h, sub; } cases[] = {
        {header(2, 1), 352, 288, 1}, {header(2, 2), 352, 288, 2}, {header(3, 0), 176, 144, 0},
        {header(0, 0, 200, 100), 200, 100, 0}, {header(1, 1, 1000, 600), 1000, 600, 1}, {header(7, 1), 0, 0, 1},
    };
    // One parser serves all cases in order. Size code 7 follows 1000x600 and must still give 0x0,
    // so no earlier size is carried over.
    CFLV1ESParser p;
    EXPECT_EQ(p.GetFrameSubType(nullptr, 0), -1);
    for (const auto& c : cases) {
        Bytes buf = c.buf;
        ASSERT_TRUE(p.IsFullFrame(buf.data(), static_cast<uint32_t>(buf.size())));
        FrameInfo f = Zeroed();
        p.Parse(buf.data(), static_cast<uint32_t>(buf.size()), f);
        EXPECT_EQ(int(f.width), c.w);
        EXPECT_EQ(int(f.height), c.h);
        EXPECT_EQ(int(f.frameSubType), c.sub);
        EXPECT_EQ(int(f.frameRate), 25);
        EXPECT_EQ(p.GetFrameSubType(buf.data(), static_cast<uint32_t>(buf.size())), c.sub);
    }
    // The first 17 bits here have the value 3, where a picture header needs 1.
    Bytes notPicture = {0x00, 0x01, 0x80};
    EXPECT_FALSE(p.IsFullFrame(notPicture.data(), 3));
}
