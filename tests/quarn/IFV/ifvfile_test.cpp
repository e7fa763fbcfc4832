// IFV recordings: files built around the access units of an ffmpeg H.264 stream through
// the IFV file reader (frames, key flags, times, file information, damaged copies), and
// the same units pushed as an IFV stream through the demuxer's functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FileAnalzyer/Company/IfvFile/IfvFile.h"
#include "FileReaderFixtures.h"
#include "IfvFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;
using ifvfix::Bytes;

namespace {

// Source material for the tests here: units are consecutive slices of whole, in file order, so
// whole can be pushed as a stream while the units are wrapped into IFV images. An empty units list
// means that making the stream failed.
struct Stream {
    Bytes whole;
    std::vector<ifvfix::Unit> units;  // times in milliseconds
};

// 3 s of libx264 defaults (B-frames) with a key frame every 25 frames, cut into access
// units where ffprobe puts its packets.
const Stream& Made()
{
    // Built once per process and shared by the tests. The flag is set before the work starts, so a
    // failed ffmpeg run is not tried again and later callers get the same empty stream.
    static Stream s;
    static bool made = false;
    if (made) return s;
    made = true;
    const std::string path = testutil::TempPath(".h264");
    if (!testutil::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -pix_fmt yuv420p -c:v libx264 "
                          "-x264-params keyint=25:min-keyint=25:scenecut=0 -f h264 '" +
                          path + "'")) {
        return s;
    }
    s.whole = testutil::ReadFile(path);
    std::string out;
    // nk=0 keeps the key names in the output, so the fields below are found by name and their
    // order in the line does not matter.
    testutil::Run("ffprobe -v error -show_entries packet=pos,size,flags -of csv=p=0:nk=0 '" + path + "'", &out);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        long long pos = -1, size = 0;
        bool key = false;
        std::istringstream fields(line);
        std::string kv;
        while (std::getline(fields, kv, ',')) {
            const size_t eq = kv.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
            if (k == "pos") pos = std::atoll(v.c_str());
            if (k == "size") size = std::atoll(v.c_str());
            if (k == "flags") key = v.find('K') != std::string::npos;
        }
        // One packet without a usable position or size, or reaching past the file, drops the whole
        // list. The tests then skip and never compare against a stream with units missing.
        if (pos < 0 || size <= 0 || static_cast<size_t>(pos + size) > s.whole.size()) {
            s.units.clear();
            return s;
        }
        ifvfix::Unit u;
        u.bytes.assign(s.whole.begin() + pos, s.whole.begin() + pos + size);
        u.key = key;
        // The size is taken before the push, so unit 0 gets 0 ms, unit 1 gets 40 ms and unit 25
        // gets 1000 ms. Times follow stream order and rise steadily even with B frames.
        u.time = static_cast<uint32_t>(s.units.size() * 40);
        s.units.push_back(u);
    }
    return s;
}

// Turns milliseconds into the file's time units: at scale 10 the unit at 80 ms is stored as 800,
// and the reader has to bring it back to 80. Scale 0 leaves the times as they are.
std::vector<ifvfix::Unit> Scaled(const std::vector<ifvfix::Unit>& units, uint32_t scale)
{
    std::vector<ifvfix::Unit> out = units;
    for (ifvfix::Unit& u : out) u.time *= scale == 0 ? 1 : scale;
    return out;
}

// The -1 values differ from the results the tests expect, so a call that fails to write its output
// shows up in the comparison.
struct Parsed {
    int rc = -1;
    readerfix::Collector c;
    int process = -1;
    int count = -1;
};

