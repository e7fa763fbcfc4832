// Codec-configuration tools: parameter-set extraction and length-prefix conversion on
// hand-made units, and the SPS / VOL parsers on streams made by ffmpeg, compared with what
// ffmpeg itself writes or was told.

#include <gtest/gtest.h>

#include <cstring>

#include "Mp4TestFixtures.h"
#include "tool/CodecConfig.h"

using namespace mp4fix;
using namespace Kavro::Borlet;

namespace {

// The result is the count the converter returns, which is also how many destination bytes are
// compared with out; cap is the room it is told it has.
struct Conv {
    const char* name;
    Bytes in;
    uint32_t cap;
    int32_t result;
    Bytes out;
};

// Both converters must return the same count for each row, but the bytes are compared only after
// the H.264 call, as the H.265 call then writes into the same buffer.
TEST(CodecConfig, LengthPrefixConversion) {
    // A 4-byte start code with a 2-byte unit, then a 3-byte one with a 3-byte unit. Both kinds
    // become 4-byte big-endian lengths, so the output takes 4 + 2 + 4 + 3 = 13 bytes. With room
    // for 8 only the first unit's 6 bytes go out: a unit is written whole or not at all.
    const Bytes two = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0xCC};
    const Conv rows[] = {
        {"both", two, 64, 13, {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 3, 0x68, 0xBB, 0xCC}},
        {"second does not fit", two, 8, 6, {0, 0, 0, 2, 0x67, 0xAA}},
        {"leading bytes dropped", {0x11, 0x22, 0, 0, 1, 0x65, 0x01}, 64, 6, {0, 0, 0, 2, 0x65, 0x01}},
        {"start code in the last 3 bytes", {0, 0, 1, 0x65, 0x01, 0, 0, 1}, 64, 9, {0, 0, 0, 5, 0x65, 0x01, 0, 0, 1}},
        {"too short", {0, 0, 1}, 64, 0, {}},
        {"no start code", {1, 2, 3, 4, 5}, 64, 0, {}},
    };
    for (const Conv& r : rows) {
        // The buffer is exactly as large as the room passed in, so a write beyond cap leaves the
        // allocation instead of landing in slack.
        Bytes dst(r.cap);
        EXPECT_EQ(r.result, CAvcConvert::H264ToAvc(r.in.data(), static_cast<uint32_t>(r.in.size()), dst.data(), r.cap))
            << r.name;
        // A negative result would make an invalid iterator range, hence the clamp to 0.
        EXPECT_EQ(r.out, Bytes(dst.begin(), dst.begin() + std::max(0, r.result))) << r.name;
        EXPECT_EQ(r.result, CHvcConvert::H265ToHvc(r.in.data(), static_cast<uint32_t>(r.in.size()), dst.data(), r.cap))
            << r.name;
    }
    // With no destination or no room the answer is -1, unlike the 0 for input without a unit; the
    // marker byte shows that nothing is written when the room is 0.
    uint8_t one = 0x5A;
    EXPECT_EQ(-1, CAvcConvert::H264ToAvc(two.data(), 12, nullptr, 10));
    EXPECT_EQ(-1, CAvcConvert::H264ToAvc(two.data(), 12, &one, 0));
    EXPECT_EQ(0x5A, one);
}

