// H.264 parser on hand-made parameter sets and slice headers.
#include <gtest/gtest.h>

#include <cstring>

#include "ESParse/H264ESParser.h"
#include "EsFixtures.h"

using namespace Kavro::Quarn;
using esfix::BitWriter;
using esfix::Bytes;

namespace {

// The defaults describe a progressive baseline picture of 1920x1088: 120 macroblocks of 16 samples
// across and 68 down. Tests copy a spec and change only the fields under test.
struct SpsSpec {
    int profile = 66;
    int depthLuma = 0, depthChroma = 0;
    // frame_num takes this value plus four bits, so slices made for the same parser must be
    // written with the matching width.
    int log2FrameNumMinus4 = 0;
    // With frameMbsOnly false a map unit covers two macroblock rows, so 34 units give the same
    // 1088 lines as 68 units do in a progressive stream.
    int widthMbs = 120, heightMapUnits = 68;
    bool frameMbsOnly = true;
    // Counted in crop units, not lines. In 4:2:0 a unit is two lines for progressive and four for
    // interlaced, so 4 and 2 respectively both remove eight lines.
    int cropBottom = 0;
    bool vui = false;
    bool aspectPresent = false;
    bool signalType = false;
    bool chromaLoc = false;
    // H.264 counts field ticks, so the frame rate is scale / (2 * units): 50 and 1 give 25.
    uint32_t units = 0, scale = 0;  // timing when units != 0
    bool hrd = false;               // NAL HRD parameters with two schedules
    // Zero is a real value that promises output in decoding order; -1 leaves the restriction out
    // altogether.
    int reorder = -1;               // the bitstream restriction with this max_num_reorder_frames
};

// Writes the fields in the order the standard fixes, without start code, header or emulation
// bytes, which esfix::Nal adds. The fields have no markers, so one bit too many or too few shifts
// everything after it.
Bytes SpsRbsp(const SpsSpec& s) {
    BitWriter w;
    w.Bits(s.profile, 8);
    w.Bits(0, 8);
    w.Bits(40, 8);
    w.Ue(0);
    // Only profile 100 carries the chroma format and bit depths here, so depthLuma and depthChroma
    // have no effect with the baseline default.
    if (s.profile == 100) {
        w.Ue(1);
        w.Ue(s.depthLuma);
        w.Ue(s.depthChroma);
        w.Bit(false);
        w.Bit(false);
    }
    w.Ue(s.log2FrameNumMinus4);
    w.Ue(0);  // poc type 0
    w.Ue(2);
    w.Ue(2);  // max_num_ref_frames
    w.Bit(false);
    w.Ue(s.widthMbs - 1);
    w.Ue(s.heightMapUnits - 1);
    w.Bit(s.frameMbsOnly);
    // The macroblock-adaptive flag exists only when frames may hold fields.
    if (!s.frameMbsOnly) w.Bit(false);
    w.Bit(true);
    w.Bit(s.cropBottom != 0);
    // The four offsets are left, right, top and bottom; just the last one is ever set.
    if (s.cropBottom != 0) {
        w.Ue(0);
        w.Ue(0);
        w.Ue(0);
        w.Ue(s.cropBottom);
    }
    w.Bit(s.vui);
    if (s.vui) {
        w.Bit(s.aspectPresent);
        // An aspect_ratio_idc of 1 is a single byte. The value 255 would call for an explicit
        // width and height after it.
        if (s.aspectPresent) w.Bits(1, 8);
        w.Bit(false);  // overscan
        w.Bit(s.signalType);
        // Three bits of format, the range flag, then a set colour description flag, which brings
        // in three more bytes: 28 bits that a parser has to step over to reach the timing.
        if (s.signalType) {
            w.Bits(5, 3);
            w.Bit(false);
            w.Bit(true);
            w.Bits(0x010101, 24);
        }
        w.Bit(s.chromaLoc);
        if (s.chromaLoc) {
            w.Ue(1);
            w.Ue(1);
        }
        w.Bit(s.units != 0);
        if (s.units != 0) {
            w.Bits(s.units, 32);
            w.Bits(s.scale, 32);
            w.Bit(true);
        }
        w.Bit(s.hrd);
        if (s.hrd) {
            // The count is stored minus one, so 1 announces two schedules and the loop below has
            // to write exactly two.
            w.Ue(1);
            w.Bits(4, 4);
            w.Bits(5, 4);
            for (int i = 0; i < 2; ++i) {
                w.Ue(1000);
                w.Ue(2000);
                w.Bit(false);
            }
            w.Bits(0xBDEF7, 20);  // the four lengths, 23 each
        }
        w.Bit(false);
        // This flag is present only if NAL or VCL HRD parameters were written, so it has to follow
        // s.hrd.
        if (s.hrd) w.Bit(false);  // low_delay_hrd_flag
        w.Bit(false);
        if (s.reorder >= 0) {
            w.Bit(true);
            w.Bit(true);
            // Four values precede the reorder depth and one follows it. A parser has to read
            // through the whole VUI to get here, which makes this the most sensitive field to an
            // earlier slip.
            w.Ue(2);
            w.Ue(1);
            w.Ue(16);
            w.Ue(16);
            w.Ue(static_cast<uint32_t>(s.reorder));
            w.Ue(4);
        } else {
            w.Bit(false);
        }
    }
    w.Trailing();
    return w.Data();
}

// Header 0x67 is nal_ref_idc 3 with type 7, an SPS.
Bytes Sps(const SpsSpec& s) { return esfix::Nal({0x67}, SpsRbsp(s)); }
Bytes Pps() {
    BitWriter w;
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 6);
    w.Trailing();
    return esfix::Nal({0x68}, w.Data());
}

