// H.265 parser on hand-made parameter sets and slice segment headers.
#include <gtest/gtest.h>

#include <cstring>

#include "ESParse/H265ESParser.h"
#include "EsFixtures.h"

using namespace Kavro::Quarn;
using esfix::BitWriter;
using esfix::Bytes;
using esfix::Zeroed;

namespace {

// Writes the profile, tier and level block that VPS and SPS share. The general part is always 96
// bits; maxSub is the number of sub-layers beyond the first and must match the count written ahead
// of it.
void WritePtl(BitWriter& w, int maxSub) {
    w.Bits(0, 2);
    w.Bits(0, 1);
    w.Bits(1, 5);
    w.Bits(0x60000000, 32);
    w.Bits(0x9, 4);
    w.Bits(0, 43);
    w.Bits(0, 1);
    w.Bits(93, 8);
    for (int i = 0; i < maxSub; ++i) {
        w.Bit(false);  // sub_layer_profile_present_flag
        w.Bit(true);   // sub_layer_level_present_flag
    }
    // When there are any sub-layers, their flag pairs are padded as if there were eight: for
    // maxSub 2 that is 4 bits of flags and 12 of padding. With maxSub 0 there is no padding at
    // all.
    if (maxSub > 0) w.Bits(0, 2 * (8 - maxSub));
    // Only the level flag was set above, so each sub-layer adds one byte here and no profile data.
    for (int i = 0; i < maxSub; ++i) w.Bits(90, 8);
}

struct SpsSpec {
    int maxSub = 0;
    uint32_t width = 1920, height = 1088;
    uint32_t cropBottom = 4;  // in chroma units of 4:2:0 (2 luma rows each)
    uint32_t chroma = 1;
    uint32_t depthLuma = 0, depthChroma = 0;
    // The smallest coding block is 2^(0 + 3) = 8 samples and the coding tree block 2^(3 + 3) = 64.
    // The address width in Slice depends on this size.
    uint32_t minCbMinus3 = 0, diffCb = 3;
    uint32_t longTerm = 1;
    // H.265 counts whole pictures, so the rate is scale / units = 25, without the division by two
    // that H.264 needs.
    uint32_t units = 1, scale = 25;  // vui timing when units != 0
};

Bytes SpsRbsp(const SpsSpec& s) {
    BitWriter w;
    w.Bits(0, 4);
    w.Bits(s.maxSub, 3);
    w.Bit(true);
    WritePtl(w, s.maxSub);
    w.Ue(0);
    w.Ue(s.chroma);
    if (s.chroma == 3) w.Bit(false);
    w.Ue(s.width);
    w.Ue(s.height);
    w.Bit(s.cropBottom != 0);
    if (s.cropBottom != 0) {
        w.Ue(0);
        w.Ue(0);
        w.Ue(0);
        w.Ue(s.cropBottom);
    }
    w.Ue(s.depthLuma);
    w.Ue(s.depthChroma);
    w.Ue(4);  // 8 bits of POC lsb
    // With this flag set the three ordering values are written for every sub-layer, so the loop
    // runs maxSub + 1 times.
    w.Bit(true);
    for (int i = 0; i <= s.maxSub; ++i) {
        w.Ue(4);
        w.Ue(2);
        w.Ue(0);
    }
    w.Ue(s.minCbMinus3);
    w.Ue(s.diffCb);
    w.Ue(0);
    w.Ue(3);
    w.Ue(0);
    w.Ue(0);
    w.Bit(false);  // scaling lists
    w.Bit(false);
    w.Bit(true);
    w.Bit(false);  // pcm
    w.Ue(2);       // two short-term sets, the second predicted
    w.Ue(1);
    w.Ue(0);
    w.Ue(0);
    w.Bit(true);
    // The second set is derived from the first, which has one picture. Such a set carries a flag
    // for each picture of its source plus one more, hence the two bits at the end, 1 + 1.
    w.Bit(true);  // inter_ref_pic_set_prediction_flag
    w.Bit(false);
    w.Ue(0);
    w.Bit(true);
    w.Bit(true);
    w.Bit(s.longTerm != 0);
    if (s.longTerm != 0) {
        w.Ue(s.longTerm);
        // The limit of 40 bounds the output for a large count, yet still writes all 33 entries of
        // the failing case, so that it fails on the count and not for lack of data.
        for (uint32_t i = 0; i < s.longTerm && i < 40; ++i) {
            // Each entry is as wide as the POC lsb declared above, eight bits.
            w.Bits(i, 8);
            w.Bit(true);
        }
    }
    w.Bit(true);
    w.Bit(true);
    w.Bit(true);  // vui
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);
    w.Bit(false);  // frame_field_info_present_flag
    w.Bit(false);
    w.Bit(s.units != 0);
    if (s.units != 0) {
        w.Bits(s.units, 32);
        w.Bits(s.scale, 32);
        w.Bit(false);
        w.Bit(false);
    }
    w.Bit(false);
    w.Bit(false);
    w.Trailing();
    return w.Data();
}

