// Every parser against streams made by ffmpeg: for each access unit the subtype,
// picture size, integer frame rate and bit depth agree with what ffprobe decodes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ESParse/FLV1ESParser.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "EsFixtures.h"

using namespace Kavro::Quarn;
using esfix::Bytes;
using esfix::Zeroed;
using esfix::SubtypeOf;

namespace {

// Holds one encoded stream and what ffprobe reports about it. The pos and size of each entry in
// units index into data, so the pointers the tests form stay valid only while this object lives
// and data is not resized.
struct Probed {
    std::string path;
    Bytes data;
    std::vector<esfix::ProbedUnit> units;
    esfix::ProbedStream stream;
};

// Makes and probes a stream; fails the test when ffmpeg or ffprobe gives nothing.
bool Load(const std::string& key, const std::string& ext, const std::string& args, Probed& out) {
    out.path = esfix::MakeStream(key, ext, args);
    if (out.path.empty()) return false;
    out.data = testutil::ReadFile(out.path);
    out.units = esfix::ProbeUnits(out.path);
    out.stream = esfix::ProbeStream(out.path);
    for (const auto& u : out.units) {
        // Tests turn pos and size straight into a pointer and a length, so a unit reaching past
        // the end of the file is refused here, once for all of them.
        if (u.pos + u.size > out.data.size()) return false;
    }
    // An empty unit list would let the loops in the tests pass without checking a single picture,
    // so it counts as a failure to load.
    return !out.units.empty() && out.stream.width > 0;
}

// Position of the n-th start code (00 00 01) at or after from, or npos.
size_t NthStartCode(const uint8_t* p, size_t len, int n) {
    // Writing the bound as i + 3 <= len avoids underflow for buffers shorter than three bytes. The
    // count n drops only on a match, because && evaluates it last: n = 0 gives the first code, n =
    // 1 the second. A four-byte code 00 00 00 01 is found at its second zero.
    for (size_t i = 0; i + 3 <= len; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && n-- == 0) return i;
    }
    return std::string::npos;
}

// The key, extension and arguments go to Load as they are; h265 picks both the parser class and
// the branch of extra checks.
struct NalStreamCase {
    const char* key;
    const char* ext;
    const char* args;
    bool h265;
    int bitDepth;  // 0: not checked
};

// All four streams ask for B pictures with fixed placement, which the count after the loop relies
// on. The H.265 ones also use three slices per picture, so there are later segments to test, and
// the second of them has ten-bit samples.
const NalStreamCase kNalCases[] = {
    {"h264_1080p", ".h264",
     "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 6 -c:v libx264 -preset ultrafast -bf 2 "
     "-x264-params b-adapt=0:scenecut=0 -g 4",
     false, 0},
    {"h264_interlaced", ".h264",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 6 -c:v libx264 -preset veryfast -bf 2 "
     "-x264-params interlaced=1:tff=1:b-adapt=0:scenecut=0 -g 4",
     false, 0},
    {"h265_main", ".h265",
     "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 8 -c:v libx265 -preset ultrafast "
     "-x265-params slices=3:bframes=2:b-adapt=0:keyint=6:log-level=error",
     true, 8},
    {"h265_main10", ".h265",
     "-f lavfi -i testsrc2=size=640x360:rate=30000/1001 -frames:v 8 -pix_fmt yuv420p10le -c:v libx265 "
     "-preset ultrafast -x265-params slices=3:bframes=2:b-adapt=0:keyint=6:log-level=error",
     true, 10},
};

}  // namespace

