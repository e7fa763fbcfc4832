// Damaged input: random bytes sprinkled with start codes and markers never make a
// parser read outside its buffer or loop forever (run under the sanitizers).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "ESParse/FLV1ESParser.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"
#include "EsFixtures.h"

using namespace Kavro::Quarn;
using esfix::Bytes;

namespace {

// Feeds generated noise to seven parsers, first through the common CESParser interface and then
// through calls that only the concrete classes have. Most results are ignored, because the test is
// about memory access and termination rather than values. The parsers live through all rounds, so
// whatever state one damaged buffer leaves behind is in place when the next arrives.
Bytes Noise(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Start codes and markers at random places, followed by random header bytes.
    const uint8_t marks[][4] = {{0, 0, 1, 0}, {0, 0, 0, 1}, {0xFF, 0xD8, 0xFF, 0xC0}, {0, 0, 1, 0xB5}};
    for (size_t k = 0; k < n / 16 && n >= 4; ++k) {
        // The start is at most n - 4, so the four copied bytes fit: with n = 20 the last mark
        // covers bytes 16 to 19. Later marks may overwrite earlier ones.
        const size_t at = rng() % (n - 3);
        const auto& m = marks[rng() % 4];
        std::memcpy(b.data() + at, m, 4);
        // Only the first mark passes this test. It gets a random unit type, while the B5 mark
        // keeps its own.
        if (m[2] == 1 && m[3] == 0) b[at + 3] = static_cast<uint8_t>(rng());
    }
    return b;
}

}  // namespace

TEST(ParserRobustness, RandomBuffersStayInBounds) {
    // The fixed seed gives the same buffers in each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    // The order matters: the casts further down pick parsers by index 0, 1, 3 and 6.
    std::vector<std::unique_ptr<CESParser>> parsers;
    parsers.emplace_back(new CH264ESParser);
    parsers.emplace_back(new CH265ESParser);
    parsers.emplace_back(new CMPEG2ESParser);
    parsers.emplace_back(new CMPEG4ESParser);
    parsers.emplace_back(new CJPEGESParser);
    parsers.emplace_back(new CFLV1ESParser);
    parsers.emplace_back(new CSvacESParser);
    for (int round = 0; round < 300; ++round) {
        // Rounds 0 to 149 use 1 to 40 bytes, where headers are cut short; the rest go up to 2000.
        const size_t n = 1 + rng() % (round < 150 ? 40 : 2000);
        for (auto& p : parsers) {
            // An exact-size heap copy, so that any read past the end is caught.
            Bytes src = Noise(rng, n);
            std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
            std::memcpy(buf.get(), src.data(), n);
            FrameInfo f;
            std::memset(&f, 0, sizeof(f));
            const uint32_t len = static_cast<uint32_t>(n);
            p->Parse(buf.get(), len, f);
            p->GetFrameSubType(buf.get(), len);
            p->IsFullFrame(buf.get(), len);
            p->IsNextFrame(buf.get(), len);
            p->IsLegalNal(buf.get(), len);
        }
        Bytes src = Noise(rng, n);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
        std::memcpy(buf.get(), src.data(), n);
        const uint32_t len = static_cast<uint32_t>(n);
        auto* h264 = static_cast<CH264ESParser*>(parsers[0].get());
        h264SPS sps;
        h264Slice slice;
        h264->ParseSPS(buf.get(), len, sps);
        h264->ParseSlice(buf.get(), len, slice);
        h264->GetPicSize(buf.get(), len, sps);
        h264->GetPicStructure(buf.get(), len);
        auto* h265 = static_cast<CH265ESParser*>(parsers[1].get());
        H265_SPS info;
        h265->GetSPSInfo(buf.get(), len, info);
        h265Slice hs;
        h265->ParseSliceHeader(buf.get(), len, hs);
        ES_PARSER_INFO pi{-1, 0, 0, 0, 0};
        h265->ParseSEI(buf.get(), len, 39, pi);
        MPEG4_INFO m4{0, 0};
        static_cast<CMPEG4ESParser*>(parsers[3].get())->GetPicSize(buf.get(), len, m4);
        // ParseBlock20 takes no length and reads 20 bytes, so a shorter buffer must not reach it.
        if (n >= 20) {
            FrameInfo f;
            std::memset(&f, 0, sizeof(f));
            bool hbe = false;
            static_cast<CMPEG4ESParser*>(parsers[3].get())->ParseBlock20(buf.get(), f, hbe);
        }
        auto* svac = static_cast<CSvacESParser*>(parsers[6].get());
        svacSPS ss;
        svacSlice sl;
        svac->ParseSPS(buf.get(), len, ss);
        svac->ParseSlice(buf.get(), len, sl);
        svac->GetPicSize(buf.get(), static_cast<int>(n), ss);
        int w = 0, h = 0, r = 0;
        SvacAnalyseSVAC(buf.get(), static_cast<int>(n), &w, &h, &r);
        SvacAnalyseSVAC2(buf.get(), static_cast<int>(n), &w, &h, &r);
        // The same bytes at two addresses must give the same type. The answer would also differ if
        // one of the calls above had changed buf in a way that matters to it.
        EXPECT_EQ(CESParser::GetESType(buf.get(), len), CESParser::GetESType(src.data(), len));
    }
}