// Slice: header byte, first_mb, slice_type, pps 0, frame_num, field flags, then filler.
Bytes Slice(uint8_t header, uint32_t firstMb, uint32_t sliceType, uint32_t frameNum, int frameNumBits = 4,
            int field = 0 /* 0 frame, 1 top, 2 bottom, -1 no field flags */) {
    BitWriter w;
    w.Ue(firstMb);
    w.Ue(sliceType);
    w.Ue(0);
    // The width must equal log2FrameNumMinus4 + 4 of the SPS the parser holds, otherwise the field
    // flags behind it are read from the wrong bits.
    w.Bits(frameNum, frameNumBits);
    if (field > 0) {
        w.Bit(true);
        w.Bit(field == 2);
    } else if (field == 0) {
        // nothing: progressive SPS
    }
    w.AlignZero();
    // The filler makes the unit long enough to look like a real slice, and 0xA5 can't form a start
    // code or call for an emulation byte.
    for (int i = 0; i < 16; ++i) w.Bits(0xA5, 8);
    return esfix::Nal({header}, w.Data());
}

}  // namespace

TEST(H264Parser, LegalNalHeaders) {
    // 0x05 is an IDR slice with nal_ref_idc 0, 0xE8 has the forbidden top bit set, and 0x26 is an
    // SEI with a nonzero nal_ref_idc; the standard rules out all three. The others are ordinary
    // pairs of type and nal_ref_idc.
    struct Case { uint8_t header; bool legal; } cases[] = {
        {0x05, false}, {0xE8, false}, {0x26, false}, {0x65, true}, {0x41, true}, {0x01, true}, {0x06, true},
    };
    CH264ESParser p;
    for (const auto& c : cases) {
        uint8_t h = c.header;
        EXPECT_EQ(p.IsLegalNal(&h, 1), c.legal) << std::hex << int(c.header);
    }
    EXPECT_FALSE(p.IsLegalNal(nullptr, 1));
}

TEST(H264Parser, SpsCroppingTimingAndVuiFlags) {
    struct Case {
        const char* name;
        SpsSpec spec;
        uint32_t w, h, rate;
    };
    // The base case gives 1088 - 4 * 2 = 1080 lines and 50 / (2 * 1) = 25 frames per second.
    SpsSpec base;
    base.cropBottom = 4;
    base.vui = true;
    base.units = 1;
    base.scale = 50;
    // The rate becomes 60000 / (2 * 1001) = 29.97, cut to 29. Reading the timing right depends on
    // skipping the optional fields correctly, both with the aspect ratio and without it.
    SpsSpec noAspect = base;  // signal type and chroma location but no aspect ratio
    noAspect.signalType = true;
    noAspect.chromaLoc = true;
    noAspect.units = 1001;
    noAspect.scale = 60000;
    SpsSpec withAspect = noAspect;
    withAspect.aspectPresent = true;
    // 34 map units of two rows give 34 * 2 * 16 = 1088 lines, and a crop of two four-line units
    // gives 1080 again.
    SpsSpec interlaced = base;
    interlaced.frameMbsOnly = false;
    interlaced.heightMapUnits = 34;
    interlaced.cropBottom = 2;
    SpsSpec high = base;
    high.profile = 100;
    SpsSpec noTiming = base;
    // Without timing the H.264 parser reports a rate of 0 and does not make one up.
    noTiming.units = 0;
    const Case cases[] = {
        {"progressive", base, 1920, 1080, 25},
        {"vui without aspect", noAspect, 1920, 1080, 29},
        {"vui with aspect", withAspect, 1920, 1080, 29},
        {"interlaced", interlaced, 1920, 1080, 25},
        {"high profile", high, 1920, 1080, 25},
        {"no timing", noTiming, 1920, 1080, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CH264ESParser p;
        Bytes sps = Sps(c.spec);
        h264SPS out;
        ASSERT_EQ(p.ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), out), 0);
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
        EXPECT_EQ(out.framerate, c.rate);
        // A second struct keeps the two results apart. GetPicSize also returns the coded size
        // before cropping, where 1080 lines go back to 1088.
        h264SPS size;
        ASSERT_TRUE(p.GetPicSize(sps.data(), static_cast<uint32_t>(sps.size()), size));
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
        EXPECT_EQ(size.cropBeforeWidth, 1920);
        EXPECT_EQ(size.cropBeforeHeight, 1088);
    }
}