// The type sits in bits 1 to 6 of the first header byte, so an SPS (33) becomes 0x42. With the
// four-byte start code the payload begins at offset 6, the offset the tests pass to ParseSPS and
// ParseVPS.
Bytes Unit(int type, const Bytes& rbsp, int tidPlus1 = 1) {
    return esfix::Nal({static_cast<uint8_t>(type << 1), static_cast<uint8_t>(tidPlus1)}, rbsp);
}

Bytes Vps(int maxSub, uint32_t layerSets, bool timing) {
    BitWriter w;
    w.Bits(0, 4);
    w.Bits(3, 2);
    w.Bits(0, 6);
    w.Bits(maxSub, 3);
    w.Bit(true);
    w.Bits(0xFFFF, 16);
    WritePtl(w, maxSub);
    w.Bit(true);
    for (int i = 0; i <= maxSub; ++i) {
        w.Ue(4);
        w.Ue(2);
        w.Ue(0);
    }
    w.Bits(0, 6);
    w.Ue(layerSets);
    // The highest layer id is 0, so each layer set beyond the first takes a single bit. The limit
    // of 50 keeps the unit small when the count is 1024.
    for (uint32_t i = 1; i <= layerSets && i < 50; ++i) w.Bit(true);
    w.Bit(timing);
    if (timing) {
        // 30000 / 1001 is 29.97, expected as 29; it differs from the 25 of the SPS timing, so
        // tests can tell which source was used.
        w.Bits(1001, 32);
        w.Bits(30000, 32);
        w.Bit(false);
        w.Ue(0);
    }
    w.Bit(false);
    w.Trailing();
    return Unit(32, w.Data());
}

Bytes Pps(bool dependentSlices) {
    BitWriter w;
    w.Ue(0);
    w.Ue(0);
    // Turning this on adds a bit to the header of each segment that is not the first, so Slice
    // must be called with the same dependentEnabled value.
    w.Bit(dependentSlices);
    w.Bit(false);
    w.Bits(0, 3);
    w.Bits(0, 8);
    w.Trailing();
    return Unit(34, w.Data());
}

// A slice segment of a 1920x1088 picture with 64x64 blocks: 510 blocks, 9 address bits.
Bytes Slice(int type, bool first, uint32_t sliceType, uint32_t pocLsb, uint32_t address = 0, bool dependent = false,
            bool dependentEnabled = false, int filler = 12, int addressBits = 9) {
    BitWriter w;
    w.Bit(first);
    // Types 16 to 23 are random access pictures and carry one extra flag ahead of the PPS id.
    if (type >= 16 && type <= 23) w.Bit(false);
    w.Ue(0);
    if (!first) {
        if (dependentEnabled) w.Bit(dependent);
        w.Bits(address, addressBits);
    }
    // A dependent segment has neither slice type nor POC of its own; both come from the segment
    // before it.
    if (!dependent) {
        w.Ue(sliceType);
        // The IDR types 19 and 20 have no POC bits because their POC is 0 by definition.
        if (type != 19 && type != 20) w.Bits(pocLsb, 8);
    }
    w.AlignZero();
    for (int i = 0; i < filler; ++i) w.Bits(0x5A, 8);
    return Unit(type, w.Data());
}

}  // namespace