TEST(CodecConfig, ParameterSetExtraction) {
    // The returned length counts the unit with its type byte but without the start code: 2 for 67
    // AA and 3 for 68 BB CC.
    const Bytes avc = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0xCC};
    uint8_t out[256];
    EXPECT_EQ(2, CAvcConvert::getSPS(avc.data(), 12, out, 256));
    EXPECT_EQ(0, std::memcmp(out, "\x67\xAA", 2));
    EXPECT_EQ(3, CAvcConvert::getPPS(avc.data(), 12, out, 256));
    EXPECT_EQ(0, std::memcmp(out, "\x68\xBB\xCC", 3));
    EXPECT_EQ(0, CAvcConvert::getSPS(avc.data(), 12, out, 1));  // too large: not taken
    EXPECT_EQ(-1, CAvcConvert::getSPS(avc.data(), 12, nullptr, 256));
    // The first unit of the type decides, even when a later one would fit.
    const Bytes twoSps = {0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x67, 9};
    // The first SPS has 4 bytes and the room is 2, so the result is 0, although the second SPS
    // would fit exactly.
    EXPECT_EQ(0, CAvcConvert::getSPS(twoSps.data(), 12, out, 2));

    // The H.265 getters put a 2-byte big-endian length in front of the unit and count it: the
    // 3-byte SPS 42 01 01 comes back as 5 bytes starting 00 03. A missing type, here the VPS,
    // gives 0.
    const Bytes hevc = {0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 1, 0x44, 0x01};
    EXPECT_EQ(5, CHvcConvert::getSPS(hevc.data(), 11, out, 256));
    EXPECT_EQ(0, std::memcmp(out, "\x00\x03\x42\x01\x01", 5));
    EXPECT_EQ(4, CHvcConvert::getPPS(hevc.data(), 11, out, 256));
    EXPECT_EQ(0, CHvcConvert::getVPS(hevc.data(), 11, out, 256));
    EXPECT_EQ(0, CHvcConvert::getSPS(hevc.data(), 11, out, 4));  // size + 2 exceeds the room
}

// The first access unit of a one-frame stream made by ffmpeg.
Bytes OneFrame(const std::string& args, const std::string& suffix) {
    // An empty result means that ffmpeg failed, so callers assert on it before they parse.
    const std::string path = testutil::TempPath(suffix);
    if (!testutil::Ffmpeg(args + " '" + path + "'")) return {};
    return testutil::ReadFile(path);
}

// sar is the text handed to the setsar filter, while sarW and sarH are what GetSARInfo must
// report; square pixels are expected as 0 and 1, not 1 and 1.
struct SpsCase {
    const char* name;
    const char* codec;  // ffmpeg encoder and muxer arguments
    const char* sar;
    int32_t width, height, sarW, sarH, rate;
};

TEST(CodecConfig, SpsParsersAgainstEncoderSettings) {
    SKIP_WITHOUT("ffmpeg");
    // H.264 codes whole 16-line macroblock rows, so 1080 lines are stored as 1088 and the right
    // height depends on applying the cropping. 5/7 is not among the predefined ratios, which
    // forces the stream to spell out both numbers.
    const SpsCase rows[] = {
        {"h264 extended sar", "-c:v libx264 -preset ultrafast -f h264", "5/7", 1920, 1080, 5, 7, 25},
        {"h264 square", "-c:v libx264 -preset ultrafast -f h264", "1", 1920, 1080, 0, 1, 25},
        {"h265 extended sar", "-c:v libx265 -preset ultrafast -x265-params log-level=error -f hevc", "5/7", 1920, 1080, 5, 7, 25},
    };
    for (const SpsCase& r : rows) {
        const Bytes es = OneFrame(std::string("-f lavfi -i testsrc=size=1920x1080:rate=25:duration=0.04 -vf setsar=") + r.sar +
                                      " -pix_fmt yuv420p -frames:v 1 " + r.codec,
                                  std::string(r.codec).find("hevc") != std::string::npos ? ".h265" : ".h264");
        ASSERT_FALSE(es.empty()) << r.name;
        const bool hevc = std::string(r.codec).find("hevc") != std::string::npos;
        ES_VIDEO_INFO info;
        // Zeroing makes a size or rate that the parser leaves unset show up as 0 instead of a
        // leftover stack value.
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(0, hevc ? CHvcConvert::H265EsParse(es.data(), static_cast<uint32_t>(es.size()), info)
                          : CAvcConvert::H264EsParse(es.data(), static_cast<uint32_t>(es.size()), info))
            << r.name;
        EXPECT_EQ(r.width, info.frameWidth) << r.name;
        EXPECT_EQ(r.height, info.frameHeight) << r.name;
        EXPECT_EQ(r.rate, info.frameRate) << r.name;
        EXPECT_EQ(0, info.picStruct) << r.name;
        // Starts from -1 so that a call that returns 0 without filling the ratio cannot match a
        // row.
        SAR sar = {-1, -1};
        EXPECT_EQ(0, CAvutil::GetSARInfo(hevc ? BL_ENCODE_VIDEO_KV_H265 : BL_ENCODE_VIDEO_KV_H264, es.data(),
                                        static_cast<uint32_t>(es.size()), sar));
        EXPECT_EQ(r.sarW, sar.nSarWidth) << r.name;
        EXPECT_EQ(r.sarH, sar.nSarHeight) << r.name;
    }
}