// Parses an image; every indexed frame is read back by index and must match the pass.
void Parse(const Bytes& image, Parsed& out)
{
    const std::string path = testutil::TempPath(".ifv");
    testutil::WriteFile(path, image.data(), image.size());
    CIfvFile reader;
    IFileManipPtr file = readerfix::OpenRead(path);
    out.rc = reader.ParseFile(file, &out.c);
    reader.GetProcess(&out.process);
    reader.GetIndexCount(-1, &out.count);
    for (const readerfix::Entry& e : out.c.entries) {
        QN_INDEX_INFO index = e.index;
        FrameInfo frame{};
        // ASSERT macros need a function returning void, which is why the results leave through
        // out. The index and frame are fresh locals, so the entry recorded during the pass stays
        // unchanged for the comparison.
        ASSERT_EQ(0, reader.GetFrameByIndex(&index, &frame, nullptr));
        ASSERT_EQ(Bytes(frame.framePointer, frame.framePointer + frame.frameLen), e.bytes);
    }
    int64_t offset = 0;
    FrameInfo frame{};
    // This reader gives frames by index only: sequential reading and both seeks must answer -1,
    // after a good parse as well as a damaged one.
    EXPECT_EQ(reader.ReadOneFrame(&offset, &frame, nullptr), -1);
    EXPECT_EQ(reader.SeekByTime(0), -1);
    EXPECT_EQ(reader.SeekByFileOffset(0, 0), -1);
    std::remove(path.c_str());
}

class IfvFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT("ffmpeg");
        SKIP_WITHOUT("ffprobe");
        // The stream should hold 75 units. The damage test relies on a second segment after the
        // first 40 frames, so a much shorter stream could not serve it.
        if (Made().units.size() < 50) GTEST_SKIP() << "ffmpeg could not make the stream";
    }
};

TEST_F(IfvFile, FramesAreTheAccessUnits)
{
    // Pairs build options with the codec the reader must report. Both H264 and X264 map to H.264,
    // while the unknown tag gives 0 and its frames still come out.
    struct Case {
        ifvfix::Options options;
        int codec;
    };
    const Case cases[] = {
        {{10, "H264", "PCMA", 40}, QN_ENCODE_VIDEO_KV_H264},
        {{0, "X264", "PCMU", 7}, QN_ENCODE_VIDEO_KV_H264},
        {{1000, "H264", "PCMA", 1000}, QN_ENCODE_VIDEO_KV_H264},
        {{1, "ABCD", "PCMA", 25}, 0},
    };
    const std::vector<ifvfix::Unit>& units = Made().units;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options.video) + " scale " + std::to_string(c.options.timeScale));
        const ifvfix::Built built = ifvfix::Build(Scaled(units, c.options.timeScale), c.options);
        Parsed p;
        Parse(built.image, p);
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(p.process, 100);
        ASSERT_EQ(p.c.entries.size(), units.size());
        EXPECT_EQ(p.count, static_cast<int>(units.size()));
        uint32_t keys = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            const readerfix::Entry& e = p.c.entries[i];
            EXPECT_EQ(e.frame.frameType, QN_FRAME_TYPE_VIDEO);
            EXPECT_EQ(e.frame.streamType, QN_STREAM_TYPE_IFV);
            EXPECT_EQ(e.frame.frameEncodeType, c.codec);
            EXPECT_EQ(e.frame.frameSeq, static_cast<int32_t>(i + 1));
            EXPECT_EQ(e.frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, units[i].key) << i;
            // The reader must undo the scaling done by Scaled. With scale 0 there is nothing to
            // divide by, and each time stamp is expected to be 0.
            EXPECT_EQ(e.frame.timeStamp, c.options.timeScale == 0 ? 0 : static_cast<int32_t>(units[i].time));
            ASSERT_EQ(e.bytes, units[i].bytes) << i;
            // The item starts with the frame's file offset, 32 bits little-endian: bytes 00 02 00
            // 00 mean 512. The top byte is widened to unsigned first, so that offsets of 2 GB and
            // more do not turn negative.
            const uint8_t* item = &built.image[built.items[i]];
            EXPECT_EQ(e.index.frameOffset, int64_t(item[0] | item[1] << 8 | item[2] << 16 | uint32_t(item[3]) << 24));
            if (units[i].key) ++keys;
        }
        // Rounds up, as a last group shorter than 25 still opens with a key frame: 75 units give
        // 99 / 25 = 3 keys, 76 would give 4.
        EXPECT_EQ(keys, (units.size() + 24) / 25);
        EXPECT_EQ(p.c.fileInfos, 1);
        EXPECT_EQ(p.c.fileInfo.keyframenum, keys);
        EXPECT_EQ(p.c.fileInfo.videonum, units.size());
        EXPECT_EQ(p.c.fileInfo.audionum, 0u);
        EXPECT_EQ(p.c.fileInfo.filesize64, static_cast<int64_t>(built.image.size()));
        EXPECT_EQ(p.c.fileInfo.duration, units.size() / 25);
    }
}