TEST(H264Parser, ReorderDepthOfTheSps) {
    struct Case {
        const char* name;
        SpsSpec spec;
        int depth;
    };
    // Baseline has no B slices, so depth 0 is known even without a VUI. High profile allows them,
    // so with no restriction the answer stays -1, meaning unknown.
    SpsSpec baseline;
    SpsSpec high;
    high.profile = 100;
    SpsSpec timed = high;
    timed.vui = true;
    timed.units = 1;
    timed.scale = 50;
    SpsSpec restricted = timed;
    restricted.reorder = 2;
    // The depth changes to 1 here, so the result can't be mistaken for that of the restricted
    // case. It is only found if both HRD schedules are skipped bit for bit.
    SpsSpec withHrd = restricted;
    withHrd.hrd = true;
    withHrd.reorder = 1;
    SpsSpec inOrder = restricted;
    inOrder.reorder = 0;
    const Case cases[] = {
        {"baseline without vui", baseline, 0},
        {"high without vui", high, -1},
        {"high without restriction", timed, -1},
        {"restriction", restricted, 2},
        {"restriction after hrd", withHrd, 1},
        {"restriction in order", inOrder, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CH264ESParser p;
        // The same -1 is given before any SPS, so callers can't tell "no SPS yet" from "the SPS
        // does not say".
        EXPECT_EQ(p.ReorderDepth(), -1);
        Bytes sps = Sps(c.spec);
        h264SPS out;
        ASSERT_EQ(p.ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), out), 0);
        EXPECT_EQ(p.ReorderDepth(), c.depth);
        EXPECT_EQ(out.framerate, c.spec.units != 0 ? 25u : 0u);
    }
}

TEST(H264Parser, SpsFailures) {
    SpsSpec depth;
    depth.profile = 100;
    depth.depthChroma = 2;  // luma 8, chroma 10
    SpsSpec frameNum;
    frameNum.log2FrameNumMinus4 = 13;  // frame_num wider than 16 bits
    // Each spec gets its own parser, and the failure has to show in both entry points: -1 from
    // ParseSPS and false from GetPicSize.
    for (const SpsSpec& s : {depth, frameNum}) {
        CH264ESParser p;
        Bytes sps = Sps(s);
        h264SPS out;
        EXPECT_EQ(p.ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), out), -1);
        EXPECT_EQ(out.width, 0u);
        EXPECT_FALSE(p.GetPicSize(sps.data(), static_cast<uint32_t>(sps.size()), out));
    }
    CH264ESParser p;
    h264SPS out;
    EXPECT_FALSE(p.GetPicSize(nullptr, 10, out));
    // A unit of type 8, a PPS, has a valid start code but gives no size.
    uint8_t noSps[] = {0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
    EXPECT_FALSE(p.GetPicSize(noSps, sizeof(noSps), out));
}

TEST(H264Parser, EmulationPreventionInsideSps) {
    // num_units_in_tick 1 is written as 00 00 00 01, which takes an emulation byte.
    SpsSpec s;
    s.vui = true;
    s.units = 1;
    s.scale = 60;
    Bytes sps = Sps(s);
    Bytes raw = SpsRbsp(s);
    // The start code takes four bytes and the header one, so anything beyond raw.size() + 5 is an
    // inserted emulation byte.
    ASSERT_GT(sps.size(), raw.size() + 5);  // an 03 was inserted
    CH264ESParser p;
    h264SPS out;
    ASSERT_EQ(p.ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), out), 0);
    // 60 / (2 * 1) = 30. If the inserted 03 were left in the payload, the tick and scale values
    // would be read from shifted bits.
    EXPECT_EQ(out.framerate, 30u);
    EXPECT_EQ(out.height, 1088u);
}