TEST(H265Parser, LegalNalHeadersAndPoc) {
    CH265ESParser p;
    // The first two have a layer id other than 0: 0x41 puts 32 into it and 0x09 puts 1. 0xC0 has
    // the forbidden top bit set.
    struct Case { uint8_t b0, b1; bool legal; } cases[] = {
        {0x41, 0x01, false}, {0x40, 0x09, false}, {0xC0, 0x01, false}, {0x40, 0x01, true}, {0x26, 0x00, true},
    };
    for (const auto& c : cases) {
        uint8_t h[2] = {c.b0, c.b1};
        EXPECT_EQ(p.IsLegalNal(h, 2), c.legal) << std::hex << int(c.b0) << " " << int(c.b1);
    }
    uint8_t one = 0x40;
    EXPECT_FALSE(p.IsLegalNal(&one, 1));
    H265_SPS sps;
    std::memset(&sps, 0, sizeof(sps));
    sps.log2_max_pic_order_cnt_lsb = 8;
    // Eight lsb bits wrap at 256. From 250 to lsb 4 is a drop of more than half the range, so it
    // is taken as a wrap forward: 256 + 4 = 260.
    EXPECT_EQ(CH265ESParser::ComputePOC(&sps, 250, 4, 1), 260);
    // The other way round, lsb 250 after 260 is a picture just before the wrap, giving 250 and not
    // 506. For type 16 the high part is simply 0, with the same result.
    EXPECT_EQ(CH265ESParser::ComputePOC(&sps, 260, 250, 1), 250);
    EXPECT_EQ(CH265ESParser::ComputePOC(&sps, 260, 250, 16), 250);
    // A negative POC has to work too: -3 is -256 + 253, so lsb 254 gives -256 + 254 = -2.
    EXPECT_EQ(CH265ESParser::ComputePOC(&sps, -3, 254, 1), -2);
    sps.log2_max_pic_order_cnt_lsb = 0;  // before any SPS
    EXPECT_EQ(CH265ESParser::ComputePOC(&sps, 7, 0, 1), 7);
}

