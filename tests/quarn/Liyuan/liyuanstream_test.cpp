// The Liyuan reader and the N264 repackings: frames around libx264 units in every
// packing come back as the Annex B units put in, however the input is cut; the older
// repacking ParseN264 cuts its units by their length fields and stays inside its source
// whatever the lengths say.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "Memory/DynamicBuffer.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/Company/Liyuan/LiyuanStream.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

namespace {

using Kavro::Quarn::CDynamicBuffer;
using Kavro::Quarn::CLiyuanStream;
using Kavro::Quarn::IStreamAnalzyer;
using vendorfix::Bytes;
using vendorfix::Head;

IStreamAnalzyer* MakeLiyuan()
{
    Kavro::Quarn::CParserCreator creator;
    return creator.CreateStreamAnalyzer(QN_STREAM_TYPE_LIYUAN);
}

using crfix::Cat;

// ParseN264 over an exact-size copy, so that a read past the source is caught.
Bytes Old(const Bytes& in)
{
    CDynamicBuffer out;
    const std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() + 1]);
    std::copy(in.begin(), in.end(), src.get());
    EXPECT_EQ(CLiyuanStream::ParseN264(src.get(), static_cast<int>(in.size()), &out), 0);
    return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetDataLen());
}

bool New(const Bytes& in, Bytes& got)
{
    CDynamicBuffer out;
    const std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() + 1]);
    std::copy(in.begin(), in.end(), src.get());
    const bool ok = CLiyuanStream::ParseN264_New(src.get(), static_cast<int>(in.size()), &out);
    got.assign(out.GetBuffer(), out.GetBuffer() + out.GetDataLen());
    return ok;
}

const Bytes kSc = {0, 0, 0, 1};
const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x2C, 0x04, 0x9A, 0x10, 0x00, 0x01};  // 16 with its code
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
Bytes Slice(uint8_t type, uint8_t second, size_t n)
{
    Bytes s = {type, second};
    for (size_t i = 2; i < n; ++i) s.push_back(static_cast<uint8_t>(0x11 + i));
    return s;
}

// A unit as the older packing stores it: a 16-bit length that counts the start code,
// two filler bytes, the unit.
Bytes OldUnit(const Bytes& body, uint64_t length)
{
    return Cat({Head(4).Le(0, length, 2).Le(2, 0x5A5A, 2).b, kSc, body});
}

struct OldCase {
    const char* name;
    Bytes in;
    Bytes want;
};

std::ostream& operator<<(std::ostream& os, const OldCase& c) { return os << c.name; }

class OldPacking : public ::testing::TestWithParam<OldCase> {};

TEST_P(OldPacking, GivesTheUnitsItsLengthsCut)
{
    EXPECT_EQ(Old(GetParam().in), GetParam().want);
}

const Bytes kIdr = Slice(0x65, 0x88, 40);
const Bytes kSecond = Slice(0x41, 0x40, 20);  // a later slice: behind a 3-byte code

INSTANTIATE_TEST_SUITE_P(
    ParseN264, OldPacking,
    ::testing::Values(
        OldCase{"SpsPpsSlice", Cat({OldUnit(kSps, 16), OldUnit(kPps, 8), OldUnit(kIdr, 44)}),
                Cat({kSc, kSps, kSc, kPps, kSc, kIdr})},
        // A length of 4 counts only the start code.
        OldCase{"PpsLengthFourIsItsStartCode", Cat({OldUnit(kSps, 16), OldUnit(kPps, 4), OldUnit(kIdr, 44)}),
                Cat({kSc, kSps, kSc, kSc, kIdr})},
        // A slice behind 00 00 01: its length begins 3 bytes before the 00 in front.
        OldCase{"SliceBehindAThreeByteCode",
                Cat({OldUnit(kIdr, 44), Head(3).Le(0, 3 + kSecond.size(), 2).Le(2, 0x5A, 1).b, {0, 0, 0, 1}, kSecond}),
                Cat({kSc, kIdr, kSc, kSecond})},
        OldCase{"SeiIsPassedOver", Cat({OldUnit({0x06, 0x05, 0x01, 0x80}, 8), OldUnit(kIdr, 44)}), Cat({kSc, kIdr})},
        // Hostile lengths: 0 passes the start code by a byte, past the end is cut there.
        OldCase{"ZeroLength", Cat({OldUnit(kPps, 0), OldUnit(kIdr, 44)}), Cat({kSc, kIdr})},
        OldCase{"PastTheEnd", Cat({OldUnit(kPps, 8), OldUnit(kIdr, 0xFFFF)}), Cat({kSc, kPps, kSc, kIdr})},
        OldCase{"SpsCutAtTheEnd", Cat({Head(4).b, kSc, {0x67, 0x42, 0x00}}), Cat({kSc, {0x67, 0x42, 0x00}})},
        // Start codes in the first four bytes: their length would lie before the source.
        OldCase{"StartCodeAt0", Cat({kSc, kPps, OldUnit(kIdr, 44)}), Cat({kSc, kIdr})},
        OldCase{"StartCodeAt1", Cat({{0x22}, kSc, kPps, OldUnit(kIdr, 44)}), Cat({kSc, kIdr})},
        OldCase{"StartCodeAt2", Cat({{0x22, 0x22}, kSc, kIdr}), Bytes{}},
        // A later slice at 3 reads its length at 0, inside the source.
        OldCase{"StartCodeAt3", Cat({{0x22, 0x22, 0x22}, kSc, {0x41, 0x40, 1, 2, 3, 4}}),
                Cat({kSc, {0x41, 0x40, 1, 2, 3, 4}})},
        OldCase{"Short", Bytes{0, 0, 0, 1, 0x68}, Bytes{}}),
    [](const ::testing::TestParamInfo<OldCase>& i) { return std::string(i.param.name); });