TEST(H264Parser, ParseCarriesIFrameAttributesToLaterFrames) {
    SpsSpec s;
    s.cropBottom = 4;
    s.vui = true;
    s.units = 1;
    s.scale = 50;
    CH264ESParser p;
    // Slice type 7 means that the whole picture is I. The SPS comes first in the buffer because
    // the size and rate of the frame come from it.
    Bytes idr = esfix::Cat({Sps(s), Pps(), Slice(0x65, 0, 7, 0)});
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    ASSERT_EQ(p.Parse(idr.data(), static_cast<uint32_t>(idr.size()), f), 0);
    EXPECT_EQ(int(f.frameSubType), 0);
    EXPECT_EQ(int(f.width), 1920);
    EXPECT_EQ(int(f.height), 1080);
    EXPECT_EQ(int(f.frameRate), 25);

    // Slice types 5 to 9 mean the same as 0 to 4, so 5 and 0 are both P and 6 and 1 both B. Type 3
    // is SP, which has no subtype here and gives -1.
    struct Case { uint32_t sliceType; int sub; } cases[] = {{5, 1}, {0, 1}, {6, 2}, {1, 2}, {3, -1}};
    for (const auto& c : cases) {
        // The buffer holds a slice and no SPS, so the size and rate checked below can only come
        // from what the parser kept from the IDR picture.
        Bytes pf = Slice(0x41, 0, c.sliceType, 1);
        FrameInfo g;
        std::memset(&g, 0, sizeof(g));
        ASSERT_EQ(p.Parse(pf.data(), static_cast<uint32_t>(pf.size()), g), 0);
        EXPECT_EQ(int(g.frameSubType), c.sub) << c.sliceType;
        EXPECT_EQ(int(g.width), 1920);
        EXPECT_EQ(int(g.height), 1080);
        EXPECT_EQ(int(g.frameRate), 25);
        EXPECT_EQ(p.GetFrameSubType(pf.data(), static_cast<uint32_t>(pf.size())), c.sub);
    }
    // The last slice of a buffer decides the subtype; an I slice after a P slice makes I.
    Bytes mixed = esfix::Cat({Slice(0x41, 0, 0, 2), Slice(0x41, 100, 2, 2)});
    FrameInfo m;
    std::memset(&m, 0, sizeof(m));
    p.Parse(mixed.data(), static_cast<uint32_t>(mixed.size()), m);
    EXPECT_EQ(int(m.frameSubType), 0);
    FrameInfo none;
    std::memset(&none, 0, sizeof(none));
    EXPECT_EQ(p.Parse(nullptr, 0, none), -1);
}

