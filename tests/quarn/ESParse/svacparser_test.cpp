// SVAC parser on bit-writer fixtures: versions, sizes and rates, subtypes, OSD
// extensions of SVAC 2.0 and the emulation-prevention helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ESParse/SvacESParser.h"
#include "EsFixtures.h"

using namespace Kavro::Quarn;
using esfix::BitWriter;
using esfix::Bytes;
using esfix::Zeroed;

namespace {

// Checks the SVAC parser on units built bit by bit, from whole frames down to single header and
// bit-reader calls. The top bit of the unit header selects version 2.0 and the unit type sits from
// bit 2 up, so type 7 is 0x1C in version 1 and 0x9C in version 2. Tests join a sequence header, a
// slice and sometimes OSD units into one frame. The parser keeps size, rate and interlacing from
// the last sequence header, so the order of calls on one object matters.
uint8_t Header(int type, bool v2) { return static_cast<uint8_t>((v2 ? 0x80 : 0) | (type << 2)); }

// SVAC sequence header payload: sizes in macroblocks, progressive flag, spatial bit, timing.
Bytes Svac1Seq(uint32_t wMbs, uint32_t hMbs, bool progressive, bool spatial, uint32_t units, uint32_t scale) {
    BitWriter w;
    w.Bits(0x11, 8);
    w.Bits(0x20, 8);
    w.Ue(0);
    w.Bits(1, 2);
    // Sizes are stored minus one, in units of 16 pixels: 120 is written as 119 and read back as
    // 1920.
    w.Ue(wMbs - 1);
    w.Ue(hMbs - 1);
    w.Bit(progressive);
    w.Bit(false);
    w.Bit(spatial);
    // Both bits follow units, so units = 0 gives a header without any timing, for which the parser
    // falls back to a rate of 25.
    w.Bit(units != 0);
    w.Bit(units != 0);
    if (units != 0) {
        // The frame rate is scale / units: 25 / 1 and 50 / 2 both give 25.
        w.Bits(units, 32);
        w.Bits(scale, 32);
        w.Bit(true);
    }
    w.Trailing();
    return esfix::Nal({Header(7, false)}, w.Data());
}

// Version 2.0 stores the size in pixels minus one, in fixed 16-bit fields, and the rate as a 3-bit
// code, where 1 is expected to mean 30.
Bytes Svac2Seq(uint32_t w, uint32_t h, uint32_t rateCode) {
    BitWriter b;
    b.Bits(0x22, 8);
    b.Bits(0x10, 8);
    b.Bit(false);
    b.Bits(w - 1, 16);
    b.Bits(h - 1, 16);
    b.Bits(0, 7);
    b.Bits(rateCode, 3);
    b.Trailing();
    return esfix::Nal({Header(7, true)}, b.Data());
}

// Slice unit: pps id, frame_num, (IDR: one ue), field flags when interlaced, first_mb, slice_type.
Bytes Slice(int type, bool v2, uint32_t frameNum, int field /* 0 frame, 1 top, 2 bottom, -1 progressive */,
            uint32_t firstMb, uint32_t sliceType) {
    return esfix::Nal({Header(type, v2)}, esfix::SvacSliceRbsp(type, frameNum, field, firstMb, sliceType, 0x6B, 12));
}

Bytes Osd(uint8_t id, const std::string& text) {
    // Offset 0 is the id, 5 the character size, 7 the low byte of the top position and 11 the text
    // length. The text starts at offset 15.
    Bytes p = {id, 20, 1, 2, 3, 24, 1, 0x10, 0x00, 0x20, 0x00, static_cast<uint8_t>(text.size()), 0, 0, 0};
    p.insert(p.end(), text.begin(), text.end());
    // The unit is put together by hand, so its bytes reach the parser exactly as listed, with no
    // emulation bytes added.
    Bytes out = {0, 0, 0, 1, Header(5, true)};
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(SvacParser, Svac1SizeRateAndSubtype) {
    CSvacESParser p;
    EXPECT_EQ(p.GetEncodeType(), QN_ENCODE_VIDEO_SVAC);
    // 68 rows of macroblocks are 1088 lines, but the expected height is 1080.
    Bytes key = esfix::Cat({Svac1Seq(120, 68, true, false, 1, 25), Slice(2, false, 0, -1, 0, 2)});
    FrameInfo f = Zeroed();
    EXPECT_EQ(p.Parse(key.data(), static_cast<uint32_t>(key.size()), f), 0);
    EXPECT_EQ(int(f.frameSubType), 0);
    EXPECT_EQ(int(f.width), 1920);
    EXPECT_EQ(int(f.height), 1080);
    EXPECT_EQ(int(f.frameRate), 25);
    EXPECT_EQ(int(f.frameEncodeType), QN_ENCODE_VIDEO_SVAC);
    EXPECT_EQ(p.GetFrameSubType(key.data(), static_cast<uint32_t>(key.size())), 0);

    // There is no sequence header in this buffer: size and rate must come from the key frame
    // parsed before it.
    Bytes next = Slice(1, false, 1, -1, 0, 0);
    FrameInfo g = Zeroed();
    EXPECT_EQ(p.Parse(next.data(), static_cast<uint32_t>(next.size()), g), 0);
    EXPECT_EQ(int(g.frameSubType), 1);
    EXPECT_EQ(int(g.width), 1920);
    EXPECT_EQ(int(g.height), 1080);
    EXPECT_EQ(int(g.frameRate), 25);
    EXPECT_TRUE(p.IsFullFrame(next.data(), static_cast<uint32_t>(next.size())));
    EXPECT_TRUE(p.IsNextFrame(next.data(), static_cast<uint32_t>(next.size())));

    // No rate ever known: 25.
    CSvacESParser q;
    // 46 rows make 736 lines, expected as 720. A new parser is needed, since p already holds a
    // rate.
    Bytes noTiming = esfix::Cat({Svac1Seq(80, 46, true, false, 0, 0), Slice(2, false, 0, -1, 0, 2)});
    FrameInfo h = Zeroed();
    q.Parse(noTiming.data(), static_cast<uint32_t>(noTiming.size()), h);
    EXPECT_EQ(int(h.width), 1280);
    EXPECT_EQ(int(h.height), 720);
    EXPECT_EQ(int(h.frameRate), 25);
    // A unit that is neither slice nor sequence header gives subtype -1, while the size stays the
    // remembered one.
    Bytes nothing = {0, 0, 1, Header(6, false), 0x11};
    FrameInfo n = Zeroed();
    q.Parse(nothing.data(), static_cast<uint32_t>(nothing.size()), n);
    EXPECT_EQ(int(n.frameSubType), -1);
    EXPECT_EQ(int(n.width), 1280);
}

TEST(SvacParser, Svac2LayoutAndEnhancementLayer) {
    CSvacESParser p;
    Bytes key = esfix::Cat({Svac2Seq(1280, 720, 1), Slice(2, true, 0, -1, 0, 2)});
    FrameInfo f = Zeroed();
    p.Parse(key.data(), static_cast<uint32_t>(key.size()), f);
    EXPECT_EQ(int(f.frameEncodeType), QN_ENCODE_VIDEO_SVAC2);
    // A new parser reports SVAC; after a version 2.0 frame the same call reports SVAC2.
    EXPECT_EQ(p.GetEncodeType(), QN_ENCODE_VIDEO_SVAC2);
    EXPECT_EQ(int(f.width), 1280);
    EXPECT_EQ(int(f.height), 720);
    EXPECT_EQ(int(f.frameRate), 30);

    // Only an enhancement-layer non-IDR slice: subtype 1; the doubling bit counts only there.
    Bytes base = esfix::Cat({Svac1Seq(40, 30, true, true, 1, 25), Slice(1, false, 1, -1, 0, 0)});
    // The two buffers differ only in the slice type, and both sequence headers have the spatial
    // bit set. The type 3 slice doubles 640x480 to 1280x960; the type 1 slice does not.
    Bytes enh = esfix::Cat({Svac1Seq(40, 30, true, true, 1, 25), Slice(3, false, 1, -1, 0, 0)});
    CSvacESParser q;
    FrameInfo g = Zeroed();
    q.Parse(enh.data(), static_cast<uint32_t>(enh.size()), g);
    EXPECT_EQ(int(g.frameSubType), 1);
    svacSPS size;
    ASSERT_TRUE(q.GetPicSize(enh.data(), static_cast<int>(enh.size()), size));
    EXPECT_EQ(size.width, 1280u);
    EXPECT_EQ(size.height, 960u);
    ASSERT_TRUE(q.GetPicSize(base.data(), static_cast<int>(base.size()), size));
    EXPECT_EQ(size.width, 640u);
    EXPECT_EQ(size.height, 480u);
    // The parser has already seen a sequence header, but GetPicSize must find one in the buffer it
    // is given.
    Bytes noSeq = Slice(1, false, 1, -1, 0, 0);
    EXPECT_FALSE(q.GetPicSize(noSeq.data(), static_cast<int>(noSeq.size()), size));
}

TEST(SvacParser, OsdEntriesCountLimitsAndTextLength) {
    struct Case {
        const char* name;
        std::vector<Bytes> units;
        int count;
        int firstLen;  // bytes of text expected in entry 0 (0: not copied)
    };
    // 243 bytes is the longest text that is copied. With one byte more the entry is still counted,
    // but its text is left out as a whole instead of being cut.
    const std::string t243(243, 'a'), t244(244, 'b');
    std::vector<Bytes> nine;
    // Nine units with the accepted id are expected to yield seven entries, the most that one frame
    // holds.
    for (int i = 0; i < 9; ++i) nine.push_back(Osd(18, "osd" + std::to_string(i)));
    // Only id 18 makes an entry: in the first case the unit with id 7 is passed over and the count
    // is 2.
    const Case cases[] = {
        {"two of id 18 and one other", {Osd(18, "one"), Osd(7, "x"), Osd(18, "two")}, 2, 3},
        {"243 bytes of text", {Osd(18, t243)}, 1, 243},
        {"244 bytes of text", {Osd(18, t244.substr(0, 244))}, 1, 0},
        {"nine extensions", nine, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSvacESParser p;
        Bytes frame = esfix::Cat({Svac2Seq(704, 576, 0), Slice(2, true, 0, -1, 0, 2)});
        // The OSD units come after the slice, so the parser has to read on beyond the picture data
        // to find them.
        for (const Bytes& u : c.units) frame.insert(frame.end(), u.begin(), u.end());
        FrameInfo f = Zeroed();
        p.Parse(frame.data(), static_cast<uint32_t>(frame.size()), f);
        ASSERT_EQ(int(f.nSvacOsdNum), c.count);
        QN_SVAC2_OSD_INFO* e = f.pSvacOsdInfo;
        ASSERT_TRUE(e != nullptr);
        EXPECT_EQ(e[0].chExternsion_id, 18);
        EXPECT_EQ(e[0].chChar_size, 24);
        EXPECT_EQ(e[0].chTop_low8, 0x10);
        // Each text begins with a nonzero character, so a zero first byte means that nothing was
        // copied.
        const bool copied = e[0].chOsd_data[0] != 0;
        EXPECT_EQ(copied, c.firstLen != 0);
        if (c.firstLen == 243) {
            EXPECT_EQ(std::memcmp(e[0].chOsd_data, t243.data(), 243), 0);
        }
    }
    // SVAC 1.0 frames carry no OSD entries.
    CSvacESParser p;
    Bytes v1 = esfix::Cat({Svac1Seq(44, 36, true, false, 1, 25), Slice(2, false, 0, -1, 0, 2)});
    Bytes osd = Osd(18, "abc");
    // Byte 4 is the unit header behind the four start code bytes. Going from 0x94 to 0x14 clears
    // the version bit and keeps type 5.
    osd[4] = Header(5, false);
    v1.insert(v1.end(), osd.begin(), osd.end());
    FrameInfo f = Zeroed();
    p.Parse(v1.data(), static_cast<uint32_t>(v1.size()), f);
    EXPECT_EQ(int(f.nSvacOsdNum), 0);
}

TEST(SvacParser, EachFrameKeepsItsOwnOsdEntries) {
    CSvacESParser p;
    Bytes first = esfix::Cat({Svac2Seq(704, 576, 0), Slice(2, true, 0, -1, 0, 2), Osd(18, "first frame")});
    Bytes second = esfix::Cat({Slice(1, true, 1, -1, 0, 0), Osd(18, "second")});
    FrameInfo a = Zeroed();
    FrameInfo b = Zeroed();
    // Both frames are parsed before either result is read. If the entries were shared, the second
    // call would overwrite the first frame's text.
    p.Parse(first.data(), static_cast<uint32_t>(first.size()), a);
    p.Parse(second.data(), static_cast<uint32_t>(second.size()), b);
    ASSERT_EQ(int(a.nSvacOsdNum), 1);
    ASSERT_EQ(int(b.nSvacOsdNum), 1);
    EXPECT_NE(static_cast<void*>(a.pSvacOsdInfo), static_cast<void*>(b.pSvacOsdInfo));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.pSvacOsdInfo[0].chOsd_data), 11), "first frame");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.pSvacOsdInfo[0].chOsd_data), 6), "second");
    // In "first frame" the byte at index 6 is 'f', so a zero here also shows that nothing of the
    // longer text is left behind.
    EXPECT_EQ(b.pSvacOsdInfo[0].chOsd_data[6], 0);

    // Reading more extensions into a full frame record writes nothing past the seven entries.
    FrameInfo full = Zeroed();
    Bytes ext = {18, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 'h', 'i'};
    for (int i = 0; i < 10; ++i) {
        // Each pass gets a new reader over the same bytes, so all ten calls see a complete
        // extension and only the limit of seven stops the count.
        CBufferRead br{ext.data(), static_cast<uint32_t>(ext.size()), 0};
        p.ParserOSD(&full, &br, ext.data());
    }
    EXPECT_EQ(int(full.nSvacOsdNum), 7);
    // A truncated extension fills only what it holds.
    FrameInfo cut = Zeroed();
    // Five bytes end before the text length at offset 11, so chLen keeps its zero. The call still
    // returns 0.
    CBufferRead shortRead{ext.data(), 5, 0};
    EXPECT_EQ(p.ParserOSD(&cut, &shortRead, ext.data()), 0);
    EXPECT_EQ(cut.pSvacOsdInfo[0].chLen, 0);
}