TEST(OldPacking, NullArgumentsAnswerMinusOne)
{
    CDynamicBuffer out;
    const uint8_t b[8] = {};
    EXPECT_EQ(CLiyuanStream::ParseN264(nullptr, 8, &out), -1);
    EXPECT_EQ(CLiyuanStream::ParseN264(b, 8, nullptr), -1);
}

// Every length field of an old packing set to the hostile values and every byte
// flipped in turn: the output never holds more than the source.
TEST(OldPacking, HostileLengthsStayInsideTheSource)
{
    const Bytes good = Cat({OldUnit(kSps, 16), OldUnit(kPps, 8), OldUnit(kIdr, 44)});
    for (size_t at : {size_t(0), size_t(20), size_t(32)}) {
        for (uint64_t v : {0ull, 1ull, 3ull, 4ull, 0x7FFFull, 0xFFFFull}) {
            Bytes m = good;
            crfix::PutLE(m, at, v, 2);
            EXPECT_LE(Old(m).size(), m.size()) << at << " " << v;
        }
    }
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes m = good;
        m[i] ^= 0xFF;
        EXPECT_LE(Old(m).size(), m.size()) << i;
        for (size_t cut = 0; cut <= m.size(); cut += 7) EXPECT_LE(Old(Bytes(m.begin(), m.begin() + cut)).size(), cut);
    }
}

// The reader's packings around libx264 units: the Annex B units (less SEI where the
// packing passes over it).
TEST(NewPacking, EveryFormGivesTheAnnexBUnits)
{
    SKIP_WITHOUT("ffmpeg");
    const std::vector<vendorfix::Unit>& units = vendorfix::Units(vendorfix::kH264);
    ASSERT_GE(units.size(), 12u);
    for (size_t k : {size_t(0), size_t(1), size_t(10)}) {
        const std::vector<Bytes> bodies = vendorfix::NalBodies(units[k].data);
        struct Form {
            const char* name;
            Bytes in;
            Bytes want;
        };
        for (const Form& f : {Form{"16-bit lengths", vendorfix::N264LengthPrefixed(bodies, false),
                                   vendorfix::AnnexB4(bodies, true)},
                              Form{"32-bit lengths", vendorfix::N264LengthPrefixed(bodies, true),
                                   vendorfix::AnnexB4(bodies, true)},
                              Form{"counted, padded", vendorfix::N264Counted(bodies), vendorfix::AnnexB4(bodies)}}) {
            Bytes got;
            EXPECT_TRUE(New(f.in, got)) << f.name << " unit " << k;
            EXPECT_TRUE(got == f.want) << f.name << " unit " << k << ": " << got.size() << " of " << f.want.size();
        }
    }
}

