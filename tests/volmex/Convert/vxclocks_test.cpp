// The system clocks of every TS and PS target, read by the test-side packet walkers: PCRs
// on the PCR PID start positive and come at most 100 ms apart, pack SCRs never go back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PsFixtures.h"
#include "TestUtil.h"
#include "TsFixtures.h"
#include "Volmex/Volmex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An empty result means that the open was refused or that nothing was written; the callers skip
// such a target or fail on it.
Bytes ConvertFile(VX_TYPE target, const std::string& in) {
    Bytes src = testutil::ReadFile(in);
    const std::string path = testutil::TempPath(".out");
    VXHANDLE h = nullptr;
    if (VX_OpenFile(target, path.c_str(), static_cast<int>(path.size()), &h) != 0 || h == nullptr) return {};
    // The last block is the remainder: 70000 bytes go in as 32768, 32768 and 4464.
    for (size_t at = 0; at < src.size(); at += 32768)
        VX_InputData(h, src.data() + at, static_cast<int>(std::min<size_t>(32768, src.size() - at)));
    VX_EndInput(h);
    VX_Close(h);
    // Read back only after the end of input and the close, so that whatever these two still write
    // is included.
    return testutil::ReadFile(path);
}

struct Made {
    const char* label;
    std::string args;
};

// ffmpeg sources: late-interleaved AAC with B frames, and one whose clock starts at 0.
std::vector<std::pair<std::string, std::string>> Sources() {
    const std::string picture =
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
        "-pix_fmt yuv420p -g 25 -c:a aac -b:a 48k -c:v libx264 ";
    // Without the two zero mux options ffmpeg starts the TS clock later than 0, and the second
    // source would no longer test a target clock that could fall below zero.
    const Made made[] = {
        {"B frames, audio late", "-bf 3 -f mpegts"},
        {"clock from 0", "-bf 0 -muxdelay 0 -muxpreload 0 -f mpegts"},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const Made& m : made) {
        const std::string path = testutil::TempPath(".ts");
        // A source that ffmpeg fails to make is left out of the list.
        if (testutil::Ffmpeg(picture + m.args + " " + path)) out.emplace_back(m.label, path);
    }
    return out;
}

TEST(SystemClocks, PcrsStartPositiveAndComeAtMost100msApart) {
    SKIP_WITHOUT("ffmpeg");
    const VX_TYPE targets[] = {VX_TS, VX_RNOXTS, VX_KVTS};
    for (const auto& s : Sources()) {
        for (VX_TYPE t : targets) {
            SCOPED_TRACE(s.first + ", target " + std::to_string(t));
            const Bytes out = ConvertFile(t, s.second);
            if (out.empty()) continue;  // a source this target does not carry
            const std::vector<tsfix::Packet> packets = tsfix::Walk(out);
            const std::map<uint16_t, uint16_t> pat = tsfix::ParsePat(packets);
            ASSERT_FALSE(pat.empty());
            const std::vector<tsfix::Pmt> pmts = tsfix::ParsePmts(packets, pat.begin()->second);
            ASSERT_FALSE(pmts.empty());
            // The last PMT names the PCR PID; PCRs on other PIDs are not looked at.
            const uint16_t pcrPid = pmts.back().pcrPid;
            std::vector<uint64_t> pcrs;
            for (const tsfix::Packet& p : packets)
                if (p.pid == pcrPid && p.hasPcr) pcrs.push_back(p.pcrBase);
            // Two seconds with gaps of at most 100 ms need about 20 PCRs. The assertion also keeps
            // front() below from reading an empty vector.
            ASSERT_GT(pcrs.size(), 10u);
            // The PCR base has 33 bits, so a clock starting below zero shows up just under 2^33:
            // -900 becomes 8589933692, far above the 2^32 limit.
            EXPECT_LT(pcrs.front(), 1ull << 32) << "the first PCR lies just below the wrap";
            for (size_t i = 1; i < pcrs.size(); ++i) {
                EXPECT_GT(pcrs[i], pcrs[i - 1]) << "PCR " << i;
                // The base counts at 90 kHz, so 9000 is 100 ms; a step of 3600 (40 ms) passes. The
                // difference is unsigned, so a step back turns into a huge value and fails here as
                // well.
                EXPECT_LE(pcrs[i] - pcrs[i - 1], 9000u) << "PCR " << i;
            }
        }
    }
}