TEST(EsStreams, H264AndH265AccessUnitsMatchFfprobe) {
    SKIP_WITHOUT("ffmpeg");
    for (const NalStreamCase& c : kNalCases) {
        SCOPED_TRACE(c.key);
        Probed s;
        ASSERT_TRUE(Load(c.key, c.ext, c.args, s));
        const int rate = s.stream.rateNum / s.stream.rateDen;  // 30000/1001 gives 29
        // One parser serves the whole stream. Units without parameter sets are still expected to
        // report size and rate, which it can only know from earlier units.
        std::unique_ptr<CESParser> parser;
        if (c.h265) {
            parser.reset(new CH265ESParser);
        } else {
            parser.reset(new CH264ESParser);
        }
        int bCount = 0;
        for (size_t i = 0; i < s.units.size(); ++i) {
            SCOPED_TRACE("unit " + std::to_string(i));
            const auto& u = s.units[i];
            uint8_t* au = s.data.data() + u.pos;
            // A fresh zeroed struct per unit means the size and rate must be filled in by this
            // Parse call and cannot be left from the previous picture.
            FrameInfo f = Zeroed();
            parser->Parse(au, static_cast<uint32_t>(u.size), f);
            EXPECT_EQ(int(f.frameSubType), SubtypeOf(u.pictType));
            EXPECT_EQ(int(f.width), s.stream.width);
            EXPECT_EQ(int(f.height), s.stream.height);
            EXPECT_EQ(int(f.frameRate), rate);
            if (c.bitDepth) {
                EXPECT_EQ(int(f.nVideoBitDepth), c.bitDepth);
            }
            if (u.pictType == 'B') ++bCount;
            if (c.h265) {
                // The downcast is valid because the same c.h265 flag chose the class above.
                auto* h = static_cast<CH265ESParser*>(parser.get());
                EXPECT_EQ(h->GetFrameSubType(au, static_cast<uint32_t>(u.size)), SubtypeOf(u.pictType));
                // This call comes before the loop over segments: it registers the picture that the
                // later segments are then compared with.
                EXPECT_TRUE(h->IsNextFrame(au, static_cast<uint32_t>(u.size)));
                // The later slice segments of the picture continue it: the slice address
                // must be read with the right width for the POC after it to match.
                size_t firstVcl = std::string::npos;
                for (int n = 0;; ++n) {
                    size_t sc = NthStartCode(au, u.size, n);
                    if (sc == std::string::npos) break;
                    // The byte after the three-byte start code is the first NAL header byte, with
                    // the type in its bits 1 to 6: 0x40 gives 32, 0x26 gives 19. Parameter sets
                    // and SEI units fail the slice check below and are passed over.
                    uint8_t type = (au[sc + 3] >> 1) & 0x3F;
                    if (CH265ESParser::IsH265VlcSlice(type)) {
                        if (firstVcl == std::string::npos) {
                            firstVcl = sc;
                            EXPECT_TRUE(h->IsFullFrame(au + sc, static_cast<uint32_t>(u.size - sc)));
                        } else {
                            EXPECT_FALSE(h->IsNextFrame(au + sc, static_cast<uint32_t>(u.size - sc)));
                        }
                    }
                }
                H265_SPS sps;
                // The first unit must carry an SPS, hence the assert; later units may have none,
                // so they are not asked.
                if (i == 0) {
                    ASSERT_TRUE(h->GetSPSInfo(au, static_cast<uint32_t>(u.size), sps));
                    EXPECT_EQ(int(sps.pic_width_in_luam_samples), s.stream.width);
                    EXPECT_EQ(int(sps.pic_height_in_luma_samples), s.stream.height);
                    EXPECT_EQ(int(sps.bit_depth_luma), c.bitDepth);
                }
            } else {
                auto* h = static_cast<CH264ESParser*>(parser.get());
                EXPECT_EQ(h->GetFrameSubType(au, static_cast<uint32_t>(u.size)), SubtypeOf(u.pictType));
                EXPECT_TRUE(h->IsFullFrame(au, static_cast<uint32_t>(u.size)));
                if (i == 0) {
                    h264SPS sps;
                    ASSERT_TRUE(h->GetPicSize(au, static_cast<uint32_t>(u.size), sps));
                    EXPECT_EQ(int(sps.width), s.stream.width);
                    EXPECT_EQ(int(sps.height), s.stream.height);
                }
            }
        }
        EXPECT_GT(bCount, 0) << "the stream should carry B pictures";
        // The depth is read once the stream has been parsed, since it depends on a parameter set
        // having been seen.
        EXPECT_EQ(parser->ReorderDepth(), s.stream.hasBFrames);
    }
}

TEST(EsStreams, Mpeg2PicturesMatchFfprobe) {
    SKIP_WITHOUT("ffmpeg");
    Probed s;
    ASSERT_TRUE(Load("mpeg2", ".m2v",
                     "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 8 -c:v mpeg2video -bf 2 -g 6 -f mpeg2video",
                     s));
    CMPEG2ESParser p;
    for (const auto& u : s.units) {
        uint8_t* au = s.data.data() + u.pos;
        FrameInfo f = Zeroed();
        f.frameSubType = -1;
        EXPECT_EQ(p.Parse(au, static_cast<uint32_t>(u.size), f), 0);
        EXPECT_EQ(int(f.frameSubType), SubtypeOf(u.pictType));
        EXPECT_EQ(p.GetFrameSubType(au, static_cast<uint32_t>(u.size)), SubtypeOf(u.pictType));
        EXPECT_EQ(int(f.width), s.stream.width);
        EXPECT_EQ(int(f.height), s.stream.height);
        EXPECT_EQ(int(f.frameRate), 25);
        // A picture_structure of 3 means a whole frame in MPEG-2, as opposed to a single top or
        // bottom field.
        EXPECT_EQ(int(f.pictrueStructure), 3);
        EXPECT_TRUE(p.IsNextFrame(au, static_cast<uint32_t>(u.size)));
    }
}