TEST(H265Parser, ParameterSetsGiveCroppedSizeRateAndDepth) {
    struct Case {
        const char* name;
        int maxSub;
        bool vpsTiming;
        uint32_t vuiUnits;
        int rate;
    } cases[] = {
        {"vui timing", 0, false, 1, 25},
        {"sub-layers with reserved bits", 2, false, 1, 25},
        {"vps timing only", 0, true, 0, 29},
        {"no timing", 0, false, 0, 25},
        {"six sub-layers", 6, false, 1, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpsSpec s;
        s.maxSub = c.maxSub;
        s.units = c.vuiUnits;
        CH265ESParser p;
        // The same maxSub goes into VPS and SPS. The slice comes last because its fields can only
        // be read with the SPS known.
        Bytes idr = esfix::Cat({Vps(c.maxSub, 1, c.vpsTiming), Unit(33, SpsRbsp(s)), Pps(false), Slice(19, true, 2, 0)});
        FrameInfo f = Zeroed();
        EXPECT_EQ(p.Parse(idr.data(), static_cast<uint32_t>(idr.size()), f), 0);
        EXPECT_EQ(int(f.frameSubType), 0);
        EXPECT_EQ(int(f.width), 1920);
        EXPECT_EQ(int(f.height), 1080);
        // SPS timing gives 25 and VPS timing alone gives 29. With neither, 25 is still expected,
        // unlike the H.264 parser, which reports 0.
        EXPECT_EQ(int(f.frameRate), c.rate);
        EXPECT_EQ(int(f.nVideoBitDepth), 8);
        // The parser keeps the coded height of 1088 internally, while FrameInfo has the cropped
        // one. GetSPSInfo below puts the cropped height into that same field and the coded one
        // into a separate field.
        EXPECT_EQ(p.CurrentSPS().pic_height_in_luma_samples, 1088u);
        H265_SPS info;
        ASSERT_TRUE(p.GetSPSInfo(idr.data(), static_cast<uint32_t>(idr.size()), info));
        EXPECT_EQ(info.pic_height_in_luma_samples, 1080u);
        EXPECT_EQ(info.cropBeforePicheight_in_luma_samples, 1088u);

        // A lone P segment with no parameter sets, so size and rate must come from the state the
        // first Parse left behind.
        Bytes trail = Slice(1, true, 1, 1);
        FrameInfo g = Zeroed();
        EXPECT_EQ(p.Parse(trail.data(), static_cast<uint32_t>(trail.size()), g), 0);
        EXPECT_EQ(int(g.frameSubType), 1);
        EXPECT_EQ(int(g.width), 1920);
        EXPECT_EQ(int(g.height), 1080);
        EXPECT_EQ(int(g.frameRate), c.rate);
    }
}

TEST(H265Parser, SpsAndVpsOutsideTheLimitsFail) {
    struct Case {
        const char* name;
        SpsSpec spec;
    };
    std::vector<Case> cases;
    SpsSpec s;
    // The standard allows at most six sub-layers beyond the first, so 7 fits the three-bit field
    // but is out of range.
    s.maxSub = 7;
    cases.push_back({"seven sub-layers", s});
    s = SpsSpec();
    s.depthChroma = 2;
    cases.push_back({"unequal depths in 4:2:0", s});
    s = SpsSpec();
    // The block size is 2^(3 + 0) = 8, below the minimum of 16.
    s.diffCb = 0;  // 8x8 coding tree blocks
    cases.push_back({"coding tree block too small", s});
    s = SpsSpec();
    // This gives 2^(6 + 1) = 128, above the maximum of 64.
    s.minCbMinus3 = 3;
    s.diffCb = 1;  // 128x128
    cases.push_back({"coding tree block too large", s});
    s = SpsSpec();
    s.longTerm = 33;
    cases.push_back({"too many long-term pictures", s});
    s = SpsSpec();
    // 600 units of two lines would remove 1200 of 1088 lines; unsigned arithmetic would turn that
    // into a huge height.
    s.cropBottom = 600;
    cases.push_back({"crop larger than the picture", s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CH265ESParser p;
        Bytes sps = Unit(33, SpsRbsp(c.spec));
        ES_PARSER_INFO info{-1, 0, 0, 0, 0};
        // ParseSPS wants the payload after start code and header, Parse the complete unit; both
        // have to report the failure.
        EXPECT_EQ(p.ParseSPS(sps.data() + 6, static_cast<uint32_t>(sps.size() - 6), info), -1);
        FrameInfo f = Zeroed();
        EXPECT_EQ(p.Parse(sps.data(), static_cast<uint32_t>(sps.size()), f), -1);
    }
    // Unequal depths are accepted for monochrome pictures.
    SpsSpec mono;
    mono.chroma = 0;
    // Monochrome crops in single lines, so the same eight lines take 8 units instead of 4.
    mono.cropBottom = 8;
    mono.depthChroma = 2;
    CH265ESParser p;
    Bytes sps = Unit(33, SpsRbsp(mono));
    FrameInfo f = Zeroed();
    EXPECT_EQ(p.Parse(sps.data(), static_cast<uint32_t>(sps.size()), f), 0);
    EXPECT_EQ(p.CurrentSPS().bit_depth_luma, 8u);

    CH265ESParser q;
    // The count is stored minus one with a limit of 1023, so 1024 is the first value to be
    // refused.
    Bytes vps = Vps(0, 1024, false);
    ES_PARSER_INFO info{-1, 0, 0, 0, 0};
    EXPECT_EQ(q.ParseVPS(vps.data() + 6, static_cast<uint32_t>(vps.size() - 6), info), -1);
    Bytes okVps = Vps(0, 3, true);
    // The same parser then accepts a good VPS, so the failure has left nothing behind that blocks
    // it.
    EXPECT_EQ(q.ParseVPS(okVps.data() + 6, static_cast<uint32_t>(okVps.size() - 6), info), 0);
    EXPECT_EQ(info.frameRate, 29);
}

TEST(H265Parser, SliceTypesRankBOverPOverI) {
    CH265ESParser p;
    Bytes head = esfix::Cat({Vps(0, 0, false), Unit(33, SpsRbsp(SpsSpec())), Pps(false), Slice(19, true, 2, 0)});
    FrameInfo f = Zeroed();
    ASSERT_EQ(p.Parse(head.data(), static_cast<uint32_t>(head.size()), f), 0);
    // Slice type 0 is B, 1 is P and 2 is I, almost the reverse of the subtypes checked. The order
    // of the slices doesn't matter, as {2, 1} and {1, 2} show, whereas in H.264 the last slice
    // decides.
    struct Case { std::vector<uint32_t> types; int sub; } cases[] = {
        {{0, 1, 2}, 2}, {{1, 2}, 1}, {{2, 1}, 1}, {{2, 2, 2}, 0}, {{2, 0}, 2},
    };
    for (const auto& c : cases) {
        Bytes pic;
        for (size_t i = 0; i < c.types.size(); ++i) {
            // All segments share POC 5 and only the first has the first-segment flag. The
            // addresses 0, 100 and 200 stay below the 510 blocks of the picture.
            Bytes s = Slice(1, i == 0, c.types[i], 5, static_cast<uint32_t>(i * 100));
            pic.insert(pic.end(), s.begin(), s.end());
        }
        FrameInfo g = Zeroed();
        EXPECT_EQ(p.Parse(pic.data(), static_cast<uint32_t>(pic.size()), g), 0);
        EXPECT_EQ(int(g.frameSubType), c.sub);
        EXPECT_EQ(p.GetFrameSubType(pic.data(), static_cast<uint32_t>(pic.size())), c.sub);
    }
}

TEST(H265Parser, PictureStartsBySegmentAndPoc) {
    CH265ESParser p;
    Bytes head = esfix::Cat({Vps(0, 0, false), Unit(33, SpsRbsp(SpsSpec())), Pps(true)});
    FrameInfo f = Zeroed();
    ASSERT_EQ(p.Parse(head.data(), static_cast<uint32_t>(head.size()), f), 0);
    EXPECT_TRUE(p.IsNextFrame(head.data(), static_cast<uint32_t>(head.size())));

    Bytes idr = Slice(19, true, 2, 0);
    Bytes second = Slice(19, false, 2, 0, 200, false, true);
    Bytes dependent = Slice(19, false, 0, 0, 300, true, true);
    Bytes trail = Slice(1, true, 1, 4);
    Bytes trailLater = Slice(1, false, 1, 4, 100, false, true);
    Bytes lostFirst = Slice(1, false, 1, 8, 100, false, true);  // a new POC without its first segment
    // With no filler the unit has only two bytes after its header. It carries the first-segment
    // flag and a new POC, and still isn't accepted as a start.
    Bytes tiny = Slice(1, true, 1, 12, 0, false, false, 0);
    const struct {
        const Bytes* unit;
        bool next;
    } steps[] = {
        {&idr, true}, {&second, false}, {&dependent, false}, {&trail, true},
        {&trailLater, false}, {&lostFirst, true}, {&tiny, false},
    };
    // The steps build on each other: each call is judged against the picture the calls before it
    // left, so they can't be reordered.
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        EXPECT_EQ(p.IsNextFrame(steps[i].unit->data(), static_cast<uint32_t>(steps[i].unit->size())), steps[i].next)
            << "step " << i;
    }
    h265Slice sl;
    // This pointer is at the NAL header, four bytes in, not at the payload as for ParseSPS,
    // because the type in the header decides which fields are present.
    ASSERT_TRUE(p.ParseSliceHeader(trail.data() + 4, static_cast<uint32_t>(trail.size() - 4), sl));
    EXPECT_EQ(sl.frame_type, 1u);
    // Parameter sets do not start a picture for IsFullFrame.
    EXPECT_FALSE(p.IsFullFrame(head.data(), static_cast<uint32_t>(head.size())));
}

TEST(H265Parser, SlicesBeforeAnySpsAndDamagedUnitsAreSafe) {
    CH265ESParser p;
    // Slice segments read before any SPS: no address bits, no POC bits.
    Bytes later = Slice(1, false, 1, 0, 0, false, false, 12, 0);
    FrameInfo f = Zeroed();
    p.Parse(later.data(), static_cast<uint32_t>(later.size()), f);
    // No earlier picture is there to continue, so the segment counts as a start even without the
    // first-segment flag.
    EXPECT_TRUE(p.IsNextFrame(later.data(), static_cast<uint32_t>(later.size())));
    // The same all-ones buffer is run as an SPS and then as a VPS. The results aren't checked; the
    // calls only have to return.
    Bytes ones(400, 0xFF);
    ones[0] = 0;
    ones[1] = 0;
    ones[2] = 1;
    ones[3] = 33 << 1;
    ones[4] = 1;
    p.Parse(ones.data(), static_cast<uint32_t>(ones.size()), f);
    ones[3] = 32 << 1;
    p.Parse(ones.data(), static_cast<uint32_t>(ones.size()), f);
    Bytes zeros(400, 0);
    zeros[2] = 1;
    zeros[3] = 33 << 1;
    zeros[4] = 1;
    EXPECT_EQ(p.Parse(zeros.data(), static_cast<uint32_t>(zeros.size()), f), -1);
    H265_SPS sps;
    EXPECT_FALSE(p.GetSPSInfo(zeros.data(), static_cast<uint32_t>(zeros.size()), sps));
    EXPECT_EQ(p.Parse(nullptr, 0, f), -1);
    // A prefix SEI (type 39) with payload type 1 and a size of one byte, read with no SPS known.
    // The offset is 5 here because this array uses a three-byte start code.
    uint8_t sei[] = {0, 0, 1, 39 << 1, 1, 0x01, 0x01, 0x10, 0x80};
    ES_PARSER_INFO info{-1, 0, 0, 0, 0};
    EXPECT_EQ(p.ParseSEI(sei + 5, 4, 39, info), 0);
}