// The same elementary stream is remuxed with stream copy, so ffmpeg's hvcC and the parser under
// test describe one and the same SPS.
TEST(CodecConfig, HevcProfileFieldsMatchFfmpegsOwnRecord) {
    SKIP_WITHOUT("ffmpeg");
    const std::string es = psfix::MakeEs("h265");
    ASSERT_FALSE(es.empty());
    const std::string mp4 = testutil::TempPath(".mp4");
    // The tag matters: the walker descends into hvc1 only, and ffmpeg's default hev1 would leave
    // hvcC out of reach.
    ASSERT_TRUE(testutil::Ffmpeg("-i '" + es + "' -c copy -tag:v hvc1 '" + mp4 + "'"));
    const Bytes file = testutil::ReadFile(mp4);
    bool ok = false;
    Node moov;
    for (const Box& b : Boxes(file.data(), file.size(), 0, &ok))
        if (b.type == "moov") moov = ParseBox(Bytes(file.begin() + b.pos, file.begin() + b.pos + b.size), &ok);
    const Node* hvcC = moov.Find("trak/mdia/minf/stbl/stsd/hvc1/hvcC");
    ASSERT_NE(nullptr, hvcC);
    const Bytes& ref = hvcC->payload;

    const Bytes raw = testutil::ReadFile(es);
    uint8_t sps[256];
    // The count includes the 2-byte length, so it must exceed 2 to hold any SPS byte, and the
    // parser gets sps + 2 and n - 2.
    const int32_t n = CHvcConvert::getSPS(raw.data(), static_cast<uint32_t>(raw.size()), sps, sizeof sps);
    ASSERT_GT(n, 2);
    Mp4_HVCC h;
    std::memset(&h, 0, sizeof h);
    ASSERT_EQ(0, CH265ESParser::parseSPSForHvcC(sps + 2, n - 2, h));
    // The record is packed: fields are compared by value.
    EXPECT_EQ(ref[1], +h.general_profile_flag);
    EXPECT_EQ(Be32(&ref[2]), +h.general_profile_compatibility_flags);
    // The six constraint bytes at offsets 6 to 11 are held as three 16-bit values in host order.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Be16(&ref[6 + 2 * i]), +h.general_constraint_indicator_flags[i]) << i;
    EXPECT_EQ(ref[12], +h.general_level_idc);
    // In hvcC these three bytes carry reserved one bits above the value, for example 0xFD for
    // 4:2:0 chroma. Whole bytes are compared, so the record must hold those bits too.
    EXPECT_EQ(ref[16], +h.chromaFormat);
    EXPECT_EQ(ref[17], +h.bitDepthLumaMinus8);
    EXPECT_EQ(ref[18], +h.bitDepthChromaMinus8);

    // A unit that is not an SPS leaves the record as it was.
    Mp4_HVCC before = h;
    uint8_t pps[] = {0x44, 0x01, 0xC1, 0x72};
    EXPECT_EQ(-1, CH265ESParser::parseSPSForHvcC(pps, 4, h));
    EXPECT_EQ(0, std::memcmp(&before, &h, sizeof h));
    // A length of 0 is refused even though the pointer leads to a valid SPS.
    EXPECT_EQ(-1, CH265ESParser::parseSPSForHvcC(sps + 2, 0, h));
}

TEST(CodecConfig, Mpeg4VolPictureAndAspect) {
    SKIP_WITHOUT("ffmpeg");
    // 12:11 is a ratio that MPEG-4 codes as a table index, so the parser has to translate it back
    // into two numbers.
    const Bytes es = OneFrame("-f lavfi -i testsrc=size=176x144:rate=25:duration=0.04 -vf setsar=12/11 -frames:v 1 -c:v mpeg4 -f m4v",
                              ".m4v");
    ASSERT_FALSE(es.empty());
    ES_VIDEO_INFO info;
    std::memset(&info, 0, sizeof info);
    CMPEG4ESParser p;
    // Success is 1 here and failure 0, the reverse of the SPS parsers above, which return 0 on
    // success.
    EXPECT_EQ(1, p.Mpeg4ESParser(es.data(), static_cast<uint32_t>(es.size()), info));
    EXPECT_EQ(176, info.frameWidth);
    EXPECT_EQ(144, info.frameHeight);
    EXPECT_EQ(12, info.nSarRational.nSarWidth);
    EXPECT_EQ(11, info.nSarRational.nSarHeight);
    EXPECT_EQ(0, p.Mpeg4ESParser(es.data(), 3, info));
    EXPECT_EQ(0, p.Mpeg4ESParser(nullptr, 10, info));
}