TEST_F(IfvFile, DamagedCopiesEndCleanly)
{
    const std::vector<ifvfix::Unit>& units = Made().units;
    const ifvfix::Built built = ifvfix::Build(units);
    // One 32-bit overwrite at offset at, with the result and frame count expected after it.
    struct Patch {
        const char* name;
        size_t at;
        uint32_t value;
        int rc;
        size_t frames;  // frames indexed
    };
    const size_t second = built.segments.at(1);
    // A bad size in the second segment ends the pass quietly with the first 40 frames, and a bad
    // item costs only its own frame. A wrong segment GUID is reported as an error, yet the 40
    // frames already indexed remain.
    const Patch patches[] = {
        {"second segment obSize 0", second + 16, 0, 0, 40},
        {"second segment obSize past the file", second + 16, 0xFFFFFFF0u, 0, 40},
        {"second segment IndexCount1 huge", second + 28, 0xFFFFFFFFu, 0, units.size()},
        {"first item past the file", built.items[0], static_cast<uint32_t>(built.image.size()), 0, units.size() - 1},
        {"first item size past the file", built.items[0] + 4, 0xFFFFFFFFu, 0, units.size() - 1},
        {"header object obSize huge", 16, 0x7FFFFFFFu, QN_ERROR_BAD_FORMATTED, 0},
        {"header fileSize 0", 60, 0, 0, 0},
        {"wrong file header GUID", 3, 0xAA, QN_ERROR_BAD_FORMATTED, 0},
        {"wrong segment GUID", second, 0, QN_ERROR_BAD_FORMATTED, 40},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.name);
        Bytes b = built.image;
        ifvfix::Put32(b, patch.at, patch.value);
        Parsed p;
        Parse(b, p);
        EXPECT_EQ(p.rc, patch.rc);
        EXPECT_EQ(p.c.entries.size(), patch.frames);
        EXPECT_EQ(p.process, 100);
        EXPECT_EQ(p.count, static_cast<int>(patch.frames));
        // File information must not be handed out when the parse fails before its first frame. The
        // wrong segment GUID case, which fails after 40 frames, is left unchecked here.
        if (patch.rc == QN_ERROR_BAD_FORMATTED && patch.frames == 0) EXPECT_EQ(p.c.fileInfos, 0);
    }
    // Cut anywhere, and mutated anywhere: no frame reaches past the file.
    std::mt19937 rng(140);
    // Even runs cut the copy to anything from 0 bytes to one less than its full size; odd runs
    // overwrite 20 random positions. The result code is not compared, since random damage may or
    // may not hit something the reader rejects.
    for (int run = 0; run < 80; ++run) {
        Bytes b = built.image;
        if (run % 2 == 0) {
            b.resize(rng() % b.size());
        } else {
            for (int k = 0; k < 20; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        }
        Parsed p;
        Parse(b, p);
        EXPECT_EQ(p.process, 100);
        for (const readerfix::Entry& e : p.c.entries) {
            EXPECT_LE(e.index.frameOffset + static_cast<int64_t>(e.bytes.size()), static_cast<int64_t>(b.size()));
        }
    }
}

// Frames through the demuxer's stream functions: the records and bytes a caller sees.
struct StreamRun {
    int streamType = -1;
    std::vector<std::pair<int, Bytes>> frames;  // sub-type, bytes
};