TEST(H264Parser, PictureBoundariesOfSlicesAndFields) {
    CH264ESParser p;
    SpsSpec s;
    Bytes sps = Sps(s);
    h264SPS out;
    ASSERT_EQ(p.ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), out), 0);
    Bytes first = Slice(0x65, 0, 7, 0);
    Bytes second = Slice(0x65, 4000, 7, 0);
    Bytes next = Slice(0x41, 0, 5, 1);
    // IsNextFrame remembers the picture it last saw, so these calls depend on their order. The
    // second slice starts at macroblock 4000 with the same frame_num and continues the picture;
    // the third starts at 0 with a new frame_num.
    EXPECT_TRUE(p.IsNextFrame(first.data(), static_cast<uint32_t>(first.size())));
    EXPECT_FALSE(p.IsNextFrame(second.data(), static_cast<uint32_t>(second.size())));
    EXPECT_TRUE(p.IsNextFrame(next.data(), static_cast<uint32_t>(next.size())));
    // Parameter sets and delimiters start a frame at once.
    Bytes aud = esfix::Nal({0x09}, {0xF0});
    EXPECT_TRUE(p.IsNextFrame(aud.data(), static_cast<uint32_t>(aud.size())));

    CH264ESParser q;
    SpsSpec fs;
    fs.frameMbsOnly = false;
    fs.heightMapUnits = 34;
    // frame_num is now six bits wide. The value 3 is 000011, so a parser that still read four bits
    // would get 0 and take the field flags from the wrong place.
    fs.log2FrameNumMinus4 = 2;
    Bytes fsps = Sps(fs);
    ASSERT_EQ(q.ParseSPS(fsps.data(), static_cast<uint32_t>(fsps.size()), out), 0);
    Bytes top = Slice(0x65, 0, 7, 3, 6, 1);
    Bytes bottom = Slice(0x65, 0, 7, 3, 6, 2);
    Bytes nextTop = Slice(0x41, 0, 5, 4, 6, 1);
    EXPECT_EQ(q.GetPicStructure(top.data(), static_cast<uint32_t>(top.size())), 1);
    EXPECT_EQ(q.GetPicStructure(bottom.data(), static_cast<uint32_t>(bottom.size())), 2);
    h264Slice sl;
    ASSERT_EQ(q.ParseSlice(bottom.data(), static_cast<uint32_t>(bottom.size()), sl), 0);
    EXPECT_EQ(sl.frame_num, 3u);
    EXPECT_EQ(sl.picture_structure, 2u);
    EXPECT_TRUE(q.IsNextFrame(top.data(), static_cast<uint32_t>(top.size())));
    // The bottom field starts at macroblock 0 too, but it shares frame_num 3 with the top field,
    // so the two make one frame. Only the top field with frame_num 4 begins another.
    EXPECT_FALSE(q.IsNextFrame(bottom.data(), static_cast<uint32_t>(bottom.size())));
    EXPECT_TRUE(q.IsNextFrame(nextTop.data(), static_cast<uint32_t>(nextTop.size())));

    // IsFullFrame: a later slice of the same picture does not start one.
    CH264ESParser r;
    // A new parser is needed since p has already seen these slices and would judge them against
    // its last picture.
    ASSERT_EQ(r.ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), out), 0);
    EXPECT_TRUE(r.IsFullFrame(first.data(), static_cast<uint32_t>(first.size())));
    EXPECT_FALSE(r.IsFullFrame(second.data(), static_cast<uint32_t>(second.size())));
    EXPECT_FALSE(r.IsFullFrame(sps.data(), static_cast<uint32_t>(sps.size())));
    // Header 0x6F is type 15, the subset SPS used by scalable streams. IsSVC is asked after
    // IsFullFrame has seen this unit.
    Bytes svc = esfix::Nal({0x6F}, {0x01, 0x02});
    EXPECT_TRUE(r.IsFullFrame(svc.data(), static_cast<uint32_t>(svc.size())));
    EXPECT_TRUE(r.IsSVC());
}

// libx264 codes a still picture as a slice of a few bytes: its type comes from them.
TEST(H264Parser, TheTypeOfAShortSkippedSlice) {
    struct Case { uint8_t header; Bytes body; int sub; } cases[] = {
        // first_mb 0, slice_type 6 (B), pps 0, frame_num: 100111 1 0000 ...
        {0x01, {0x9E, 0x00, 0x40}, 2},
        // slice_type 5 (P)
        {0x41, {0x9A, 0x00, 0x40}, 1},
        // slice_type 7 (I)
        {0x65, {0x88, 0x80, 0x40}, 0},
    };
    for (const auto& c : cases) {
        // No SPS is given, so the subtype has to come from the first two Exp-Golomb codes alone,
        // whose widths depend on no parameter set.
        CH264ESParser p;
        Bytes unit = esfix::Nal({c.header}, c.body);
        FrameInfo f;
        std::memset(&f, 0, sizeof(f));
        // 99 is not a subtype, so a parser that skipped the short unit and left the field alone
        // would be noticed.
        f.frameSubType = 99;
        p.Parse(unit.data(), static_cast<uint32_t>(unit.size()), f);
        EXPECT_EQ(int(f.frameSubType), c.sub) << int(c.header);
        EXPECT_EQ(p.GetFrameSubType(unit.data(), static_cast<uint32_t>(unit.size())), c.sub) << int(c.header);
    }
}

