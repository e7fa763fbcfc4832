// Damaged files made by ffmpeg: one bad chunk size, a hole, a false tag, a damaged
// packet or pack. The readers lose only the damage: the frames they deliver fed in
// pieces are ffprobe's on the same damaged file, less at most the damaged frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "ParserMethod/ParserCreator.h"
#include "QuarnFeedFixtures.h"
#include "TestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Offset of the n-th chunk of the AVI movie list (its id).
size_t AviChunk(const Bytes& avi, int n) {
    size_t at = 0;
    for (size_t i = 0; i + 12 <= avi.size(); ++i)
        if (std::memcmp(&avi[i], "LIST", 4) == 0 && std::memcmp(&avi[i + 8], "movi", 4) == 0) {
            at = i + 12;
            break;
        }
    for (int k = 0; k < n && at + 8 <= avi.size(); ++k) {
        const uint32_t len = avi[at + 4] | (avi[at + 5] << 8) | (avi[at + 6] << 16) | (uint32_t(avi[at + 7]) << 24);
        at += 8 + len + (len & 1);
    }
    return at;
}

// Offset of the n-th FLV tag.
size_t FlvTag(const Bytes& flv, int n) {
    size_t at = 9 + 4;
    for (int k = 0; k < n && at + 11 <= flv.size(); ++k)
        at += 11 + ((flv[at + 1] << 16) | (flv[at + 2] << 8) | flv[at + 3]) + 4;
    return at;
}

struct Case {
    const char* name;
    const char* ext;
    const char* args;  // ffmpeg output options
    int streamType;
    std::function<void(Bytes&)> damage;
    int lost;  // frames the damage may take beyond ffprobe's count
    // Bytes were only added: nothing real is lost, whatever ffprobe makes of it (a false
    // tag claiming megabytes takes ffprobe's own reader with it).
    bool added = false;
    // The reader hands out one audio frame per PES where ffprobe counts audio frames:
    // video is counted against ffprobe, all frames against a run over the clean file.
    bool videoOnly = false;
};

size_t Probed(const std::string& path, bool videoOnly) {
    size_t n = 0;
    for (const auto& p : testutil::ProbePackets(path)) n += !videoOnly || p.codecType == "video";
    return n;
}

size_t Counted(const qnfix::Run& run, bool videoOnly) {
    return videoOnly ? run.Of(QN_FRAME_TYPE_VIDEO).size() : run.frames.size();
}

const char* const kAv =
    "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=300:sample_rate=44100 -t 8 ";

void AviSize(Bytes& b, uint32_t size) { PutLe32(b, AviChunk(b, 48) + 4, size); }

const Case kCases[] = {
    {"AVI chunk size 8 MB", ".avi", "-c:v mpeg4 -g 25 -c:a libmp3lame -b:a 64k", 14,
     [](Bytes& b) { AviSize(b, 8393007); }, 1},
    {"AVI chunk size 31 MB", ".avi", "-c:v mpeg4 -g 25 -c:a libmp3lame -b:a 64k", 14,
     [](Bytes& b) { AviSize(b, 31u << 20); }, 1},
    {"AVI chunk size 33 MB", ".avi", "-c:v mpeg4 -g 25 -c:a libmp3lame -b:a 64k", 14,
     [](Bytes& b) { AviSize(b, 33u << 20); }, 1},
    {"AVI chunk size -1", ".avi", "-c:v mpeg4 -g 25 -c:a libmp3lame -b:a 64k", 14,
     [](Bytes& b) { AviSize(b, 0xFFFFFFFFu); }, 1},
    {"FLV hole of 3333 bytes", ".flv", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 64k", 18,
     [](Bytes& b) {
         const size_t at = b.size() / 2;
         b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 3333));
     },
     3},
    {"FLV false tag with a huge size", ".flv", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 64k", 18,
     [](Bytes& b) {
         // An audio tag head claiming 8 MB, with its time and stream id, between two tags.
         const size_t at = FlvTag(b, 100);
         const Bytes head = {0x08, 0x7F, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0xAF, 0x01};
         b.insert(b.begin() + static_cast<long>(at), head.begin(), head.end());
     },
     0, true},
    {"TS damaged packet", ".ts", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 64k", 12,
     [](Bytes& b) {
         const size_t at = (b.size() / 188 / 2) * 188;
         for (size_t k = 0; k < 188; ++k) b[at + k] = static_cast<uint8_t>(0x5A + k);
     },
     2, false, true},
    {"PS damaged pack", ".mpg", "-c:v mpeg2video -g 12 -c:a mp2 -b:a 128k -f vob", 7,
     [](Bytes& b) {
         size_t at = b.size() / 2;
         while (at + 4 < b.size() && !(b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1 && b[at + 3] == 0xBA)) ++at;
         for (size_t k = 0; k < 2048 && at + k < b.size(); ++k) b[at + k] = static_cast<uint8_t>(0xA5 ^ k);
     },
     2, false, true},
};

}  // namespace

TEST(Resync, DamageLosesOnlyTheDamagedFrames) {
    SKIP_WITHOUT("ffmpeg");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string clean = testutil::TempPath(c.ext);
        ASSERT_TRUE(testutil::Ffmpeg(std::string(kAv) + c.args + " " + clean));
        const Bytes original = testutil::ReadFile(clean);
        Bytes data = original;
        c.damage(data);
        const std::string damaged = testutil::TempPath(c.ext);
        ASSERT_TRUE(testutil::WriteFile(damaged, data.data(), data.size()));
        const size_t want = Probed(c.added ? clean : damaged, c.videoOnly);
        ASSERT_GT(want, 100u);
        const qnfix::Run whole = qnfix::Feed(c.streamType, original, testutil::PiecesWhole(original.size()));
        EXPECT_EQ(Counted(whole, c.videoOnly), Probed(clean, c.videoOnly));
        for (unsigned seed : {1u, 2u}) {
            const qnfix::Run run = qnfix::Feed(c.streamType, data, testutil::PiecesRandom(data.size(), seed, 5000));
            EXPECT_GE(Counted(run, c.videoOnly) + c.lost, want) << "seed " << seed;
            EXPECT_GE(run.frames.size() + c.lost, whole.frames.size()) << "seed " << seed;
            EXPECT_LE(run.frames.size(), whole.frames.size()) << "seed " << seed;
        }
    }
}

// The same files damaged at random (flips, runs, cut-outs) and fed in pieces: every run
// ends, and every frame lies inside the input.
TEST(Resync, MutatedFilesEndAndStayInBounds) {
    SKIP_WITHOUT("ffmpeg");
    const struct {
        const char* ext;
        const char* args;
        int streamType;
    } files[] = {
        {".avi", "-c:v mpeg4 -g 25 -c:a libmp3lame -b:a 64k", 14},
        {".flv", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 64k", 18},
        {".mpg", "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -f vob", 7},
        {".m4v", "-an -c:v mpeg4 -g 25 -f m4v", 21},
        {".h265", "-an -c:v libx265 -x265-params log-level=error -f hevc", 23},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.ext);
        const std::string path = testutil::TempPath(f.ext);
        ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                                     "sine=frequency=300:sample_rate=44100 -t 2 " + std::string(f.args) + " " + path));
        const int type = f.streamType;
        crfix::MutationRun(
            [type] {
                Kavro::Quarn::CParserCreator creator;
                Kavro::Quarn::IStreamAnalzyer* r = creator.CreateStreamAnalyzer(static_cast<unsigned>(type));
                r->Init();
                return r;
            },
            testutil::ReadFile(path), 25);
    }
}
