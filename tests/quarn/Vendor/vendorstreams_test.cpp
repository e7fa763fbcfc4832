// The other firms' scan readers over streams built around real encoder output: the
// frames put in come back whole, byte by byte and in random pieces; damage costs at most
// one length-error record; hostile lengths neither hold the stream nor loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

namespace {

using Kavro::Quarn::CParserCreator;
using Kavro::Quarn::IStreamAnalzyer;
using vendorfix::Bytes;
using vendorfix::Codec;
using vendorfix::Format;

// Gives a factory instead of a reader because the feeding helpers need a fresh reader for each way
// of cutting the input. The type is captured by value, so the factory stays valid after this call;
// the reader it makes is used after its creator is gone, and the tests here that call the factory
// themselves hold the result in a unique_ptr.
std::function<IStreamAnalzyer*()> Maker(Format f)
{
    const int type = vendorfix::Info(f).type;
    return [type]() {
        CParserCreator creator;
        return creator.CreateStreamAnalyzer(static_cast<unsigned>(type));
    };
}

// Sets the flush option, so that a last frame whose end is marked only by the end of the input can
// be counted too.
crfix::FeedOptions Flushed(void* user = nullptr)
{
    crfix::FeedOptions o;
    o.flush = true;
    o.user = user;
    return o;
}

// Keeps the records that carry a usable frame, in delivery order. Error records and frames of
// unknown type are dropped, so the result can be matched one to one with the units put in.
std::vector<crfix::Got> Good(const std::vector<crfix::Got>& got)
{
    std::vector<crfix::Got> out;
    for (const crfix::Got& g : got) {
        if (g.f.errorFlags == 0 && g.f.frameType != QN_FRAME_TYPE_UNKNOWN) out.push_back(g);
    }
    return out;
}

int LengthErrors(const std::vector<crfix::Got>& got)
{
    int n = 0;
    // The comparison adds 0 or 1. It is an equality, not a bit test, so a record that has the
    // length flag together with another flag is not counted.
    for (const crfix::Got& g : got) n += g.f.errorFlags == QN_ERROR_FLAGS_LENGTH;
    return n;
}

// Format and codec are paired explicitly because the formats do not all run with the same codecs.
struct FamilyCase {
    Format format;
    Codec codec;
};

std::string CaseName(const ::testing::TestParamInfo<FamilyCase>& info)
{
    // Indexed by the codec's enum value, so the order must follow the enum, and a codec added
    // there needs its name here or the lookup runs past the table.
    static const char* const kCodec[] = {"H264", "H265", "Mpeg4", "Mjpeg", "H264B", "H264Slices"};
    return std::string(vendorfix::Info(info.param.format).name) + kCodec[info.param.codec];
}

class VendorFamily : public ::testing::TestWithParam<FamilyCase> {
protected:
    // The codec always comes from the test parameter and overwrites the one in the options; the
    // other options are the caller's. ADD_FAILURE is used because ASSERT macros cannot return from
    // a function with a result. It does not stop the test, so callers still have to assert that
    // the bytes are not empty.
    vendorfix::Fixture Make(vendorfix::Options o = vendorfix::Options())
    {
        o.codec = GetParam().codec;
        vendorfix::Fixture fx = vendorfix::Build(GetParam().format, o);
        if (fx.bytes.empty()) ADD_FAILURE() << "no fixture: ffmpeg or ffprobe failed";
        return fx;
    }
};

TEST_P(VendorFamily, FramesEqualTheUnitsPutInHoweverTheInputIsCut)
{
    SKIP_WITHOUT("ffmpeg");
    const vendorfix::Fixture fx = Make();
    ASSERT_FALSE(fx.bytes.empty());
    int user = 0;
    const std::vector<crfix::Got> got = crfix::FeedAllWays(Maker(GetParam().format), fx.bytes, true, Flushed(&user));
    vendorfix::ExpectFrames(got, fx.put, "whole");
    EXPECT_EQ(LengthErrors(got), 0);
    const Format f = GetParam().format;
    // Formats whose frames are expected without an extension. The check below is an equality and
    // so works both ways: a kDvr frame that has one fails, and so does a kSanli frame that lacks
    // one.
    const bool noExtension = f == vendorfix::kDvr || f == vendorfix::kH3c || f == vendorfix::kCrearo ||
                             f == vendorfix::kDali || f == vendorfix::kDongYang || f == vendorfix::kKaer ||
                             f == vendorfix::kLiyuan || f == vendorfix::kStarEx;
    for (const crfix::Got& g : got) {
        EXPECT_EQ(g.hasExt, !noExtension);
        EXPECT_EQ(g.f.streamType, vendorfix::Info(GetParam().format).type);
    }
}

TEST_P(VendorFamily, ForcedAndDetectedHandlesGiveTheUnitsPutIn)
{
    SKIP_WITHOUT("ffmpeg");
    const vendorfix::Fixture fx = Make();
    ASSERT_FALSE(fx.bytes.empty());
    const int type = vendorfix::Info(GetParam().format).type;
    // First the type is named, then 0 leaves the choice to detection. Both passes must report the
    // same type and the same units; formats not marked as detected run only the first.
    for (int asked : {type, 0}) {
        if (asked == 0 && !vendorfix::Info(GetParam().format).detected) continue;
        int got = -1;
        const std::vector<crfix::Got> frames = crfix::ThroughHandle(fx.bytes, asked, &got, 2000);
        EXPECT_EQ(got, type) << "asked " << asked;
        vendorfix::ExpectFrames(frames, fx.put, asked == 0 ? "detected" : "forced");
    }
}

// 4 KiB of 0xA5 before the stream, and a run of 0xA5 between two frames or inside one:
// at most one length-error record, and every frame after the damage as put in.
TEST_P(VendorFamily, DamageCostsAtMostOneRecordAndTheFramesAfterItStay)
{
    SKIP_WITHOUT("ffmpeg");
    vendorfix::Options o;
    o.frames = 8;
    const vendorfix::Fixture fx = Make(o);
    ASSERT_FALSE(fx.bytes.empty());
    // Damage in the middle of eight frames leaves frames before it, which the reader has already
    // passed, and frames after it, which it must find again.
    const size_t k = 4;
    const size_t between = fx.videoStarts[k];
    // 40 bytes past the head, so the head stays intact and its frame body is what gets torn apart.
    const size_t inside = fx.videoStarts[k] + vendorfix::Info(GetParam().format).headSize + 40;
    struct Damage {
        const char* name;
        size_t at;
        size_t run;
        bool strictlyAfter;  // frames starting at the damage itself are hit too
    };
    for (const Damage& d : {Damage{"prefix", 0, 4096, false}, Damage{"between", between, 300, false},
                            Damage{"inside", inside, 300, true}}) {
        // Only the copy is damaged. Offsets in the fixture still refer to the intact stream and
        // are compared with the damage position there: a frame at 5000 really starts at 5300 once
        // 300 bytes are inserted at 5000, yet it still counts as at or after the damage and must
        // come back.
        Bytes m = fx.bytes;
        m.insert(m.begin() + static_cast<long>(d.at), d.run, 0xA5);
        std::vector<vendorfix::Put> after;
        for (const vendorfix::Put& p : fx.put) {
            // For the prefix the position is 0, so every frame put in has to survive.
            if (d.strictlyAfter ? p.at > d.at : p.at >= d.at) after.push_back(p);
        }
        for (const auto& pieces : {testutil::PiecesWhole(m.size()), testutil::PiecesRandom(m.size(), 9, 700)}) {
            std::unique_ptr<IStreamAnalzyer> reader(Maker(GetParam().format)());
            const crfix::FeedResult r = crfix::Feed(*reader, m, pieces, Flushed());
            // An upper bound, not an exact count: a reader may also step over the damage without
            // reporting it.
            EXPECT_LE(LengthErrors(r.got), 1) << d.name;
            std::vector<crfix::Got> good = Good(r.got);
            ASSERT_GE(good.size(), after.size()) << d.name;
            // Frames from before the damage may be delivered as well, so only the tail is
            // compared. With eight good frames and four expected, the first four are erased. The
            // assertion above keeps the subtraction from going below the beginning.
            good.erase(good.begin(), good.end() - static_cast<long>(after.size()));
            vendorfix::ExpectFrames(good, after, d.name, false);
        }
    }
}

// Length fields of one head set to 0, 1, head - 1, 0x7FFFFFFF, 0xFFFFFFFF and past the
// data: the run ends, holds no more than the cap and one piece, and a head claiming
// 3 GiB costs only its own frame.
TEST_P(VendorFamily, HostileLengthsNeitherHoldNorLoop)
{
    SKIP_WITHOUT("ffmpeg");
    const vendorfix::FormatInfo& info = vendorfix::Info(GetParam().format);
    // A format without a length field has nothing to falsify here.
    if (info.lengthBytes == 0) GTEST_SKIP() << "frames end at the next id";
    vendorfix::Options o;
    o.frames = 8;
    const vendorfix::Fixture fx = Make(o);
    ASSERT_FALSE(fx.bytes.empty());
    const size_t k = 3;
    const size_t head = fx.videoStarts[k];
    // The reader may hold up to its default frame limit, and the bound passed below adds 1 MiB to
    // that.
    const size_t cap = Kavro::Quarn::CStreamParseBase::kDefaultMaxFrameLen;
    crfix::HostileLengthRun(Maker(GetParam().format), fx.bytes, head, info.headSize,
                            {info.lengthOffset, info.lengthBytes, info.bigEndian}, cap + (size_t(1) << 20));
    // 0xC0000000 fills all four bytes of a field; a two-byte field ends at 65535.
    if (info.lengthBytes < 4) return;  // no room for 3 GiB
    Bytes m = fx.bytes;
    // Read as a signed 32-bit number this value is -1073741824, so the one head tests a reader
    // against both a huge length and a negative one.
    crfix::Put(m, head + info.lengthOffset, 0xC0000000u, 4, info.bigEndian);
    std::vector<vendorfix::Put> after;
    for (const vendorfix::Put& p : fx.put) {
        // Strictly greater: the frame whose head was overwritten is given up, and each one that
        // starts later must still arrive.
        if (p.at > head) after.push_back(p);
    }
    for (const auto& pieces : {testutil::PiecesWhole(m.size()), testutil::PiecesRandom(m.size(), 4, 900)}) {
        std::unique_ptr<IStreamAnalzyer> reader(Maker(GetParam().format)());
        const crfix::FeedResult r = crfix::Feed(*reader, m, pieces, Flushed());
        // This bound comes from the fixture's largest unit, not from the reader's frame limit. If
        // that unit has 3000 bytes, at most 7000 may be held, so waiting for the claimed 3 GiB to
        // arrive is not acceptable.
        EXPECT_LT(r.maxHeld, fx.largest * 2 + 1000);
        std::vector<crfix::Got> good = Good(r.got);
        ASSERT_GE(good.size(), after.size());
        good.erase(good.begin(), good.end() - static_cast<long>(after.size()));
        vendorfix::ExpectFrames(good, after, "after a 3 GiB head", false);
    }
}

TEST_P(VendorFamily, MutatedStreamsEndWithinBounds)
{
    SKIP_WITHOUT("ffmpeg");
    // One codec per format is enough for this long run, except for kLanXing, which runs with each
    // of its codecs. The kH264B and kH264Slices cases are skipped as well, since the comparison is
    // with kH264 alone.
    if (GetParam().codec != vendorfix::kH264 && GetParam().format != vendorfix::kLanXing) GTEST_SKIP() << "H.264 run";
    vendorfix::Options o;
    o.frames = 6;
    const vendorfix::Fixture fx = Make(o);
    ASSERT_FALSE(fx.bytes.empty());
    const size_t cap = Kavro::Quarn::CStreamParseBase::kDefaultMaxFrameLen;
    // The limit on held bytes is the reader's frame limit plus 2048.
    crfix::MutationRun(Maker(GetParam().format), fx.bytes, 2000, 11, cap + 2048, true);
}

// The readers that join or repack units, over libx264's default output: B frames keep
// their picture type, and every unit comes back as put in.
TEST(VendorBFrames, RepackedUnitsKeepTheirPictureTypes)
{
    SKIP_WITHOUT("ffmpeg");
    const std::vector<vendorfix::Unit>& units = vendorfix::UnitsWithBFrames();
    ASSERT_FALSE(units.empty());
    // Checks the input itself: without a unit of subtype 2 the comparisons below could pass and
    // say nothing about B frames.
    ASSERT_TRUE(std::any_of(units.begin(), units.end(), [](const vendorfix::Unit& u) { return u.subType == 2; }));
    for (Format f : {vendorfix::kKaer, vendorfix::kLiyuan, vendorfix::kStarEx}) {
        for (vendorfix::LiyuanForm form : {vendorfix::kN264Short, vendorfix::kN264Counted, vendorfix::kPieces}) {
            // The form is varied for kLiyuan only. The other two run once, with the first form,
            // which makes five fixtures: one, three and one.
            if (f != vendorfix::kLiyuan && form != vendorfix::kN264Short) continue;
            vendorfix::Options o;
            // The options hold a pointer, not a copy, so the units must stay alive until Build has
            // returned.
            o.units = &units;
            o.liyuan = form;
            const vendorfix::Fixture fx = vendorfix::Build(f, o);
            ASSERT_FALSE(fx.bytes.empty());
            const std::string what = std::string(vendorfix::Info(f).name) + " form " + std::to_string(form);
            vendorfix::ExpectFrames(crfix::FeedAllWays(Maker(f), fx.bytes, false, Flushed()), fx.put, what);
        }
    }
}

// A pair may appear only once, because the generated test names must differ. A format added to the
// fixtures is not covered by these tests until it is listed here with each codec it should run
// with.
INSTANTIATE_TEST_SUITE_P(
    Readers, VendorFamily,
    ::testing::Values(FamilyCase{vendorfix::kSanli, vendorfix::kH264}, FamilyCase{vendorfix::kSanli, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kDvr, vendorfix::kH264}, FamilyCase{vendorfix::kDvr, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kHuangHe, vendorfix::kH264},
                      FamilyCase{vendorfix::kHuangHe, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kLangChi, vendorfix::kH264},
                      FamilyCase{vendorfix::kLangChi, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kLanXing, vendorfix::kH264},
                      FamilyCase{vendorfix::kLanXing, vendorfix::kH265},
                      FamilyCase{vendorfix::kLanXing, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kLanXing, vendorfix::kMjpeg},
                      FamilyCase{vendorfix::kLvff, vendorfix::kH264}, FamilyCase{vendorfix::kLvff, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kMdvrx, vendorfix::kH264},
                      FamilyCase{vendorfix::kMdvrx, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kPu8000, vendorfix::kH264},
                      FamilyCase{vendorfix::kPu8000, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kH3c, vendorfix::kH264}, FamilyCase{vendorfix::kTdwy, vendorfix::kH264},
                      FamilyCase{vendorfix::kTdwy, vendorfix::kH265}, FamilyCase{vendorfix::kTdwy, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kZwsj, vendorfix::kH264}, FamilyCase{vendorfix::kZwsj, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kXgzt, vendorfix::kH264},
                      FamilyCase{vendorfix::kCrearo, vendorfix::kH264},
                      FamilyCase{vendorfix::kCrearo, vendorfix::kH264B},
                      FamilyCase{vendorfix::kDali, vendorfix::kH264},
                      FamilyCase{vendorfix::kDali, vendorfix::kH264B},
                      FamilyCase{vendorfix::kDali, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kDongYang, vendorfix::kH264},
                      FamilyCase{vendorfix::kDongYang, vendorfix::kH264B},
                      FamilyCase{vendorfix::kDongYang, vendorfix::kH264Slices},
                      FamilyCase{vendorfix::kHengYi, vendorfix::kH264},
                      FamilyCase{vendorfix::kHengYi, vendorfix::kH264B},
                      FamilyCase{vendorfix::kHengYi, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kKaer, vendorfix::kH264},
                      FamilyCase{vendorfix::kLiyuan, vendorfix::kH264},
                      FamilyCase{vendorfix::kLiyuan, vendorfix::kMpeg4},
                      FamilyCase{vendorfix::kStarEx, vendorfix::kH264}),
    CaseName);

}  // namespace