TEST(NewPacking, RefusalsAndHostileLengths)
{
    Bytes got;
    // A payload of one short unit (a skipped picture) is unpacked too.
    const Bytes skipped = {0x41, 0x9E, 0x61, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_TRUE(New(vendorfix::N264LengthPrefixed({skipped}, false), got));
    EXPECT_EQ(got, Cat({kSc, skipped}));
    // No marker, or a counted unit of length 0: no packing.
    EXPECT_FALSE(New(Bytes(64, 0x33), got));
    EXPECT_FALSE(New(Cat({Head(8).Id(0, 0xFFFFFFFFu).Le(4, 2, 4).b, Head(4).Le(0, 4, 4).b, kPps,
                          Head(4).b, Bytes(16, 0x44)}),
                     got));
    // A counted unit longer than the rest is cut at the end; a huge count ends with the bytes.
    EXPECT_TRUE(New(Cat({Head(8).Id(0, 0xFFFFFFFFu).Le(4, 0xFFFFFFFFu, 4).b, Head(4).Le(0, 0xFFFFFFF0u, 4).b,
                         Bytes(20, 0x44)}),
                    got));
    EXPECT_EQ(got, Cat({kSc, Bytes(20, 0x44)}));
    // A marker in the first bytes: the unpacking starts at the payload, not before it.
    const Bytes early = Cat({Head(2).Le(0, 8, 2).b, kSc, kPps, Head(4).Le(0, 44, 2).b, kSc, kIdr, Bytes(8, 0x77)});
    EXPECT_TRUE(New(early, got));
    EXPECT_EQ(got, Cat({kSc, kIdr}));
    // Length fields of 0 and past the end in the length-prefixed form.
    const Bytes zero = Cat({{'N', '2', '6', '4'}, OldUnit(kPps, 0), OldUnit(kIdr, 44), Bytes(8, 0x77)});
    EXPECT_TRUE(New(zero, got));
    EXPECT_EQ(got, Cat({kSc, kIdr}));
    const Bytes past = Cat({{'N', '2', '6', '4'}, OldUnit(kPps, 8), OldUnit(kIdr, 0xFFFF), Bytes(8, 0x77)});
    EXPECT_TRUE(New(past, got));
    EXPECT_EQ(got, Cat({kSc, kPps, kSc, kIdr, Bytes(8, 0x77)}));
}

// The reader over every packing and the older frame numbering, whole, byte by byte and
// in random pieces.
struct FormCase {
    const char* name;
    vendorfix::Codec codec;
    vendorfix::LiyuanForm form;
    bool oldCounter;
};

std::ostream& operator<<(std::ostream& os, const FormCase& c) { return os << c.name; }

class LiyuanForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(LiyuanForms, FramesEqualTheUnitsPutIn)
{
    SKIP_WITHOUT("ffmpeg");
    vendorfix::Options o;
    o.codec = GetParam().codec;
    o.liyuan = GetParam().form;
    o.oldCounter = GetParam().oldCounter;
    o.audio = false;
    const vendorfix::Fixture fx = vendorfix::Build(vendorfix::kLiyuan, o);
    ASSERT_FALSE(fx.bytes.empty());
    crfix::FeedOptions flushed;
    flushed.flush = true;
    const std::vector<crfix::Got> got = crfix::FeedAllWays(&MakeLiyuan, fx.bytes, true, flushed);
    vendorfix::ExpectFrames(got, fx.put, GetParam().name);
    for (const crfix::Got& g : got) {
        EXPECT_EQ(int(g.f.streamType), QN_STREAM_TYPE_LIYUAN);
        EXPECT_FALSE(g.hasExt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packings, LiyuanForms,
    ::testing::Values(FormCase{"N264Short", vendorfix::kH264, vendorfix::kN264Short, false},
                      FormCase{"N264Wide", vendorfix::kH264, vendorfix::kN264Wide, false},
                      FormCase{"N264Counted", vendorfix::kH264, vendorfix::kN264Counted, false},
                      FormCase{"N264OldCounter", vendorfix::kH264, vendorfix::kN264Short, true},
                      FormCase{"Pieces", vendorfix::kH264, vendorfix::kPieces, false},
                      FormCase{"Mpeg4", vendorfix::kMpeg4, vendorfix::kN264Short, false}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.name); });

std::vector<crfix::Got> FeedWhole(const Bytes& in, std::vector<size_t> pieces = {})
{
    std::unique_ptr<IStreamAnalzyer> r(MakeLiyuan());
    if (pieces.empty()) pieces = testutil::PiecesWhole(in.size());
    return crfix::Feed(*r, in, pieces).got;
}

TEST(LiyuanEdges, Cases)
{
    SKIP_WITHOUT("ffmpeg");
    const std::vector<vendorfix::Unit>& units = vendorfix::Units(vendorfix::kH264);
    ASSERT_GE(units.size(), 12u);
    const std::vector<Bytes> b0 = vendorfix::NalBodies(units[0].data), b1 = vendorfix::NalBodies(units[1].data);
    const Bytes f0 = vendorfix::LiyuanFrame(0x40, 25, 100, vendorfix::N264LengthPrefixed(b0, false));
    const Bytes f1 = vendorfix::LiyuanFrame(0x40, 25, 101, vendorfix::N264LengthPrefixed(b1, false));

    // A payload holding "nwjk" is not cut there: the tail is where the head says.
    {
        Bytes payload = vendorfix::N264LengthPrefixed(b1, false);
        payload.insert(payload.end(), {'n', 'w', 'j', 'k', 0x11, 0x22});
        const std::vector<crfix::Got> g = FeedWhole(Cat({f0, vendorfix::LiyuanFrame(0x40, 25, 101, payload)}));
        ASSERT_EQ(g.size(), 2u);
        EXPECT_EQ(g[1].payload, vendorfix::AnnexB4(b1, true));
    }
    // The tail before the head's length: a length error, not handed on; the next frame is.
    {
        Bytes bad = f1;
        crfix::PutLE(bad, 4, bad.size(), 4);
        const std::vector<crfix::Got> g = FeedWhole(Cat({bad, f0}));
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].payload, vendorfix::AnnexB4(b0, true));
    }
    // Pieces: nothing until the piece with the slice, then one frame of all pieces.
    {
        Bytes in;
        const std::vector<Bytes> nals = vendorfix::SplitNals(units[0].data);
        for (const Bytes& n : nals) vendorfix::Append(in, vendorfix::LiyuanFrame(0x62, 25, 7, n));
        const size_t beforeSlice = in.size() - (nals.back().size() + 20);
        EXPECT_TRUE(FeedWhole(Bytes(in.begin(), in.begin() + static_cast<long>(beforeSlice))).empty());
        const std::vector<crfix::Got> g = FeedWhole(in);
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].payload, units[0].data);
        EXPECT_EQ(int(g[0].f.frameSeq), 7);
        EXPECT_EQ(int(g[0].f.frameRate), 25);
    }
    // The older numbering: rate 25 from the number field, counters 254, 255, 0, 1.
    {
        Bytes in;
        for (int c : {254, 255, 0, 1}) {
            vendorfix::Append(in, vendorfix::LiyuanFrame(0x40, static_cast<uint8_t>(c), 25,
                                                         vendorfix::N264LengthPrefixed(c == 254 ? b0 : b1, false)));
        }
        const std::vector<crfix::Got> g = FeedWhole(in);
        ASSERT_EQ(g.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(int(g[k].f.frameSeq), 254 + k);
            EXPECT_EQ(int(g[k].f.frameRate), 25);
        }
    }
    // Other video: codec 0, the payload in place; unknown kinds give nothing.
    {
        const Bytes other = vendorfix::LiyuanFrame(0x51, 12, 300, Bytes(50, 0x42));
        const std::vector<crfix::Got> g = FeedWhole(Cat({other, vendorfix::LiyuanFrame(0x33, 12, 301, Bytes(9, 1))}));
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(int(g[0].f.frameEncodeType), 0);
        EXPECT_EQ(int(g[0].f.frameRate), 12);
        EXPECT_EQ(int(g[0].f.frameSeq), 300);
        EXPECT_EQ(g[0].payload, Bytes(50, 0x42));
    }
    // A null view or callback answers 16.
    std::unique_ptr<IStreamAnalzyer> r(MakeLiyuan());
    Kavro::Quarn::CLogicData logic;
    EXPECT_EQ(r->ParseData(nullptr, nullptr), QN_ERROR_EMPTY_PTR);
    EXPECT_EQ(r->ParseData(&logic, nullptr), QN_ERROR_EMPTY_PTR);
}

// Damage and hostile length fields: the reader holds no more than its reset size and a
// piece, and every frame it gives lies in the input.
TEST(LiyuanEdges, MutatedAndHostileInputStayBounded)
{
    SKIP_WITHOUT("ffmpeg");
    for (vendorfix::LiyuanForm form : {vendorfix::kN264Short, vendorfix::kN264Counted, vendorfix::kPieces}) {
        vendorfix::Options o;
        o.liyuan = form;
        o.frames = 8;
        const vendorfix::Fixture fx = vendorfix::Build(vendorfix::kLiyuan, o);
        ASSERT_FALSE(fx.bytes.empty());
        crfix::MutationRun(&MakeLiyuan, fx.bytes, 600, 5 + form, CLiyuanStream::kResetSize + 4096, true);
        crfix::HostileLengthRun(&MakeLiyuan, fx.bytes, fx.videoStarts[3], 16, {4, 4},
                                CLiyuanStream::kResetSize + (size_t(1) << 20));
    }
}

}  // namespace