TEST(SvacParser, SequenceHeaderAndSliceForTheRawReader) {
    CSvacESParser p;
    Bytes seq = Svac1Seq(45, 18, false, false, 2, 50);
    svacSPS sps;
    // This call must come before the slices below: the header is interlaced, and the parser needs
    // to know that to expect field flags in them.
    EXPECT_EQ(p.ParseSPS(seq.data(), static_cast<uint32_t>(seq.size()), sps), 0);
    EXPECT_EQ(sps.width, 720u);
    EXPECT_EQ(sps.height, 288u);
    EXPECT_EQ(sps.framerate, 25u);
    // Slice types 2 and 5 give frame type 0, types 0 and 3 give 1, and type 1 gives 2. The unknown
    // type 9 gives -1, held as an unsigned value. The structure is 1 for top, 2 for bottom and 3
    // for a whole frame.
    struct Case { int type; int field; uint32_t sliceType; uint32_t frameType; uint32_t ps; } cases[] = {
        {2, 1, 2, 0, 1}, {2, 2, 5, 0, 2}, {1, 0, 0, 1, 3}, {1, 1, 1, 2, 1}, {3, 2, 3, 1, 2}, {1, 0, 9, uint32_t(-1), 3},
    };
    for (const auto& c : cases) {
        Bytes s = Slice(c.type, false, 7, c.field, 0, c.sliceType);
        svacSlice sl;
        EXPECT_EQ(p.ParseSlice(s.data(), static_cast<uint32_t>(s.size()), sl), 0);
        EXPECT_EQ(sl.frame_num, 7u);
        EXPECT_EQ(sl.picture_structure, c.ps);
        EXPECT_EQ(sl.frame_type, c.frameType);
        EXPECT_EQ(sl.first_mb_in_slice, 0u);
    }
    // This header also switches the parser to progressive, which the slice below relies on.
    Bytes noTiming = Svac1Seq(20, 15, true, false, 0, 0);
    EXPECT_EQ(p.ParseSPS(noTiming.data(), static_cast<uint32_t>(noTiming.size()), sps), 0);
    EXPECT_EQ(sps.framerate, 25u);
    // Progressive: no field flags are read.
    Bytes prog = Slice(1, false, 3, -1, 0, 0);
    svacSlice sl;
    p.ParseSlice(prog.data(), static_cast<uint32_t>(prog.size()), sl);
    EXPECT_EQ(sl.picture_structure, 3u);
    EXPECT_EQ(sl.frame_type, 1u);
}