TEST(EsStreams, Mpeg4PicturesMatchFfprobe) {
    SKIP_WITHOUT("ffmpeg");
    Probed s;
    ASSERT_TRUE(Load("mpeg4", ".m4v",
                     "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 8 -c:v mpeg4 -bf 1 -g 6 -f m4v", s));
    CMPEG4ESParser p;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const auto& u = s.units[i];
        uint8_t* au = s.data.data() + u.pos;
        // The subtype query runs before Parse on the same unit, so it cannot lean on what Parse
        // would learn from it.
        EXPECT_EQ(p.GetFrameSubType(au, static_cast<uint32_t>(u.size)), SubtypeOf(u.pictType)) << i;
        EXPECT_TRUE(p.IsNextFrame(au, static_cast<uint32_t>(u.size)));
        FrameInfo f = Zeroed();
        const int ret = p.Parse(au, static_cast<uint32_t>(u.size), f);
        // A unit with sequence headers begins with 00 00 01 B0. The test reads au[3] directly, so
        // it expects the start code at offset 0.
        const bool hasVol = NthStartCode(au, u.size, 0) != std::string::npos && au[3] == 0xB0;
        if (hasVol) {
            // Key units repeat the sequence headers with the VOL: its size and frame rate.
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(int(f.width), s.stream.width);
            EXPECT_EQ(int(f.height), s.stream.height);
            MPEG4_INFO info{0, 0};
            ASSERT_TRUE(p.GetPicSize(au, static_cast<uint32_t>(u.size), info));
            EXPECT_EQ(int(info.nWidth), s.stream.width);
            // Finds the 00 00 01 20 code of the video object layer. The limit of 24 keeps bytes
            // available behind it, because ParseBlock20 is given no length.
            size_t vol = 0;
            while (vol + 24 < u.size && !(au[vol] == 0 && au[vol + 1] == 0 && au[vol + 2] == 1 && au[vol + 3] == 0x20)) ++vol;
            // The search also ends when it runs out of room, so this tells a real match from a
            // failed one.
            ASSERT_LT(vol + 24, u.size);
            bool hbe = false;
            FrameInfo r = Zeroed();
            // The pointer goes past the four-byte start code to the first payload byte.
            p.ParseBlock20(au + vol + 4, r, hbe);
            EXPECT_EQ(int(r.frameRate), 25);
            EXPECT_TRUE(hbe);
        } else {
            // A return of -1 here does not mean an empty result: the unit has no headers to give a
            // size, yet the subtype is still filled in.
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(int(f.frameSubType), SubtypeOf(u.pictType));
        }
        if (i == 0) {
            // Makes sure that the header branch above runs at least once.
            EXPECT_TRUE(hasVol);
        }
    }
}

TEST(EsStreams, JpegAndFlv1PicturesMatchFfprobe) {
    SKIP_WITHOUT("ffmpeg");
    Probed m;
    ASSERT_TRUE(Load("mjpeg", ".mjpeg", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v mjpeg -f mjpeg", m));
    CJPEGESParser j;
    for (const auto& u : m.units) {
        FrameInfo f = Zeroed();
        // The JPEG parser returns 1 for a parsed picture where the MPEG-2 one returns 0, so
        // callers can't share one success test.
        EXPECT_EQ(j.Parse(m.data.data() + u.pos, static_cast<uint32_t>(u.size), f), 1);
        EXPECT_EQ(int(f.width), m.stream.width);
        EXPECT_EQ(int(f.height), m.stream.height);
        EXPECT_TRUE(j.IsFullFrame(m.data.data() + u.pos, static_cast<uint32_t>(u.size)));
    }

    const std::string flv = esfix::MakeStream(
        "flv1", ".flv", "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 8 -c:v flv1 -g 4 -f flv");
    ASSERT_FALSE(flv.empty());
    Bytes file = testutil::ReadFile(flv);
    std::vector<Bytes> pictures = esfix::FlvVideoPayloads(file);
    std::vector<esfix::ProbedUnit> units = esfix::ProbeUnits(flv);
    // FLV pictures are taken out of their container tags and paired with the ffprobe units by
    // index, not by file position. Equal counts are needed before units[i] can be used.
    ASSERT_EQ(pictures.size(), units.size());
    esfix::ProbedStream st = esfix::ProbeStream(flv);
    CFLV1ESParser p;
    for (size_t i = 0; i < pictures.size(); ++i) {
        Bytes& pic = pictures[i];
        EXPECT_TRUE(p.IsFullFrame(pic.data(), static_cast<uint32_t>(pic.size())));
        FrameInfo f = Zeroed();
        p.Parse(pic.data(), static_cast<uint32_t>(pic.size()), f);
        EXPECT_EQ(int(f.frameSubType), SubtypeOf(units[i].pictType)) << i;
        EXPECT_EQ(p.GetFrameSubType(pic.data(), static_cast<uint32_t>(pic.size())), SubtypeOf(units[i].pictType));
        EXPECT_EQ(int(f.width), st.width);
        EXPECT_EQ(int(f.height), st.height);
        EXPECT_EQ(int(f.frameRate), 25);
    }
}