// Audio interleaved late still reaches the first PMT: one program, one PMT version.
TEST(SystemClocks, FirstPmtListsVideoAndAudio) {
    SKIP_WITHOUT("ffmpeg");
    const VX_TYPE targets[] = {VX_TS, VX_RNOXTS, VX_KVTS};
    for (const auto& s : Sources()) {
        for (VX_TYPE t : targets) {
            SCOPED_TRACE(s.first + ", target " + std::to_string(t));
            const Bytes out = ConvertFile(t, s.second);
            if (out.empty()) continue;
            const std::vector<tsfix::Packet> packets = tsfix::Walk(out);
            const std::map<uint16_t, uint16_t> pat = tsfix::ParsePat(packets);
            ASSERT_FALSE(pat.empty());
            const std::vector<tsfix::Pmt> pmts = tsfix::ParsePmts(packets, pat.begin()->second);
            ASSERT_FALSE(pmts.empty());
            // One entry for the video and one for the audio. Had the late audio been added
            // afterwards, the first PMT would list a single stream.
            EXPECT_EQ(pmts.front().entries.size(), 2u);
            for (const tsfix::Pmt& p : pmts) EXPECT_EQ(p.version, pmts.front().version) << "PMT at " << p.packet;
        }
    }
}

TEST(SystemClocks, PackClocksNeverGoBack) {
    SKIP_WITHOUT("ffmpeg");
    const VX_TYPE targets[] = {VX_PS, VX_RZPS, VX_PELMPS, VX_KVPS, VX_RNOXPS};
    for (const auto& s : Sources()) {
        for (VX_TYPE t : targets) {
            SCOPED_TRACE(s.first + ", target " + std::to_string(t));
            const Bytes out = ConvertFile(t, s.second);
            if (out.empty()) continue;
            const std::vector<psfix::PsUnit> units = psfix::Walk(out);
            uint64_t last = 0;
            int packs = 0, back = 0;
            for (const psfix::PsUnit& u : units) {
                if (u.kind != psfix::PsUnit::kPack) continue;
                // The first pack has nothing before it to compare with, and equal clocks are
                // allowed. last follows even a step back, so 100, 100, 90, 95 counts one.
                if (packs++ > 0 && u.scr < last) ++back;
                last = u.scr;
            }
            // Keeps the check below from passing on a stream with hardly any packs.
            EXPECT_GT(packs, 10);
            EXPECT_EQ(back, 0);
        }
    }
}

}  // namespace

namespace {

// 12.5 frames/s: the whole-number rate would make it 13 and shorten the video by 4%.
TEST(FrameRates, TwelveAndAHalfFramesKeepTheirDuration) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::string src = testutil::TempPath(".ts");
    // 4 s at 12.5 frames/s make 50 pictures. Without B frames the file order is the presentation
    // order, so the first and last packets mark the span.
    ASSERT_TRUE(testutil::Ffmpeg(
        "-f lavfi -i testsrc=size=160x120:rate=12.5 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
        "-pix_fmt yuv420p -g 25 -c:v libx264 -bf 0 -c:a aac -b:a 48k -f mpegts " + src));
    for (VX_TYPE t : {VX_RZPS, VX_FIMBTS}) {
        SCOPED_TRACE("target " + std::to_string(t));
        const Bytes out = ConvertFile(t, src);
        ASSERT_FALSE(out.empty());
        const std::string path = testutil::TempPath(".out");
        ASSERT_TRUE(testutil::WriteFile(path, out.data(), out.size()));
        const std::vector<testutil::ProbePacket> video = testutil::ProbePackets(path, "-select_streams v");
        // One of the 50 pictures may be missing.
        ASSERT_GE(video.size(), 49u);
        const double span = video.back().ptsTime - video.front().ptsTime;
        // A frame lasts 0.08 s, so 50 packets span 49 * 0.08 = 3.92 s. At 13 frames/s they would
        // span 3.77 s, which is 0.15 s short and outside the tolerance of one frame.
        EXPECT_NEAR(span, 0.08 * static_cast<double>(video.size() - 1), 0.08);
    }
}

}  // namespace
