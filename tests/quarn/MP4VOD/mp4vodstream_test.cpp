// The reader of an MP4 pushed in position-tagged pieces, on files made by ffmpeg at
// test time (faststart and moov at the end, H.264 with B-frames, H.265, one and two AAC
// tracks): the frames of every cutting against ffprobe's packets and ffmpeg's Annex B
// and ADTS output, the restart at a key frame after a jump, the detection through the
// demuxer, and hostile pieces and moov boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "Mp4Fixtures.h"
#include "QuarnFeedFixtures.h"
#include "StreamAnalzyer/MP4VOD/MP4VODStream.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;
using mp4fix::Packet;
using Pieces = std::vector<std::vector<uint8_t>>;

namespace {

struct Case {
    const char* what;
    std::string make;  // shell command writing OUT
    const char* bsf;   // the Annex B filter of the video track
};

std::vector<Case> Cases()
{
    const std::string v = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
    const std::string a = "-f lavfi -i sine=f=440:sample_rate=44100 ";
    const std::string ff = "ffmpeg -v error -y ";
    const std::string o = "-t 2 -pix_fmt yuv420p ";
    return {
        {"h264 with B-frames, aac, faststart", ff + v + a + o + "-c:v libx264 -g 25 -c:a aac -movflags +faststart OUT",
         "h264_mp4toannexb"},
        {"h264 with B-frames, aac, moov at the end", ff + v + a + o + "-c:v libx264 -g 20 -c:a aac OUT",
         "h264_mp4toannexb"},
        {"h265, aac", ff + v + a + o + "-c:v libx265 -tag:v hvc1 -x265-params log-level=error:keyint=25 -c:a aac OUT",
         "hevc_mp4toannexb"},
        {"h264, two aac tracks",
         ff + v + a + "-f lavfi -i sine=f=880:sample_rate=22050 -map 0 -map 1 -map 2 " + o +
             "-c:v libx264 -c:a aac -ac 1 OUT",
         "h264_mp4toannexb"},
        // Chunks of half a second: the frames of a chunk and the next go out merged.
        {"gstreamer h264 with B-frames, aac, chunks of 0.5 s",
         "gst-launch-1.0 -q -e videotestsrc num-buffers=50 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
         "x264enc bframes=2 key-int-max=25 ! h264parse ! mp4mux name=m interleave-time=500000000 faststart=true ! "
         "filesink location=OUT audiotestsrc num-buffers=86 ! audio/x-raw,rate=44100 ! audioconvert ! avenc_aac ! "
         "aacparse ! m.",
         "h264_mp4toannexb"},
    };
}

std::string Make(const Case& c)
{
    std::string cmd = c.make;
    const std::string out = testutil::TempPath(".mp4");
    cmd.replace(cmd.find("OUT"), 3, "'" + out + "'");
    return testutil::Run(cmd + " >/dev/null 2>&1") == 0 ? out : "";
}

struct Fed {
    std::vector<crfix::Got> got;
    std::vector<int> results;
    std::vector<size_t> after;  // frames out after each call
    std::unique_ptr<CMP4VODStream> reader{new CMP4VODStream()};
};

// Pushes the pieces one call each, then flushes.
std::unique_ptr<Fed> Push(const Pieces& pieces, CMP4VODStream* reuse = nullptr)
{
    std::unique_ptr<Fed> fed(new Fed());
    CMP4VODStream& r = reuse ? *reuse : *fed->reader;
    CLogicData logic;
    crfix::Collector col;
    for (const auto& p : pieces) {
        std::vector<uint8_t> copy = p;
        logic.JoinData(copy.data(), int(copy.size()));
        EXPECT_EQ(logic.Size(), int(copy.size())) << "nothing is kept from one call to the next";
        fed->results.push_back(r.ParseData(&logic, &col));
        // The bytes handed out stay valid until the next call.
        for (size_t k = fed->after.empty() ? 0 : fed->after.back(); k < col.got.size(); ++k) {
            const crfix::Got& g = col.got[k];
            EXPECT_TRUE(std::equal(g.payload.begin(), g.payload.end(), g.f.streamPointer));
        }
        fed->after.push_back(col.got.size());
    }
    fed->results.push_back(r.FlushBuffer(&logic, &col));
    fed->got = std::move(col.got);
    return fed;
}

int TrackOf(const FrameInfo& f) { return f.frameType == QN_FRAME_TYPE_VIDEO ? 0 : 1 + f.curChannel; }

// ffprobe's packets: video first, then the sound tracks in file order.
std::vector<std::vector<Packet>> Probed(const std::string& path)
{
    std::vector<std::vector<Packet>> out;
    std::vector<Packet> video;
    for (auto& s : mp4fix::ProbeByStream(path)) {
        if (s.second.empty()) continue;
        if (s.second[0].kind == "video") video = s.second;
        else out.push_back(s.second);
    }
    out.insert(out.begin(), video);
    return out;
}

// The frames of each track against ffprobe's packets from the first at or after minPos.
void ExpectPackets(const std::vector<crfix::Got>& got, const std::vector<std::vector<Packet>>& probed, int64_t minPos)
{
    std::vector<std::vector<const FrameInfo*>> tracks(probed.size());
    for (const auto& g : got) {
        const size_t t = size_t(TrackOf(g.f));
        ASSERT_LT(t, tracks.size());
        tracks[t].push_back(&g.f);
    }
    for (size_t t = 0; t < probed.size(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        std::vector<Packet> want;
        for (const Packet& q : probed[t]) {
            if (q.pos >= minPos) want.push_back(q);
        }
        ASSERT_EQ(tracks[t].size(), want.size());
        int mismatches = 0;
        for (size_t k = 0; k < want.size(); ++k) {
            const FrameInfo& f = *tracks[t][k];
            const Packet& q = want[k];
            const bool key = f.frameType != QN_FRAME_TYPE_VIDEO || f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
            const int64_t dts = f.decodeTimeFlag ? f.decodeTimeStamp : f.timeStamp;
            if ((key != q.key || f.timeStamp != q.ptsMs || dts != q.dtsMs) && mismatches++ < 3) {
                ADD_FAILURE() << k << ": key " << key << " pts " << f.timeStamp << " dts " << dts << "; ffprobe key "
                              << q.key << " pts " << q.ptsMs << " dts " << q.dtsMs;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// The bytes of each track against ffmpeg's Annex B and ADTS output.
void ExpectBytes(const std::string& path, const Case& c, const std::vector<crfix::Got>& got, size_t tracks)
{
    std::vector<std::vector<std::string>> frames(tracks);
    std::vector<bool> keys;
    for (const auto& g : got) {
        frames[size_t(TrackOf(g.f))].emplace_back(g.payload.begin(), g.payload.end());
        if (g.f.frameType == QN_FRAME_TYPE_VIDEO) {
            keys.push_back(g.f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME);
            EXPECT_EQ(int(g.f.width), 320);
            EXPECT_EQ(int(g.f.height), 240);
        } else {
            EXPECT_EQ(int(g.f.frameEncodeType), QN_ENCODE_AUDIO_AAC);
            EXPECT_EQ(int(g.f.samplesPerSec), g.f.curChannel == 0 ? 44100 : 22050);
            EXPECT_GE(int(g.f.channels), 1);
        }
        EXPECT_EQ(g.f.frameLen, g.f.streamLen);
        EXPECT_EQ(int(g.f.streamType), QN_STREAM_TYPE_MP4VOD);
    }
    mp4fix::ExpectAnnexB(path, c.bsf, frames[0], keys);
    for (size_t t = 1; t < tracks; ++t) {
        std::string joined;
        for (const auto& b : frames[t]) joined += b;
        EXPECT_TRUE(joined == mp4fix::FfmpegOut(path, "-map 0:a:" + std::to_string(t - 1) + " -c copy -f adts"))
            << "the ADTS of sound track " << t;
    }
}

std::vector<uint8_t> MoovOf(const std::vector<uint8_t>& file)
{
    for (const auto& b : mp4fix::TopBoxes(file)) {
        if (b.type == "moov") return std::vector<uint8_t>(file.begin() + long(b.pos), file.begin() + long(b.pos + b.size));
    }
    return {};
}

#define NEED_TOOLS()                     \
    do {                                 \
        SKIP_WITHOUT("ffmpeg");          \
        SKIP_WITHOUT("ffprobe");         \
        SKIP_WITHOUT("gst-launch-1.0"); \
    } while (0)

}  // namespace

// Every file, pushed whole, byte by byte, in 1 MiB and in random pieces: the same frames,
// and per track ffprobe's packets and ffmpeg's own bytes.
TEST(Mp4VodStream, FramesOfEveryCuttingEqualFfmpeg)
{
    NEED_TOOLS();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = Make(c);
        ASSERT_FALSE(path.empty()) << "the input could not be made";
        const std::vector<uint8_t> file = testutil::ReadFile(path);
        const auto probed = Probed(path);

        const std::unique_ptr<Fed> whole = Push(mp4fix::VodPieces(file, {}));
        for (int r : whole->results) EXPECT_EQ(r, 0);
        ExpectPackets(whole->got, probed, 0);
        ExpectBytes(path, c, whole->got, probed.size());

        const std::string want = crfix::Summary(whole->got);
        const std::vector<std::pair<std::string, std::vector<size_t>>> plans = {
            {"1 byte", {1}},
            {"1 MiB", {size_t(1) << 20}},
            {"random, seed 1", testutil::PiecesRandom(file.size(), 1, 70000)},
            {"random small, seed 2", testutil::PiecesRandom(file.size(), 2, 300)},
        };
        for (const auto& plan : plans) {
            const std::unique_ptr<Fed> fed = Push(mp4fix::VodPieces(file, plan.second));
            EXPECT_EQ(crfix::Summary(fed->got), want) << plan.first;
            int failed = 0;
            for (int r : fed->results) failed += r != 0;
            EXPECT_EQ(failed, 0) << plan.first;
        }
    }
}

// A jump to a position restarts at the first key frame at or after it, in the middle
// of a run as at its start; a jump past the last key frame answers 6 until a good one.
TEST(Mp4VodStream, AJumpRestartsAtTheNextKeyFrame)
{
    NEED_TOOLS();
    const Case c = Cases()[1];
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = testutil::ReadFile(path);
    const auto probed = Probed(path);
    int64_t lastKey = 0;
    for (const Packet& q : probed[0]) {
        if (q.key) lastKey = q.pos;
    }
    const Packet& first = probed[0].front();
    const Packet& last = probed[0].back();
    for (int64_t target : {first.pos + 1, int64_t(file.size() / 2) + 17, lastKey}) {
        SCOPED_TRACE("jump to " + std::to_string(target));
        int64_t keyPos = -1;
        for (const Packet& q : probed[0]) {
            if (q.key && q.pos >= target) {
                keyPos = q.pos;
                break;
            }
        }
        ASSERT_GE(keyPos, 0);
        // At the start: the moov, then the file from the target on.
        const std::unique_ptr<Fed> fed = Push(mp4fix::VodPieces(file, {4000}, size_t(target)));
        ASSERT_FALSE(fed->got.empty());
        EXPECT_EQ(int(fed->got[0].f.frameType), QN_FRAME_TYPE_VIDEO);
        EXPECT_EQ(int(fed->got[0].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_I_FRAME);
        ExpectPackets(fed->got, probed, keyPos);

        // In the middle of a run, with a frame cut by the piece before the jump.
        Pieces pieces = mp4fix::VodPieces(file, {3001});
        size_t cut = 0;
        while (cut < pieces.size() && (pieces[cut][8] == 1 || cut < pieces.size() / 3)) ++cut;
        Pieces jumped(pieces.begin(), pieces.begin() + long(cut));
        const size_t before = jumped.size();
        for (auto& p : mp4fix::VodPieces(file, {3001}, size_t(target), false)) jumped.push_back(p);
        const std::unique_ptr<Fed> mid = Push(jumped);
        const std::vector<crfix::Got> after(mid->got.begin() + long(mid->after[before - 1]), mid->got.end());
        ExpectPackets(after, probed, keyPos);
    }
    // Past the last key frame nothing is found; a jump back to the start recovers.
    Pieces pieces = mp4fix::VodPieces(file, {}, 0);
    const std::vector<uint8_t> data = pieces.back();
    pieces.pop_back();
    pieces.push_back(mp4fix::VodPiece(false, uint64_t(last.pos), &file[size_t(last.pos)], 10));
    pieces.push_back(mp4fix::VodPiece(false, uint64_t(last.pos) + 10, &file[size_t(last.pos) + 10], 10));
    pieces.push_back(data);
    const std::unique_ptr<Fed> fed = Push(pieces);
    ASSERT_EQ(fed->results.size(), pieces.size() + 1);
    EXPECT_EQ(fed->results[pieces.size() - 3], QN_ERROR_PARAMETER);
    EXPECT_EQ(fed->results[pieces.size() - 2], QN_ERROR_PARAMETER);
    EXPECT_EQ(fed->results[pieces.size() - 1], 0);
    ExpectPackets(fed->got, probed, 0);

    // A second pass from the start, after every key frame had its header put before it
    // and every AAC frame its ADTS header: the same frames again, with the same bytes.
    Pieces twice = mp4fix::VodPieces(file, {50000});
    for (auto& p : mp4fix::VodPieces(file, {50000}, 0, false)) twice.push_back(p);
    const std::unique_ptr<Fed> again = Push(twice);
    ASSERT_EQ(again->got.size() % 2, 0u);
    const size_t half = again->got.size() / 2;
    EXPECT_EQ(crfix::Summary(std::vector<crfix::Got>(again->got.begin(), again->got.begin() + long(half))),
              crfix::Summary(std::vector<crfix::Got>(again->got.begin() + long(half), again->got.end())));
    ExpectPackets(std::vector<crfix::Got>(again->got.begin() + long(half), again->got.end()), probed, 0);
}

// Through the demuxer: detection gives 160 and the frames are those of the reader.
TEST(Mp4VodStream, TheDemuxerDetectsAndReadsIt)
{
    NEED_TOOLS();
    const Case c = Cases()[0];
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = testutil::ReadFile(path);
    const Pieces pieces = mp4fix::VodPieces(file, {20000});
    std::vector<uint8_t> all;
    std::vector<size_t> sizes;
    for (const auto& p : pieces) {
        all.insert(all.end(), p.begin(), p.end());
        sizes.push_back(p.size());
    }
    const qnfix::Run run = qnfix::Feed(0, all, sizes);
    EXPECT_EQ(run.streamType, QN_STREAM_TYPE_MP4VOD);
    const std::unique_ptr<Fed> direct = Push(pieces);
    ASSERT_EQ(run.frames.size(), direct->got.size());
    for (size_t k = 0; k < run.frames.size(); ++k) {
        EXPECT_TRUE(run.frames[k].payload == direct->got[k].payload) << k;
        EXPECT_EQ(run.frames[k].f.timeStamp, direct->got[k].f.timeStamp) << k;
    }
}

// A moov in two pieces is taken when the second arrives, a third moov piece is ignored;
// a piece's length field is set to the bytes delivered; a piece between two samples
// hands out nothing and keeps the run going.
TEST(Mp4VodStream, MoovPiecesAndLengthField)
{
    NEED_TOOLS();
    const std::string path = Make(Cases()[0]);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = testutil::ReadFile(path);
    const std::vector<uint8_t> moov = MoovOf(file);
    ASSERT_GT(moov.size(), 3000u);
    CMP4VODStream r;
    CLogicData logic;
    crfix::Collector col;
    auto call = [&](std::vector<uint8_t> p) {
        logic.JoinData(p.data(), int(p.size()));
        const int result = r.ParseData(&logic, &col);
        return std::make_pair(result, p);
    };
    EXPECT_EQ(call(mp4fix::VodPiece(true, 0, moov.data(), 3000)).first, 0);
    EXPECT_TRUE(r.Index().empty());
    EXPECT_EQ(call(mp4fix::VodPiece(false, 0, file.data(), 100)).first, QN_ERROR_PARAMETER) << "data before the moov";
    EXPECT_EQ(call(mp4fix::VodPiece(true, 3000, moov.data() + 3000, moov.size() - 3000)).first, 0);
    const size_t entries = r.Index().size();
    EXPECT_GT(entries, 0u);
    EXPECT_EQ(call(mp4fix::VodPiece(true, 0, moov.data(), 3000)).first, 0);
    EXPECT_EQ(r.Index().size(), entries);

    std::vector<uint8_t> longer = mp4fix::VodPiece(false, 0, file.data(), file.size());
    longer[4] = 0xFF;  // claims more than is there
    const auto answered = call(longer);
    EXPECT_EQ(answered.first, 0);
    uint32_t nlen = 0;
    std::memcpy(&nlen, answered.second.data() + 4, 4);
    EXPECT_EQ(nlen, uint32_t(longer.size()));
    EXPECT_EQ(col.got.size(), entries);
}

// Hostile pieces and moov boxes answer errors; nothing crashes, loops or grows beyond
// its caps (the run is under ASan/UBSan in the sanitizer build).
TEST(Mp4VodStream, HostilePiecesAndMoovBoxes)
{
    NEED_TOOLS();
    const std::string path = Make(Cases()[0]);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = testutil::ReadFile(path);
    const std::vector<uint8_t> moov = MoovOf(file);
    ASSERT_FALSE(moov.empty());
    auto one = [](CMP4VODStream& r, std::vector<uint8_t> p) {
        CLogicData logic;
        crfix::Collector col;
        if (!p.empty()) logic.JoinData(p.data(), int(p.size()));
        return r.ParseData(&logic, &col);
    };

    // Pieces under 20 bytes.
    const std::vector<uint8_t> head = mp4fix::VodPiece(true, 0, moov.data(), 16);
    for (size_t n = 0; n < 20; ++n) {
        CMP4VODStream r;
        EXPECT_EQ(one(r, std::vector<uint8_t>(head.begin(), head.begin() + long(n))), QN_ERROR_PARAMETER) << n;
    }
    // moov sizes: 0 to 7, huge, 64-bit sizes below 8 and beyond 256 MiB; no "moov".
    struct MoovHead {
        uint32_t size;
        uint64_t large;
        const char* code;
    };
    std::vector<MoovHead> heads;
    for (uint32_t s = 0; s < 8; ++s) heads.push_back({s, 0, "moov"});
    heads.push_back({1, 0, "moov"});
    heads.push_back({1, 7, "moov"});
    heads.push_back({1, (uint64_t(256) << 20) + 1, "moov"});
    heads.push_back({1, ~uint64_t(0), "moov"});
    heads.push_back({(256u << 20) + 1, 0, "moov"});
    heads.push_back({0xFFFFFFFFu, 0, "moov"});
    heads.push_back({uint32_t(moov.size()), 0, "moof"});
    for (const MoovHead& h : heads) {
        std::vector<uint8_t> box = moov;
        mp4fix::Put32(box, 0, h.size);
        std::memcpy(&box[4], h.code, 4);
        for (int k = 0; k < 8; ++k) box[8 + k] = uint8_t(h.large >> (56 - 8 * k));
        CMP4VODStream r;
        EXPECT_EQ(one(r, mp4fix::VodPiece(true, 0, box.data(), box.size())), QN_ERROR_PARAMETER)
            << h.size << "/" << h.large << " " << h.code;
    }

    // Counts of 0xFFFFFFFF in each sample table, and a constant-size track of 0xFFFFFFFF
    // samples; positions near 2^56.
    const size_t at = mp4fix::FindCode(file, "moov");
    ASSERT_NE(at, std::string::npos);
    struct Count {
        const char* box;
        size_t field;  // from the code
        uint32_t value;
    };
    const Count counts[] = {{"stts", 8, 0xFFFFFFFFu},  {"stts", 12, 0xFFFFFFFFu}, {"stsz", 12, 0xFFFFFFFFu},
                            {"stco", 8, 0xFFFFFFFFu},  {"stsc", 8, 0xFFFFFFFFu},  {"stss", 8, 0xFFFFFFFFu},
                            {"stsz", 8, 0xFFFFFFFFu},  {"stsz", 16, 40u << 20},   {"stsz", 16, 0xFFFFFFFFu}};
    for (const Count& k : counts) {
        std::vector<uint8_t> m = file;
        const size_t code = mp4fix::FindCode(m, k.box, at);
        ASSERT_NE(code, std::string::npos);
        mp4fix::Put32(m, code + k.field, k.value);
        if (std::string(k.box) == "stsz" && k.field == 8) {
            // A constant size of 100 bytes, 0xFFFFFFFF samples, as long a time table.
            mp4fix::Put32(m, code + 12, 0xFFFFFFFFu);
            const size_t stts = mp4fix::FindCode(m, "stts", at);
            mp4fix::Put32(m, stts + 8, 1);
            mp4fix::Put32(m, stts + 12, 0xFFFFFFFFu);
            mp4fix::Put32(m, code + 8, 100);
        }
        SCOPED_TRACE(std::string(k.box) + " field " + std::to_string(k.field));
        const std::unique_ptr<Fed> fed = Push(mp4fix::VodPieces(m, {65536}));
        EXPECT_LE(fed->reader->Index().size(), size_t(3 * CMP4VODStream::kMaxConstantSamples));
        for (const auto& g : fed->got) ASSERT_LE(size_t(g.f.frameLen), m.size());
        // A first sample above the frame cap is passed over, with what lies in its span.
        if (k.field == 16) {
            EXPECT_TRUE(fed->got.empty() || fed->got[0].f.frameType != QN_FRAME_TYPE_VIDEO || fed->got[0].f.frameSeq > 1);
        }
    }
    {
        Pieces pieces = mp4fix::VodPieces(file, {}, 0);
        pieces.pop_back();
        const uint64_t top = (uint64_t(1) << 56) - 1;
        for (uint64_t p : {top, top - 5, uint64_t(1) << 55}) pieces.push_back(mp4fix::VodPiece(false, p, file.data(), 5));
        const std::unique_ptr<Fed> fed = Push(pieces);
        for (size_t k = 1; k < pieces.size(); ++k) EXPECT_EQ(fed->results[k], QN_ERROR_PARAMETER) << k;
        EXPECT_TRUE(fed->got.empty());
    }

    // Damaged moov boxes and data, in random pieces.
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> m = file;
        for (int e = 0; e < 1 + int(rng() % 10); ++e) {
            const size_t where = round % 2 ? at + rng() % moov.size() : rng() % m.size();
            switch (rng() % 3) {
            case 0: m[where] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: m[where] = 0xFF; break;
            default: m[where] = 0; break;
            }
        }
        const std::unique_ptr<Fed> fed = Push(mp4fix::VodPieces(m, testutil::PiecesRandom(m.size(), unsigned(round), 9000)));
        for (const auto& g : fed->got) {
            ASSERT_GE(g.f.frameLen, 0);
            ASSERT_LE(size_t(g.f.frameLen), m.size() + moov.size()) << "round " << round;
        }
    }
}

// The moov model's offset merge: every sample of the three tracks once, at ascending
// offsets; a skipped sample is left out of the merge.
TEST(Mp4VodStream, MoovModelOffsetMergeAndSkip)
{
    NEED_TOOLS();
    const std::string path = Make(Cases()[3]);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> moov = MoovOf(testutil::ReadFile(path));
    const auto probed = Probed(path);
    ASSERT_EQ(probed.size(), 3u);
    for (int skip : {0, 1, 2, 3}) {
        SCOPED_TRACE("skip " + std::to_string(skip));
        CMoovBox box;
        ASSERT_EQ(box.Init(moov.data(), moov.size()), 0);
        EXPECT_EQ(box.SkipFrame(skip), skip == 1 || skip == 2 ? 0 : 17);
        std::vector<size_t> perTrack(3);
        int64_t last = -1;
        FILE_INDEX_INFO e;
        int progress = 0;
        for (std::memset(&e, 0, sizeof e); box.GetCurFrameWithPos(&e, progress) == 0; std::memset(&e, 0, sizeof e)) {
            EXPECT_GT(e.indexInfo.frameOffset, last);
            last = e.indexInfo.frameOffset;
            const size_t t = size_t(TrackOf(e.frameInfo));
            ASSERT_LT(t, 3u);
            const Packet& q = probed[t][perTrack[t] + (skip == 1 && t == 0) + (skip == 2 && t > 0)];
            EXPECT_EQ(e.indexInfo.frameOffset, q.pos);
            EXPECT_EQ(e.frameInfo.frameLen, q.size);
            ++perTrack[t];
        }
        for (size_t t = 0; t < 3; ++t) {
            const size_t skipped = (skip == 1 && t == 0) || (skip == 2 && t > 0) ? 1 : 0;
            EXPECT_EQ(perTrack[t] + skipped, probed[t].size()) << t;
        }
    }
}

namespace {
// The reader with a lower frame cap, so that long chunk groups are cheap to make.
class SmallCapReader : public CMP4VODStream {
public:
    explicit SmallCapReader(int cap) { m_nMaxFrameLen = cap; }
};
}  // namespace

// A chunk group that would hold more than the frame cap goes out at once: the frames
// still come once each, each track in its own order.
TEST(Mp4VodStream, ALongChunkGroupGoesOutAtTheFrameCap)
{
    NEED_TOOLS();
    const Case c = Cases()[4];
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = testutil::ReadFile(path);
    const auto probed = Probed(path);
    int64_t largest = 0;
    for (const auto& t : probed) {
        for (const Packet& q : t) largest = std::max(largest, q.size);
    }
    SmallCapReader reader(int(largest) + 1000);
    const std::unique_ptr<Fed> fed = Push(mp4fix::VodPieces(file, {7000}), &reader);
    ExpectPackets(fed->got, probed, 0);
    ExpectBytes(path, c, fed->got, probed.size());
}
