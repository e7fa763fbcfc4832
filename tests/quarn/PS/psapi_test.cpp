// PS streams through the demuxer's functions: detected or forced to the PS types, pushed
// in pieces, they give the frames the reader gives by itself.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Ostel/KvesDescriptor.h"
#include "PsFixtures.h"
#include "PsReaderFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

namespace {

// The -1 defaults stand for "not reported", so a run that yields no frame, or a type query that
// writes nothing, can't match an expected type such as 7 or 31.
struct Taken {
    int video = 0, audio = 0, lastStreamType = -1, detected = -1;
    long long videoBytes = 0;
};

// Type 0 takes the plain constructor and leaves the type to detection; another value forces it
// through QN_CreateQuarnEx. The handle lives just for this call, so the detected type has to be
// read before QN_Destroy.
Taken Push(std::vector<uint8_t>& ps, int type) {
    Taken t;
    void* h = type == 0 ? QN_CreateQuarn(0) : QN_CreateQuarnEx(type, 0);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return t;
    // Drains the frames that are ready, until QN_GetOneFrame returns non-zero. The struct is
    // cleared before each call so that no field is left over from the previous frame.
    auto take = [&]() {
        QN_FRAME_INFO f;
        std::memset(&f, 0, sizeof f);
        while (QN_GetOneFrame(h, &f) == 0) {
            if (f.frameType == 1) {
                ++t.video;
                t.videoBytes += f.streamLen;
            } else if (f.frameType == 2) {
                ++t.audio;
            }
            t.lastStreamType = f.streamType;
            std::memset(&f, 0, sizeof f);
        }
    };
    for (size_t off = 0; off < ps.size(); off += 4096) {
        const int n = static_cast<int>(std::min<size_t>(4096, ps.size() - off));
        const int r = QN_ParseData(h, ps.data() + off, n);
        // A piece may end in the middle of a frame, so 15 is accepted as well as 0; another code
        // fails the test but the loop goes on.
        EXPECT_TRUE(r == 0 || r == 15) << r;
        take();
    }
    // The flush comes before the last drain, because frames still held at the end of input would
    // otherwise be missing from the counts.
    QN_FlushBuffer(h);
    take();
    QN_GetStreamType(h, &t.detected);
    QN_Destroy(h);
    return t;
}

TEST(PsThroughTheDemuxer, DetectedAndForcedTypesGiveTheReadersFrames) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    const std::string v = psfix::MakeEs("h264"), a = psfix::MakeEs("aac");
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    struct Case {
        const char* extra;
        int type;
        int wantStreamType;
    };
    // Forcing 31 on a stream without KVES blocks still gives frames of type 7. With the blocks,
    // frames carry 31 although detection itself answers 7, as the check at the end of the loop
    // shows.
    for (const Case& c : {Case{"", 0, 7}, Case{"", 7, 7}, Case{"", 31, 7},
                          Case{"kves", 0, 31}}) {
        SCOPED_TRACE(testing::Message() << c.extra << " forced " << c.type);
        std::string extra = c.extra;
        if (!extra.empty()) extra = "--kves " + std::to_string(Kavro::kKvesBias) + " 0";
        const std::string out = testutil::TempPath(".mpg");
        ASSERT_EQ(testutil::Run("python3 " + std::string(KAVRO_SOURCE_DIR) + "/tests/quarn/PS/make_ps.py " + out +
                                " --video h264 " + v + " --audio aac " + a + " " + extra),
                  0);
        std::vector<uint8_t> ps = testutil::ReadFile(out);
        const psread::Run direct = psread::Read(ps, testutil::PiecesWhole(ps.size()));
        const Taken t = Push(ps, c.type);
        EXPECT_EQ(t.video, static_cast<int>(psread::OfType(direct.frames, 1).size()));
        EXPECT_EQ(t.audio, static_cast<int>(psread::OfType(direct.frames, 2).size()));
        // The total equals the elementary stream's file size, so a byte lost or repeated at a
        // 4096-byte cut shows up here even when the frame count is right.
        EXPECT_EQ(t.videoBytes, static_cast<long long>(testutil::ReadFile(v).size()));
        EXPECT_EQ(t.lastStreamType, c.wantStreamType);
        if (c.type == 0) {
            EXPECT_EQ(t.detected, 7);
        }
    }
}

}  // namespace
