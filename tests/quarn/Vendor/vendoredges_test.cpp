// Edge cases of the vendor readers, one table per family: small streams written head by
// head around H.264 units, each fed whole (and, where the case is about waiting, in two
// parts), with what the reader must hand out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

namespace {

using Kavro::Quarn::CParserCreator;
using Kavro::Quarn::IStreamAnalzyer;
using vendorfix::Bytes;
using vendorfix::Head;

// Hands out a reference, so Units must return storage that outlives the call. The index is not
// checked here; the tests assert the number of units first.
const Bytes& U(size_t i) { return vendorfix::Units(vendorfix::kH264)[i].data; }

using crfix::Cat;

// Builds a 32-byte head whose length field counts the payload only. Kind 1 is accepted by the
// reader; a case passes 2 to have the frame refused by its own head.
Bytes Sanli(const Bytes& d, int kind = 1)
{
    return Cat({Head(32).Id(0, 0x000D5354).Le(4, d.size(), 4).Le(15, kind, 1).b, d});
}
// The length field counts 32 bytes more than the payload, while the head has 44. A frame is
// therefore 12 bytes longer than its field says: a payload of 1000 gives 1032 in the field and
// 1044 in all.
Bytes HuangHe(const Bytes& d, int rate)
{
    return Cat({Head(44).Id(0, 0x0000010B).Le(4, d.size() + 32, 4).Le(12, 0x06070809, 4).Le(22, 176, 2)
                    .Le(24, 144, 2).Le(28, rate, 2).Le(40, 0x0A0B0C0D, 4).b,
                d});
}
// The length counts everything after its own field, which ends at byte 8: the other 8 bytes of the
// head plus the payload.
Bytes Lvff(const Bytes& d, int rate) { return Cat({Head(16).Text(0, "00dc").Le(4, d.size() + 8, 4).Le(14, rate, 2).b, d}); }
Bytes LangChi(const Bytes& d) { return Cat({Head(28).Id(0, 0x000001B3).Le(12, 1, 4).Le(20, d.size(), 4).b, d}); }
// The length is passed apart from the payload so that a case can declare one that does not match
// the bytes.
Bytes LanXing(const Bytes& d, size_t len)
{
    return Cat({Head(28).Id(0, 0xDB1F9DBF).Le(4, 2, 1).Le(8, len, 4).Le(24, 4, 1).Le(26, 25, 1).b, d});
}
Bytes Pu8000(const Bytes& d, uint32_t id2 = 1)
{
    return Cat({Head(24).Id(0, 0x01000000).Le(4, id2, 4).Le(16, d.size(), 4).Le(21, 5, 1).b, d});
}
Bytes Zwsj(const Bytes& d) { return Cat({Head(8).Text(0, "JVS").b, d}); }
// The length field is two bytes wide, so one packet carries at most 65535 bytes. Bit 0x80 of byte
// 12 marks the packet that completes a frame.
Bytes H3c(const Bytes& d, bool end) { return Cat({Head(24).Id(0, 0x57130000).Le(12, end ? 0x80 : 0, 1).Le(17, 6, 1).Le(18, d.size(), 2).b, d}); }
Bytes Tdwy(const Bytes& d) { return Cat({Head(32).Id(0, 0x00000002).Le(20, d.size(), 4).b, d}); }
Bytes Dvr(const Bytes& d) { return Cat({Head(16).Id(0, 0x10000902).Le(4, d.size(), 4).b, d}); }
// The length covers neither the 72-byte head nor the four trailer bytes behind the payload. A zero
// trailer makes the reader mark the unit as half baked; the default does not.
Bytes Xgzt(const Bytes& d, uint32_t trailer = 0xFFFFFFFFu)
{
    return Cat({Head(72).Text(0, "AAAAAAAA").Le(64, d.size(), 8).b, d, Head(4).Le(0, trailer, 4).b});
}
// A run of 0x5A spells none of the ids used here and holds no start code, so a reader cannot take
// filler for a border.
Bytes Garbage(size_t n) { return Bytes(n, 0x5A); }
// Takes the characters without the closing zero, which would otherwise land in the stream.
Bytes Text(const char* t) { return Bytes(t, t + std::strlen(t)); }

// A Crearo packet around d; len 0 is its right length.
Bytes Crearo(const Bytes& d, uint32_t len = 0, const char* tail = "@@@@")
{
    // The big-endian length covers the whole packet: 13 bytes of head, the payload and 4 of tail,
    // so 1000 bytes of payload give 1017. Because 0 selects this right value, a case cannot ask
    // for a length field of 0.
    return Cat({Head(13).Id(0, 0x23232323).Be(4, len != 0 ? len : d.size() + 17, 4).b, d, Text(tail)});
}
// The time is split over two fields, whole seconds and tens of milliseconds, and the reader joins
// them into one stamp in milliseconds.
Bytes DaliH264(const Bytes& d, int type = 1, int tens = 0, uint32_t second = 0)
{
    return Cat({Head(24).Id(0, 0x55AAAA55).Le(14, type, 1).Le(15, tens, 1).Be(16, second, 4).Be(20, d.size(), 4).b, d});
}
// Starts with the same id as the 24-byte H.264 head, so the id cannot tell the two apart; the text
// at the start of the stream does. The length has two bytes here, not four.
Bytes DaliMpeg4(const Bytes& d) { return Cat({Head(16).Id(0, 0x55AAAA55).Le(13, 1, 1).Be(14, d.size(), 2).b, d}); }
// Stands once before the first frame and gives the rates for the frames after it, whose own heads
// carry none.
Bytes HengYiHead(int rate, int sampleRate)
{
    return Head(19).Id(0, 0x000001C6).Le(10, rate, 2).Le(12, sampleRate, 2).Le(15, 176, 2).Le(17, 144, 2).b;
}
// The length field ends at byte 18 of the 22-byte head, so it counts the last 4 head bytes with
// the payload. The cases use types 1 and 2 for video, 8 for audio and 3 for a type the reader
// refuses.
Bytes HengYi(const Bytes& d, int type) { return Cat({Head(22).Id(0, 0x000001C7).Le(4, type, 1).Le(14, d.size() + 4, 4).b, d}); }
// Each NAL unit of the access unit behind its length and two bytes.
Bytes DongYang(const Bytes& au)
{
    Bytes out;
    // The length field holds two bytes, so a single NAL unit must stay below 65536 bytes. A
    // picture of several slices becomes several records, with nothing here to say which is the
    // last.
    for (const Bytes& nal : vendorfix::SplitNals(au)) out = Cat({out, Head(4).Le(0, nal.size(), 2).Le(2, 0x5A5A, 2).b, nal});
    return out;
}
const Bytes& M(size_t i) { return vendorfix::Units(vendorfix::kMpeg4)[i].data; }
// Units from the sliced fixture, for the cases where several DongYang records must be joined into
// one picture.
const Bytes& S(size_t i) { return vendorfix::Units(vendorfix::kH264Slices)[i].data; }

struct Edge {
    // Becomes part of the generated test name, so it may hold only letters, digits and underscores
    // and must be unique within its table.
    const char* name;
    int type;
    // A function rather than ready bytes, so the stream is built inside the running case, after
    // its checks on ffmpeg and the unit count.
    std::function<Bytes()> input;
    // Whether the feed ends with a flush. A reader that needs the next head to end a frame keeps
    // the last frame back without it: two Zwsj frames then give one.
    bool flush;
    size_t split;  // 0: whole; else two parts, checked after each (see check)
    std::function<void(const std::vector<crfix::Got>&)> check;
};

// Lets gtest print the case name on a failure; without it the parameter would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Edge& e) { return os << e.name; }

std::vector<crfix::Got> Feed(const Edge& e, const Bytes& in)
{
    CParserCreator creator;
    std::unique_ptr<IStreamAnalzyer> reader(creator.CreateStreamAnalyzer(static_cast<unsigned>(e.type)));
    // ASSERT_TRUE works only in functions returning void, so the failure is recorded here and the
    // null reader is left by the return below.
    EXPECT_TRUE(reader);
    if (!reader) return {};
    crfix::FeedOptions o;
    o.flush = e.flush;
    std::vector<size_t> pieces = testutil::PiecesWhole(in.size());
    // The split must not exceed the input size, or the unsigned subtraction wraps round to a huge
    // second piece.
    if (e.split != 0) pieces = {e.split, in.size() - e.split};
    return crfix::Feed(*reader, in, pieces, o).got;
}

class VendorEdge : public ::testing::TestWithParam<Edge> {};

TEST_P(VendorEdge, Case)
{
    SKIP_WITHOUT("ffmpeg");
    // The tables reach up to unit 11, so twelve units are the least that keeps the indexing in
    // range.
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 12u);
    const Edge& e = GetParam();
    const Bytes in = e.input();
    e.check(Feed(e, in));
    if (e.split != 0) {
        // Only the first part: the frame still waits.
        Bytes first(in.begin(), in.begin() + static_cast<long>(e.split));
        Edge alone = e;
        // With the split cleared, the first part goes in as one whole piece. The flush setting
        // stays as it was, so in a flushing case even the flush must bring nothing out of that
        // part.
        alone.split = 0;
        EXPECT_TRUE(Feed(alone, first).empty()) << "delivered before its end was known";
    }
}

