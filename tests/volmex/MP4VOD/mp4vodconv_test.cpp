// An MP4 pushed in position-tagged pieces, one VX_InputData call each, through a
// conversion that detects its source (type 0) into a transport stream: the TS that
// comes out holds the source's video packets (count, key flags, times) and audio packets
// and decodes strictly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Mp4Fixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The user pointer is the Bytes vector handed to VX_Open, so that vector must outlive the handle.
// Each call appends, which keeps the output in delivery order.
void OnPacket(unsigned char* data, int len, void* user)
{
    Bytes& out = *static_cast<Bytes*>(user);
    out.insert(out.end(), data, data + len);
}

struct Case {
    const char* what;
    // Inputs and options only; the test appends the quoted output path.
    std::string args;  // ffmpeg output arguments
};

struct Kinds {
    std::vector<testutil::ProbePacket> video, audio;
};

// Whatever is not video counts as audio, which holds because the sources have one stream of each.
Kinds ProbeKinds(const std::string& path)
{
    Kinds k;
    for (const auto& p : testutil::ProbePackets(path)) (p.codecType == "video" ? k.video : k.audio).push_back(p);
    return k;
}

}  // namespace

TEST(Mp4VodConv, PiecesToTsMatchTheSource)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::string in = "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=44100 -t 3 "
                           "-pix_fmt yuv420p ";
    // The first two cases differ in where the index lies: faststart puts moov ahead of the media
    // data, otherwise it follows it. At 25 fps, 3 s give 75 pictures.
    const std::vector<Case> cases = {
        {"h264 with B-frames, aac, faststart", in + "-c:v libx264 -g 25 -c:a aac -movflags +faststart"},
        {"h264 with B-frames, aac, moov at the end", in + "-c:v libx264 -g 30 -c:a aac"},
        {"h265, aac", in + "-c:v libx265 -tag:v hvc1 -x265-params log-level=error:keyint=25 -c:a aac"},
    };
    for (const Case& c : cases) {
        const std::string src = testutil::TempPath(".mp4");
        ASSERT_TRUE(testutil::Ffmpeg(c.args + " '" + src + "'")) << c.what;
        const Bytes file = testutil::ReadFile(src);
        // Both sizes must give the same result, so the output may not depend on where the file is
        // cut.
        for (size_t piece : {size_t(5000), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));

            Bytes ts;
            VXHANDLE h = nullptr;
            ASSERT_EQ(VX_Open(VX_TS, &OnPacket, &ts, &h), 0);
            int failed = 0;
            // Each piece is taken by value, since VX_InputData wants a writable buffer. A failing
            // call is counted and the pushing goes on.
            for (Bytes p : mp4fix::VodPieces(file, {piece})) failed += VX_InputData(h, p.data(), int(p.size())) != 0;
            EXPECT_EQ(failed, 0);
            // The input is ended and the handle closed before ts is examined, so output delivered
            // this late still counts.
            EXPECT_EQ(VX_EndInput(h), 0);
            VX_Close(h);
            ASSERT_FALSE(ts.empty());
            const std::string out = testutil::TempPath(".ts");
            ASSERT_TRUE(testutil::WriteFile(out, ts.data(), ts.size()));

            const Kinds want = ProbeKinds(src), got = ProbeKinds(out);
            // Fatal on a mismatch, because the loop below indexes both lists with one counter.
            ASSERT_EQ(got.video.size(), want.video.size());
            int mismatches = 0;
            for (size_t k = 0; k < want.video.size(); ++k) {
                // Times are taken relative to the first packet, so a constant start offset drops
                // out: 1.48 and 1.52 compare equal to 0.08 and 0.12.
                const double t = got.video[k].ptsTime - got.video[0].ptsTime;
                const double w = want.video[k].ptsTime - want.video[0].ptsTime;
                // The counter moves only on a bad packet; five bad ones print three messages and
                // still leave 5 for the check after the loop.
                if ((got.video[k].key != want.video[k].key || std::abs(t - w) > 0.002) && mismatches++ < 3) {
                    ADD_FAILURE() << "video " << k << ": key " << got.video[k].key << " at " << t << "; source key "
                                  << want.video[k].key << " at " << w;
                }
            }
            EXPECT_EQ(mismatches, 0);
            EXPECT_EQ(got.audio.size(), want.audio.size());
            // With these flags a decoding error ends ffmpeg with a non-zero status; the decoded
            // output is discarded.
            EXPECT_EQ(testutil::Run("ffmpeg -v error -xerror -err_detect explode -i '" + out + "' -f null - 2>/dev/null"),
                      0)
                << "the TS does not decode strictly";
        }
    }
}