TEST(H264Parser, ShortAndDamagedUnitsStayInBounds) {
    CH264ESParser p;
    h264Slice sl;
    // Only the header and one byte follow the start code, and ParseSlice refuses that, although
    // the slice type itself would fit in the byte.
    uint8_t tiny[] = {0, 0, 1, 0x41, 0x9A};
    EXPECT_EQ(p.ParseSlice(tiny, sizeof(tiny), sl), -1);
    EXPECT_EQ(p.ParseSlice(nullptr, 0, sl), -1);
    // A unit of all zero bits after the header: every Exp-Golomb read fails.
    Bytes zeros(300, 0);
    zeros[2] = 1;
    zeros[3] = 0x67;
    h264SPS out;
    EXPECT_EQ(p.ParseSPS(zeros.data(), static_cast<uint32_t>(zeros.size()), out), -1);
    // With all ones each Exp-Golomb code is one bit long and reads as 0, the opposite extreme to
    // the zeros above. The result of Parse is not checked, only that it returns.
    Bytes ones(300, 0xFF);
    ones[0] = 0;
    ones[1] = 0;
    ones[2] = 1;
    ones[3] = 0x65;
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    p.Parse(ones.data(), static_cast<uint32_t>(ones.size()), f);
    // From the second byte, three bytes are 00 01 65, which holds no start code, so no picture can
    // start there.
    EXPECT_FALSE(p.IsNextFrame(ones.data() + 1, 3));
}

TEST(EsType, ClassifiesByFirstTellingStartCode) {
    // The byte after the start code decides. The fifth entry shows that 0xE0, a PES stream id,
    // settles nothing by itself and the search goes on to the 0xB0 behind it; in the sixth nothing
    // follows and the type stays unknown. The last entry ends before there is a byte to judge.
    struct Case { Bytes data; int type; } cases[] = {
        {{0, 0, 1, 0xB3, 0x16, 0x01}, QN_ES_MPEG2},
        {{0, 0, 0, 1, 0x67, 0x42}, QN_ES_H264},
        {{0, 0, 1, 0x40, 0x01, 0x0C}, QN_ES_H265},
        {{0, 0, 1, 0xB6, 0x10}, QN_ES_MPEG4},
        {{0, 0, 1, 0xE0, 0x00, 0x00, 0x00, 0x00, 1, 0xB0, 0x01}, QN_ES_MPEG4},
        {{0, 0, 1, 0xE0, 0x00, 0x10}, QN_ES_UNKOWN},
        {{0, 0, 1}, QN_ES_UNKOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CESParser::GetESType(c.data.data(), static_cast<uint32_t>(c.data.size())), c.type);
    }
    EXPECT_EQ(CESParser::GetESType(nullptr, 10), QN_ES_UNKOWN);
    const uint8_t sps[] = {0xAA, 0, 0, 1, 0x67};
    const uint8_t pslice[] = {0, 0, 1, 0x41, 0x9A, 0x00};
    EXPECT_TRUE(CESParser::IsH264IFrameID(sps, sizeof(sps)));
    EXPECT_FALSE(CESParser::IsH264PFrameID(sps, sizeof(sps)));
    EXPECT_TRUE(CESParser::IsH264PFrame(pslice, sizeof(pslice)));
    EXPECT_FALSE(CESParser::IsH264IFrame(pslice, sizeof(pslice)));
    const uint8_t vos[] = {0, 0, 1, 0xB0};
    EXPECT_TRUE(CESParser::IsMPEG4IFrameID(vos, 4));
    EXPECT_FALSE(CESParser::IsMPEG4PFrameID(vos, 3));
}

TEST(EsHead, CopiesOwnedBytes) {
    CESHead h;
    const uint8_t data[] = {1, 2, 3, 4};
    ASSERT_EQ(h.SetData(data, 4), 0);
    EXPECT_EQ(h.m_nDataLen, 4u);
    // A shorter copy succeeds but also lowers m_nDataLen, and that length is what the next call is
    // measured against.
    EXPECT_EQ(h.SetData(data, 3), 0);
    EXPECT_EQ(h.m_nDataLen, 3u);
    EXPECT_EQ(h.SetData(data, 4), QN_ERROR_PARAMETER);  // larger than the block now holds
    CESHead copy(h);
    // The copy must own a block of its own; with a shared pointer the two heads would both be
    // responsible for the same memory.
    ASSERT_NE(copy.m_pData, h.m_pData);
    EXPECT_EQ(copy.m_nDataLen, 3u);
    EXPECT_EQ(std::memcmp(copy.m_pData, data, 3), 0);
    CESHead assigned;
    assigned = copy;
    EXPECT_EQ(assigned.m_nDataLen, 3u);
    // Init can make the head larger again, from 3 to 16 bytes, which SetData does not do.
    ASSERT_EQ(assigned.Init(16), 0);
    EXPECT_EQ(assigned.m_nDataLen, 16u);
}