// A raw block of frameLen bytes from the frame start. A frame refused by the id after
// it keeps the kind it was built with; one refused by its own head has none.
void ExpectLengthError(const crfix::Got& g, int32_t frameLen, bool kindless = true)
{
    EXPECT_EQ(int(g.f.errorFlags), QN_ERROR_FLAGS_LENGTH);
    // Callers pass false where the head was accepted and only the id behind the frame was wrong,
    // since such a frame keeps its type.
    if (kindless) EXPECT_EQ(int(g.f.frameType), QN_FRAME_TYPE_UNKNOWN);
    EXPECT_EQ(int(g.f.frameLen), frameLen);
    // In an error block the payload is the whole block, head included, unlike that of a good
    // frame.
    EXPECT_EQ(g.payload.size(), static_cast<size_t>(frameLen));
}

// The scan family: Sanli, DVR, HuangHe, LangChi, LVFF and TDWY check the id after a frame.
INSTANTIATE_TEST_SUITE_P(
    NextId, VendorEdge,
    ::testing::Values(
        Edge{"SanliEndsAtTheEndOfThePiece", QN_STREAM_TYPE_SANLI, [] { return Sanli(U(0)); }, false, 0,
             [](const std::vector<crfix::Got>& g) {
                 // Has to be an ASSERT: the lines after it index the vector, and a short result
                 // would read past its end. The other cases follow the same pattern.
                 ASSERT_EQ(g.size(), 1u);
                 EXPECT_EQ(g[0].payload, U(0));
             }},
        Edge{"SanliGarbageIsOneLengthErrorToTheNextId", QN_STREAM_TYPE_SANLI,
             [] { return Cat({Sanli(U(0)), Garbage(50), Sanli(U(1)), Sanli(U(2))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 // The head and its length are right, but filler stands where the next id should
                 // be. Frame and filler come out as one block: a unit of 1000 bytes gives 32 +
                 // 1000 + 50 = 1082.
                 ExpectLengthError(g[0], static_cast<int32_t>(32 + U(0).size() + 50), false);
                 EXPECT_EQ(g[1].payload, U(1));
                 EXPECT_EQ(g[2].payload, U(2));
             }},
        Edge{"SanliFrameTypeTwoIsALengthError", QN_STREAM_TYPE_SANLI,
             [] { return Cat({Sanli(U(0), 2), Sanli(U(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // Refused by its own head, so no type was set; the block still runs exactly to
                 // the next id.
                 ExpectLengthError(g[0], static_cast<int32_t>(32 + U(0).size()));
             }},
        Edge{"PFramesBeforeTheFirstIHaveNoAttributes", QN_STREAM_TYPE_SANLI,
             [] { return Cat({Sanli(U(1)), Sanli(U(2)), Sanli(U(10)), Sanli(U(11))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 4u);
                 for (int i : {0, 1}) {
                     EXPECT_EQ(int(g[i].f.frameEncodeType), 0);
                     EXPECT_EQ(int(g[i].f.width), 0);
                     EXPECT_EQ(int(g[i].f.frameRate), 0);
                 }
                 EXPECT_EQ(int(g[3].f.frameEncodeType), QN_ENCODE_VIDEO_HI_H264);
                 EXPECT_EQ(int(g[3].f.width), 176);
             }},
        Edge{"HuangHeRateZeroBecomes25AndPFramesInheritIt", QN_STREAM_TYPE_HUANGHE,
             [] { return Cat({HuangHe(U(0), 0), HuangHe(U(1), 0)}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(int(g[0].f.frameRate), 25);
                 // Both heads carry a rate of 0, so the second 25 can only come from the default
                 // or from the first frame.
                 EXPECT_EQ(int(g[1].f.frameRate), 25);
                 EXPECT_EQ(int(g[0].f.frameSeq), 1);
             }},
        Edge{"LvffRateZeroStaysZero", QN_STREAM_TYPE_LVFF, [] { return Cat({Lvff(U(0), 0), Lvff(U(1), 0)}); }, true,
             0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // Unlike HuangHe, this reader does not replace a zero rate by 25.
                 EXPECT_EQ(int(g[0].f.frameRate), 0);
                 EXPECT_EQ(int(g[1].f.frameRate), 0);
             }},
        Edge{"LangChiWithoutKeyHeadIs28PlusItsLength", QN_STREAM_TYPE_LANGCHI,
             [] { return Cat({LangChi(U(0)), LangChi(U(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(int(g[0].f.frameLen), static_cast<int32_t>(28 + U(0).size()));
                 EXPECT_EQ(g[0].payload, U(0));
             }},
        Edge{"DvrLengthErrorCarriesItsLengthLessTheHead", QN_STREAM_TYPE_DVR,
             [] { return Cat({Dvr(U(0)), Garbage(20), Dvr(U(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(int(g[0].f.errorFlags), QN_ERROR_FLAGS_LENGTH);
                 EXPECT_EQ(int(g[0].f.frameLen), static_cast<int>(16 + U(0).size() + 20));
                 // For a unit of 1000 bytes, frameLen is 16 + 1000 + 20 = 1036 and streamLen is
                 // 1020, so the filler counts in both.
                 EXPECT_EQ(int(g[0].f.streamLen), int(g[0].f.frameLen) - 16);
             }},
        Edge{"TdwyNoBorderAfterIsALengthErrorToTheNextId", QN_STREAM_TYPE_TDWY,
             [] { return Cat({Tdwy(U(0)), Garbage(30), Tdwy(U(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 ExpectLengthError(g[0], static_cast<int32_t>(32 + U(0).size() + 30), false);
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"TdwyOtherRecordsCarryALengthButNoBytes", QN_STREAM_TYPE_TDWY,
             [] { return Cat({Head(48).Id(0, 0x00011600).b, Tdwy(U(0)), Head(4).Text(0, "FEOF").b}); }, false, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(int(g[0].f.frameType), QN_FRAME_TYPE_UNKNOWN);
                 EXPECT_EQ(int(g[0].f.frameLen), 48);
                 // The record has 48 bytes and streamLen leaves out the 4 of its id. Only the
                 // lengths are reported; both buffers stay empty.
                 EXPECT_EQ(int(g[0].f.streamLen), 44);
                 EXPECT_TRUE(g[0].payload.empty() && g[0].frame.empty());
                 // Delivered without a flush because the four bytes of FEOF behind it are accepted
                 // as a border.
                 EXPECT_EQ(g[1].payload, U(0));
             }},
        Edge{"TdwyWaitsForFourBytesPastItsEnd", QN_STREAM_TYPE_TDWY,
             [] { return Cat({Tdwy(U(0)), Head(4).Id(0, 0x00000002).b}); }, false, 32 + U(0).size() + 3,
             [](const std::vector<crfix::Got>& g) {
                 // The first part ends three bytes into the id behind the frame and delivers
                 // nothing; the fourth byte releases it. The bare id at the end gives no frame of
                 // its own.
                 ASSERT_EQ(g.size(), 1u);
                 EXPECT_EQ(g[0].payload, U(0));
             }}),
    [](const ::testing::TestParamInfo<Edge>& info) { return std::string(info.param.name); });

// The readers without a next-id check: LanXing, PU8000, MDVRX, Zwsj, H3C and XGZT.
INSTANTIATE_TEST_SUITE_P(
    OwnShape, VendorEdge,
    ::testing::Values(
        Edge{"LanXingEmbeddedIdCutsThePayload", QN_STREAM_TYPE_LX,
             [] {
                 // The declared length covers the unit, a stray id and ten filler bytes, 14 more
                 // than the unit. The reader must stop at the stray id and flag the frame as
                 // incomplete, without starting another frame there.
                 const Bytes inner = Cat({U(0), Head(4).Id(0, 0xDB1F9DBF).b, Garbage(10)});
                 return Cat({LanXing(inner, inner.size()), LanXing(U(1), U(1).size())});
             },
             true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(g[0].payload, U(0));
                 EXPECT_EQ(int(g[0].f.incompleteFrameFlag), 1);
                 EXPECT_EQ(int(g[1].f.incompleteFrameFlag), 0);
                 EXPECT_EQ(int(g[0].f.deinterlace), 0);
             }},
        Edge{"LanXingBadLengthIsFourBytesAndTheScanGoesOn", QN_STREAM_TYPE_LX,
             [] { return Cat({LanXing(U(0), 0x7FFFFFF0u), LanXing(U(1), U(1).size())}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // Only the id is given up, so the scan resumes at byte 4 and finds the second
                 // frame. Believing the huge length would have swallowed it or waited for bytes
                 // that never come.
                 ExpectLengthError(g[0], 4);
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"Pu8000SecondIdNotOneCostsEightBytes", QN_STREAM_TYPE_PU8000,
             [] { return Cat({Pu8000(U(0), 2), Pu8000(U(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 // A lower bound only: the rest of the refused frame may come out in further
                 // blocks, so just the first and the last are checked.
                 ASSERT_GE(g.size(), 2u);
                 ExpectLengthError(g[0], 8);
                 EXPECT_EQ(g.back().payload, U(1));
             }},
        Edge{"MdvrxBorderInsideTheHeadIsALengthErrorToIt", QN_STREAM_TYPE_MDVRX,
             [] {
                 // The second marker sits at byte 120 of a 168-byte head, so the next frame seems
                 // to begin before this head has ended. The error block stops there, at 120 bytes.
                 Bytes i = Head(168).Text(0, "00dc").Text(120, "01dc").b;
                 return Cat({i, Head(64).Text(0, "01dc").b, U(1), Head(64).Text(0, "01dc").b, U(2)});
             },
             true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_GE(g.size(), 3u);
                 ExpectLengthError(g[0], 120);
                 EXPECT_EQ(g.back().payload, U(2));
             }},
        Edge{"ZwsjSkipIsARawBlock", QN_STREAM_TYPE_ZWSJ,
             [] { return Cat({Zwsj(Cat({U(0), Bytes{'S', 'K', 'I', 'P'}})), Zwsj(U(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // The marker behind the unit turns the frame into a raw block, so the 8 head
                 // bytes and the 4 of the marker stay in it.
                 ExpectLengthError(g[0], static_cast<int32_t>(8 + U(0).size() + 4));
                 EXPECT_EQ(g[0].payload.size(), 8 + U(0).size() + 4);
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"ZwsjLastFrameWaitsForTheNextId", QN_STREAM_TYPE_ZWSJ, [] { return Cat({Zwsj(U(0)), Zwsj(U(1))}); },
             false, 0,
             [](const std::vector<crfix::Got>& g) {
                 // The head built here carries no length, so only the next id can end a frame, and
                 // without a flush the second one is held.
                 ASSERT_EQ(g.size(), 1u);
                 EXPECT_EQ(g[0].payload, U(0));
             }},
        Edge{"H3cPacketsJoinUpToTheEndBit", QN_STREAM_TYPE_H3C,
             [] {
                 const Bytes& d = U(0);
                 // The unit must be longer than 300 bytes for this cut. Only the second part
                 // carries the end bit, so both must be joined before anything is delivered.
                 const Bytes a(d.begin(), d.begin() + 300), b(d.begin() + 300, d.end());
                 const Bytes& p = U(1);
                 return Cat({H3c(a, false), H3c(b, true), H3c(p, false)});
             },
             true, 0,
             [](const std::vector<crfix::Got>& g) {
                 // The third packet never gets its end bit, and even the flush must not hand it
                 // out as a frame.
                 ASSERT_EQ(g.size(), 1u);
                 EXPECT_EQ(g[0].payload, U(0));
                 EXPECT_EQ(int(g[0].f.frameEncodeType), QN_ENCODE_VIDEO_HI_H264);
                 EXPECT_FALSE(g[0].hasExt);
             }},
        Edge{"XgztUnitWaitsForTheNextOne", QN_STREAM_TYPE_XGZT, [] { return Cat({Xgzt(U(0)), Xgzt(U(1))}); }, false,
             0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 1u);
                 EXPECT_EQ(g[0].payload, U(0));
                 EXPECT_EQ(int(g[0].f.frameSeq), 1);
             }},
        Edge{"XgztZeroTrailerMarksTheUnitHalfBaked", QN_STREAM_TYPE_XGZT,
             [] { return Cat({Xgzt(U(0), 0), Xgzt(U(1)), Xgzt(U(2))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 EXPECT_EQ(int(g[0].f.incompleteFrameFlag), 1);
                 EXPECT_EQ(int(g[0].f.errorFlags), QN_ERROR_FLAGS_FRAME_HALF_BAKED);
                 // The mark belongs to the damaged unit alone and must not carry over to the one
                 // after it.
                 EXPECT_EQ(int(g[1].f.errorFlags), 0);
                 EXPECT_EQ(g[2].payload, U(2));
             }}),
    [](const ::testing::TestParamInfo<Edge>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The readers that join or recut units: Crearo packets, Dali's two heads, DongYang's
// slices and HengYi's file head.
INSTANTIATE_TEST_SUITE_P(
    Joined, VendorEdge,
    ::testing::Values(
        Edge{"CrearoDamagedTailRunsToTheNextHead", QN_STREAM_TYPE_CREARO,
             [] { return Cat({Crearo(U(0)), Crearo(U(1), 0, "@@@!"), Crearo(U(2))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 EXPECT_EQ(g[0].payload, U(0));
                 // Three at signs and another character are no tail, so the packet runs to the
                 // next head and those four bytes stay in the payload.
                 EXPECT_EQ(g[1].payload, Cat({U(1), Text("@@@!")}));
                 EXPECT_EQ(g[2].payload, U(2));
                 EXPECT_EQ(g[2].f.streamType, QN_STREAM_TYPE_CREARO);
             }},
        Edge{"CrearoShortLengthIsCutAtItsTail", QN_STREAM_TYPE_CREARO,
             [] { return Cat({Crearo(U(0)), Crearo(U(1), 40), Crearo(U(2))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 // The field says 40, but no tail stands where that length would end. The reader
                 // looks for the real tail instead and recovers the whole unit.
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"CrearoLengthBelowHeadAndTailIsCutAtItsTail", QN_STREAM_TYPE_CREARO,
             [] { return Cat({Crearo(U(0)), Crearo(U(1), 5), Crearo(U(2))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 // A length of 5 is below the 17 bytes of head and tail; taken literally, it would
                 // make the payload size negative.
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"CrearoLengthBeyondTheCapIsCutAtItsTail", QN_STREAM_TYPE_CREARO,
             [] { return Cat({Crearo(U(0)), Crearo(U(1), 0xFFFFFFF0u), Crearo(U(2))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"CrearoLengthOfAtSignsIsNoTailInsideTheHead", QN_STREAM_TYPE_CREARO,
             [] { return Cat({Crearo(U(0)), Crearo(U(1), 0x40404040u), Crearo(U(2))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 // These length bytes are themselves four at signs. The search for the tail has to
                 // start behind the 13-byte head, or it would end the packet at byte 4.
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"CrearoLastDamagedPacketIsTakenAtTheFlush", QN_STREAM_TYPE_CREARO,
             [] { return Cat({Crearo(U(0)), Crearo(U(1), 0, "!!!!")}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // No head follows to end the packet, so the flush takes all that is left, the
                 // four wrong tail bytes among it.
                 EXPECT_EQ(g[1].payload, Cat({U(1), Text("!!!!")}));
             }},
        Edge{"CrearoPacketSplitIsReadOnTheSecondCall", QN_STREAM_TYPE_CREARO,
             [] { return Cat({Crearo(U(0)), Crearo(U(1)), Crearo(U(2)), Crearo(U(3))}); }, false,
             13 + U(0).size() + 17 + 100,
             [](const std::vector<crfix::Got>& g) {
                 // The last packet waits for the head after it, the last frame for the next one.
                 ASSERT_EQ(g.size(), 2u);
                 // The first part holds one whole packet plus 113 bytes of the second: its head
                 // and 100 bytes of payload. Unit 0 has then been read, but still waits as a frame
                 // for the one after it.
                 EXPECT_EQ(g[0].payload, U(0));
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"DaliWithoutStreamHeadIsH264", QN_STREAM_TYPE_DALI, [] { return Cat({DaliH264(U(0)), DaliH264(U(1))}); },
             true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // With no text at the start, the reader falls back to 24-byte heads and H.264.
                 EXPECT_EQ(int(g[0].f.frameEncodeType), QN_ENCODE_VIDEO_HI_H264);
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"DaliMp4HeadSwitchesTo16ByteHeads", QN_STREAM_TYPE_DALI,
             [] { return Cat({Text("DALIMP4"), DaliMpeg4(M(0)), DaliMpeg4(M(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 for (const crfix::Got& f : g) {
                     EXPECT_EQ(int(f.f.frameEncodeType), QN_ENCODE_VIDEO_MPEG4);
                     // The 16-byte head has no time fields, so the time and the stamp must stay
                     // zero instead of being read from payload bytes.
                     EXPECT_EQ(int(f.f.frameTime.nYear), 0);
                     EXPECT_EQ(int(f.f.timeStamp), 0);
                 }
                 EXPECT_EQ(g[1].payload, M(1));
                 EXPECT_EQ(int(g[1].f.frameLen), static_cast<int>(16 + M(1).size()));
             }},
        Edge{"DaliStampOf37TensIs370", QN_STREAM_TYPE_DALI,
             [] { return Cat({Text("DALI264"), DaliH264(U(0), 1, 37), DaliH264(U(1), 0, 41, 2)}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // The stamp is seconds * 1000 + tens * 10: 0 and 37 give 370, 2 and 41 give 2 *
                 // 1000 + 410 = 2410.
                 EXPECT_EQ(int(g[0].f.timeStamp), 370);
                 EXPECT_EQ(int(g[1].f.timeStamp), 2410);
             }},
        Edge{"DaliHeadSplitOneAfterDali", QN_STREAM_TYPE_DALI,
             [] { return Cat({Text("DALIMP4"), DaliMpeg4(M(0)), DaliMpeg4(M(1))}); }, true, 5,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // The first piece is "DALIM", one letter past what both stream heads share. The
                 // reader has to keep it until the text is complete, or it would drop to the H.264
                 // head and misread the frames.
                 EXPECT_EQ(int(g[0].f.frameEncodeType), QN_ENCODE_VIDEO_MPEG4);
                 EXPECT_EQ(g[0].payload, M(0));
             }},
        Edge{"DaliHeadSplitTwoAfterDali", QN_STREAM_TYPE_DALI,
             [] { return Cat({Text("DALIMP4"), DaliMpeg4(M(0)), DaliMpeg4(M(1))}); }, true, 6,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(int(g[1].f.frameEncodeType), QN_ENCODE_VIDEO_MPEG4);
                 EXPECT_EQ(g[1].payload, M(1));
             }},
        Edge{"DaliHeadSplitRightAfterDali", QN_STREAM_TYPE_DALI,
             [] { return Cat({Text("DALIMP4"), DaliMpeg4(M(0)), DaliMpeg4(M(1))}); }, true, 4,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // Cut after the four shared letters, where the first piece cannot yet tell which
                 // kind of stream follows.
                 EXPECT_EQ(g[0].payload, M(0));
             }},
        Edge{"DaliFrameTypeTwoIsALengthError", QN_STREAM_TYPE_DALI,
             [] { return Cat({DaliH264(U(0), 2), DaliH264(U(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(int(g[0].f.errorFlags), QN_ERROR_FLAGS_LENGTH);
                 EXPECT_EQ(int(g[0].f.frameLen), static_cast<int>(24 + U(0).size()));
                 // Here streamLen leaves out the 24-byte head even though the frame is refused.
                 EXPECT_EQ(int(g[0].f.streamLen), static_cast<int>(U(0).size()));
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"DongYangFirstMultiSlicePictureWaitsForTheSecond", QN_STREAM_TYPE_DONGYANG,
             [] { return Cat({DongYang(S(0)), DongYang(S(1))}); }, false, 0,
             [](const std::vector<crfix::Got>& g) {
                 // Records do not say which slice is the last, so a picture ends only when the
                 // next one begins.
                 ASSERT_EQ(g.size(), 1u);
                 EXPECT_EQ(g[0].payload, S(0));
             }},
        Edge{"DongYangSecondMultiSlicePictureComesAtTheFlush", QN_STREAM_TYPE_DONGYANG,
             [] { return Cat({DongYang(S(0)), DongYang(S(1))}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(g[0].payload, S(0));
                 EXPECT_EQ(g[1].payload, S(1));
                 EXPECT_EQ(int(g[1].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_P_FRAME);
                 // A picture released by the flush is still numbered and typed like any other.
                 EXPECT_EQ(int(g[1].f.frameSeq), 2);
             }},
        Edge{"DongYangSlicePastThePieceIsReadOnTheNextCall", QN_STREAM_TYPE_DONGYANG,
             [] { return Cat({DongYang(U(0)), DongYang(U(1)), DongYang(U(2))}); }, false, DongYang(U(0)).size() + 50,
             [](const std::vector<crfix::Got>& g) {
                 // The cut falls 50 bytes into the records of unit 1, which must be held and
                 // joined with the next piece. Unit 2 stays back because nothing follows it.
                 ASSERT_EQ(g.size(), 2u);
                 EXPECT_EQ(g[0].payload, U(0));
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"DongYangStartCodeBeforeThreeZerosIsNoSlice", QN_STREAM_TYPE_DONGYANG,
             [] {
                 // The record claims 0x30 = 48 bytes and has a start code with a slice type, but
                 // only 9 bytes follow its head. Taking it as a slice would swallow 39 bytes of
                 // the next record. Three zero bytes cannot occur inside a NAL unit, and this
                 // gives it away.
                 const Bytes fake = {0x30, 0x00, 0x5A, 0x5A, 0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x5A, 0x5A};
                 return Cat({DongYang(U(0)), fake, DongYang(U(1)), DongYang(U(2))});
             },
             true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 EXPECT_EQ(g[0].payload, U(0));
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"HengYiWithoutFileHeadIsReadAtOnceWithAudioOf0Hz", QN_STREAM_TYPE_HENGYI,
             [] { return Cat({HengYi(U(0), 1), HengYi(Garbage(320), 8), HengYi(U(1), 2)}); }, false, 0,
             [](const std::vector<crfix::Got>& g) {
                 // The length in each head is enough to end a frame, so all three come out without
                 // a flush, the last one included.
                 ASSERT_EQ(g.size(), 3u);
                 EXPECT_EQ(int(g[1].f.frameType), QN_FRAME_TYPE_AUDIO);
                 // The sample rate comes only from the file head, so without one it stays 0 while
                 // channels and bits per sample are still filled in.
                 EXPECT_EQ(int(g[1].f.samplesPerSec), 0);
                 EXPECT_EQ(int(g[1].f.frameEncodeType), 0);
                 EXPECT_EQ(int(g[1].f.channels), 1);
                 EXPECT_EQ(int(g[1].f.bitsPerSample), 16);
                 EXPECT_EQ(g[1].payload, Garbage(320));
                 EXPECT_EQ(int(g[2].f.frameRate), 25);
             }},
        Edge{"HengYiFileHeadRate12IsEveryFramesRate", QN_STREAM_TYPE_HENGYI,
             [] { return Cat({HengYiHead(12, 16000), HengYi(U(0), 1), HengYi(Garbage(320), 8), HengYi(U(1), 2)}); },
             true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 EXPECT_EQ(int(g[0].f.frameRate), 12);
                 EXPECT_EQ(int(g[1].f.samplesPerSec), 16000);
                 EXPECT_EQ(int(g[2].f.frameRate), 12);
                 EXPECT_EQ(int(g[2].f.frameSeq), 2);
                 // Audio and video are counted apart: the audio frame between the two video frames
                 // is number 1, and the second video frame is number 2.
                 EXPECT_EQ(int(g[1].f.frameSeq), 1);
             }},
        Edge{"HengYiFileHeadSplitIsReadOnTheSecondCall", QN_STREAM_TYPE_HENGYI,
             [] { return Cat({HengYiHead(12, 8000), HengYi(U(0), 1), HengYi(U(1), 2)}); }, true, 10,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 2u);
                 // The cut at byte 10 falls just before the rate field, so a rate of 12 shows that
                 // the partial head was kept and read again as a whole.
                 EXPECT_EQ(int(g[0].f.frameRate), 12);
                 EXPECT_EQ(g[1].payload, U(1));
             }},
        Edge{"HengYiTypeThreeIsALengthErrorToTheNextId", QN_STREAM_TYPE_HENGYI,
             [] { return Cat({HengYi(U(0), 3), HengYi(U(1), 1), HengYi(U(2), 2)}); }, true, 0,
             [](const std::vector<crfix::Got>& g) {
                 ASSERT_EQ(g.size(), 3u);
                 ExpectLengthError(g[0], static_cast<int32_t>(22 + U(0).size()));
                 EXPECT_EQ(g[1].payload, U(1));
                 EXPECT_EQ(g[2].payload, U(2));
             }}),
    [](const ::testing::TestParamInfo<Edge>& info) { return std::string(info.param.name); });

// Bytes that hold no slice are not kept from one call to the next.
TEST(DongYang, GarbageIsNotHeld)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_GE(vendorfix::Units(vendorfix::kH264).size(), 3u);
    // Filler stands on both sides, so bytes without a slice must be let go before the first
    // picture as well as after the last.
    const Bytes in = Cat({Garbage(64 * 1024), DongYang(U(0)), DongYang(U(1)), DongYang(U(2)), Garbage(64 * 1024)});
    CParserCreator creator;
    std::unique_ptr<IStreamAnalzyer> reader(creator.CreateStreamAnalyzer(QN_STREAM_TYPE_DONGYANG));
    ASSERT_TRUE(reader);
    crfix::FeedOptions o;
    o.flush = true;
    // Pieces of 1000 bytes make the reader choose many times what to keep; fed whole, the stream
    // would not show filler piling up between calls.
    const crfix::FeedResult r = crfix::Feed(*reader, in, testutil::PiecesFixed(in.size(), 1000), o);
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[2].payload, U(2));
    // The limit allows about one unit plus a few record heads. Filler kept between calls would add
    // up to 65536 bytes to the peak.
    EXPECT_LT(r.maxHeld, U(0).size() + 64);
}

}  // namespace