TEST(SvacParser, EmulationBytesAndBitReader) {
    struct Case { Bytes in; Bytes out; } cases[] = {
        {{0, 0, 1}, {0, 0, 3, 1}}, {{0, 0, 4}, {0, 0, 4}}, {{0, 0, 0, 0}, {0, 0, 3, 0, 0}}, {{1, 2, 3}, {1, 2, 3}},
    };
    for (auto& c : cases) {
        uint8_t out[16];
        // len goes in as the room in out and comes back as the number of bytes written.
        int len = sizeof(out);
        ASSERT_EQ(CSvacESParser::RBSPToEBSP(c.in.data(), static_cast<uint32_t>(c.in.size()), out, len),
                  int(c.out.size()));
        EXPECT_EQ(Bytes(out, out + len), c.out);
        // Removing the inserted bytes must give back the input. For four zeros a single 03 is
        // enough, because the count of zeros starts again after it.
        uint8_t back[16];
        const int n = CSvacESParser::EBSPToRBSP(out, static_cast<uint32_t>(len), back, sizeof(back));
        EXPECT_EQ(Bytes(back, back + n), c.in);
    }
    uint8_t small[3];
    int len = 3;
    uint8_t in[] = {0, 0, 1};
    // The escaped form is 00 00 03 01, four bytes, which do not fit into three.
    EXPECT_EQ(CSvacESParser::RBSPToEBSP(in, 3, small, len), -1);

    const uint8_t bits[] = {0x12, 0x34};
    GetBitContext gb;
    // Only 12 of the 16 bits are offered. The failed 5-bit read does not move the position, so the
    // 4-bit read after it still gets the 3 of 0x34.
    init_get_bits(&gb, bits, 12);
    EXPECT_EQ(get_uv(&gb, 8), 0x12);
    EXPECT_EQ(get_uv(&gb, 5), -1);  // only 4 bits left
    EXPECT_EQ(get_uv(&gb, 4), 0x3);
    // 0 1 0 | 0 1 1 | 0 0 1 0 0 -> 1, 2, 3 ; then a code longer than the data.
    const uint8_t codes[] = {0x4C, 0x80, 0x00};
    init_get_bits(&gb, codes, 24);
    EXPECT_EQ(get_ue_golomb(&gb), 1);
    EXPECT_EQ(get_ue_golomb(&gb), 2);
    EXPECT_EQ(get_ue_golomb(&gb), 3);
    // The three codes use 11 bits and the 13 left are all zero, so no 1 bit ever ends the prefix.
    EXPECT_EQ(get_ue_golomb(&gb), -1);
    EXPECT_FALSE(CSvacESParser().ParseEncryptData(in, 3));
}