// Feeds input in chunks of piece bytes and collects the frames after each one. piece must not be
// 0, or the loop would never advance.
StreamRun Push(int type, const Bytes& input, size_t piece)
{
    StreamRun run;
    void* h = QN_CreateQuarnEx(type, 1 << 20);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return run;
    auto take = [&]() {
        QN_FRAME_INFO f;
        // The record is cleared before each call, so no field carries over from the previous
        // frame. The loop stops at the first nonzero result, and the bytes are copied so that they
        // outlive the handle.
        while (std::memset(&f, 0, sizeof f), QN_GetOneFrame(h, &f) == 0) {
            run.frames.emplace_back(f.frameSubType, Bytes(f.framePointer, f.framePointer + f.frameLen));
        }
    };
    for (size_t at = 0; at < input.size(); at += piece) {
        Bytes chunk(input.begin() + at, input.begin() + std::min(input.size(), at + piece));
        QN_ParseData(h, chunk.data(), static_cast<int>(chunk.size()));
        take();
    }
    // The end of the last access unit is not known until the flush, so the frames are drained once
    // more, before the handle is destroyed.
    QN_FlushBuffer(h);
    take();
    QN_GetStreamType(h, &run.streamType);
    QN_Destroy(h);
    return run;
}

TEST_F(IfvFile, PushedStreamIsReadAsRawH264)
{
    const Stream& s = Made();
    // One push of everything, then pieces smaller than many frames; 37 bytes splits units across
    // many calls. The raw H.264 run is the reference for sub-types as well as bytes.
    for (size_t piece : {s.whole.size(), size_t(1000), size_t(37)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const StreamRun ifv = Push(QN_STREAM_TYPE_IFV, s.whole, piece);
        const StreamRun raw = Push(QN_STREAM_TYPE_RAW_H264, s.whole, piece);
        EXPECT_EQ(ifv.streamType, QN_STREAM_TYPE_IFV);
        ASSERT_EQ(ifv.frames.size(), s.units.size());
        ASSERT_EQ(ifv.frames.size(), raw.frames.size());
        for (size_t i = 0; i < ifv.frames.size(); ++i) {
            EXPECT_EQ(ifv.frames[i], raw.frames[i]) << i;
        }
        // The last access unit comes out at the flush.
        EXPECT_EQ(ifv.frames.back().second, s.units.back().bytes);
    }
}

}  // namespace

namespace {

TEST_F(IfvFile, ByIndexReadsDuringThePassGiveThePassBytes)
{
    std::vector<ifvfix::Unit> units;
    for (int copy = 0; copy < 8; ++copy) {
        for (const ifvfix::Unit& u : Made().units) {
            units.push_back(u);
            // The copied times would start again at 0 with every copy. Here the size is read after
            // the push, so the first unit gets 40 and the 76th, which opens the second copy, gets
            // 3040.
            units.back().time = static_cast<uint32_t>(units.size() * 40);
        }
    }
    const ifvfix::Built built = ifvfix::Build(units);
    const std::string path = testutil::TempPath(".ifv");
    ASSERT_TRUE(testutil::WriteFile(path, built.image.data(), built.image.size()));
    readerfix::Collector pass;
    CIfvFile reader;
    IFileManipPtr file = readerfix::OpenRead(path);
    std::vector<std::pair<int64_t, Bytes>> seen;
    const int rc = readerfix::ReadNewestDuringPass(
        reader, file, pass, [](const FrameInfo& f) { return Bytes(f.framePointer, f.framePointer + f.frameLen); },
        [](CIfvFile& r) {
            int process = -1;
            r.GetProcess(&process);
            EXPECT_LE(process, 100);
        },
        seen);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(pass.entries.size(), units.size());
    // Each pair holds a frame's index number and the bytes read while the pass was running, so the
    // number leads straight to the source unit.
    for (const auto& s : seen) EXPECT_EQ(s.second, units[static_cast<size_t>(s.first)].bytes);
}

}  // namespace