TEST(CodecConfig, DamagedHeadersStayInBounds) {
    SKIP_WITHOUT("ffmpeg");
    // Key frames of real streams with random bytes changed, through every parser and
    // converter; the sanitizers watch the reads and writes.
    std::vector<std::pair<int32_t, Bytes>> seeds;
    for (const char* kind : {"h264", "h265"}) {
        const std::string path = psfix::MakeEs(kind);
        ASSERT_FALSE(path.empty());
        const std::vector<Unit> units = psfix::SplitAnnexB(testutil::ReadFile(path), std::string(kind) == "h265");
        ASSERT_FALSE(units.empty());
        // Keeping at most 400 bytes makes the few changes per round likely to hit header fields
        // rather than picture data.
        Bytes head(units[0].data.begin(), units[0].data.begin() + std::min<size_t>(units[0].data.size(), 400));
        seeds.emplace_back(std::string(kind) == "h265" ? BL_ENCODE_VIDEO_KV_H265 : BL_ENCODE_VIDEO_KV_H264, head);
    }
    const Bytes vol = OneFrame("-f lavfi -i testsrc=size=176x144:rate=25:duration=0.04 -frames:v 1 -c:v mpeg4 -f m4v", ".m4v");
    ASSERT_FALSE(vol.empty());
    seeds.emplace_back(BL_ENCODE_VIDEO_MPEG4, Bytes(vol.begin(), vol.begin() + std::min<size_t>(vol.size(), 200)));
    // The fixed start value gives the same damage on every run, so a failing round can be
    // repeated; the unsigned arithmetic wraps by definition.
    uint32_t rng = 12345;
    auto next = [&] { return rng = rng * 1103515245u + 12345u; };
    for (const auto& seed : seeds) {
        for (int round = 0; round < 1500; ++round) {
            Bytes b = seed.second;
            const int changes = 1 + static_cast<int>(next() % 8);
            for (int c = 0; c < changes; ++c) b[next() % b.size()] = static_cast<uint8_t>(next() >> 8);
            // The length is cut to between 1 and the full size, so the input may end inside any
            // field but is never empty.
            b.resize(1 + next() % b.size());
            // Shrinking with resize keeps the old capacity, whereas the copy is allocated for the
            // new size, so an overread leaves the block.
            Bytes exact(b);  // no spare bytes behind the input
            SAR sar;
            EXPECT_EQ(0, CAvutil::GetSARInfo(seed.first, exact.data(), static_cast<uint32_t>(exact.size()), sar));
            uint8_t out[256];
            (void)CAvcConvert::getSPS(exact.data(), static_cast<uint32_t>(exact.size()), out, sizeof out);
            (void)CHvcConvert::getSPS(exact.data(), static_cast<uint32_t>(exact.size()), out, sizeof out);
            // Called again because its output is fed to the SPS parser on the next step, damaged
            // as it is.
            const int32_t n = CHvcConvert::getSPS(exact.data(), static_cast<uint32_t>(exact.size()), out, sizeof out);
            Mp4_HVCC h;
            if (n > 2) (void)CH265ESParser::parseSPSForHvcC(out + 2, n - 2, h);
            // A start code of at least 3 bytes becomes a 4-byte length, so the output grows by at
            // most one byte per 3 of input: 30 bytes become at most 40.
            Bytes dst(exact.size() + exact.size() / 3 + 16);
            const int32_t w = CAvcConvert::H264ToAvc(exact.data(), static_cast<uint32_t>(exact.size()), dst.data(),
                                                     static_cast<uint32_t>(dst.size()));
            EXPECT_LE(w, static_cast<int32_t>(dst.size()));
        }
    }
}

}  // namespace
