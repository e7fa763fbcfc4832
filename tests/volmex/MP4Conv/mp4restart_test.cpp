// The MP4/MOV converter's restart mode (a new numbered file at each format change), its
// refusal of video codecs the writers do not take, the restart mode without a path, and
// the header backup of a conversion under way.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FsFixtures.h"
#include "Mp4ConvUtil.h"
#include "mp4/MP4Volmex.h"

using Kavro::Volmex::CMP4Volmex;
using mp4t::Bytes;

namespace {

std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.insert(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

std::string NewDir(const std::string& name)
{
    const std::string dir = testutil::TempPath("") + "_" + name;
    mkdir(dir.c_str(), 0755);
    return dir;
}

size_t VideoCount(const std::string& path)
{
    size_t n = 0;
    for (const auto& p : testutil::ProbePackets(path)) {
        n += p.codecType == "video" ? 1 : 0;
    }
    return n;
}

// A tiny Annex B picture: an IDR or non-IDR slice NAL behind a start code.
Bytes Picture(bool key)
{
    return {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88, 0x84, 0x21, 0xA0};
}

QN_FRAME_INFO VideoFrame(Bytes& data, int sub, int codec, int w, int h, int rate, int stamp)
{
    QN_FRAME_INFO f;
    std::memset(&f, 0, sizeof(f));
    f.frameType = 1;
    f.frameSubType = sub;
    f.frameEncodeType = codec;
    f.streamPointer = data.data();
    f.streamLen = static_cast<int32_t>(data.size());
    f.width = w;
    f.height = h;
    f.frameRate = rate;
    f.timeStamp = stamp;
    return f;
}

uint64_t BoxSize(const Bytes& f, size_t at)
{
    return (uint64_t(f[at]) << 24) | (uint64_t(f[at + 1]) << 16) | (uint64_t(f[at + 2]) << 8) | f[at + 3];
}

// Sets the size of the head's media box to reach the given end; false when the file does
// not start with ftyp, free and mdat.
bool CloseMediaBox(Bytes& f, size_t end)
{
    size_t at = 0;
    for (const char* type : {"ftyp", "free"}) {
        if (at + 8 > f.size() || std::memcmp(&f[at + 4], type, 4) != 0) {
            return false;
        }
        at += static_cast<size_t>(BoxSize(f, at));
    }
    if (at + 8 > f.size() || std::memcmp(&f[at + 4], "mdat", 4) != 0) {
        return false;
    }
    const uint64_t size = end - at;
    if (BoxSize(f, at) == 1) {
        for (int i = 0; i < 8; ++i) {
            f[at + 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (56 - 8 * i));
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
        }
    }
    return true;
}

struct ExceptionLog {
    std::vector<int> codes;
    static void Cb(int code, void* user) { static_cast<ExceptionLog*>(user)->codes.push_back(code); }
};

}  // namespace

// A picture-size change in the restart mode: the frames before the changing I frame
// stay in the first file, the rest go to the next one, named from the last path
// component only; both are complete, with the base time in the first and the rotation
// in both.
TEST(Mp4Restart, SizeChangeGivesTwoNumberedFiles)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    mp4t::KavPart a, b;
    a.frames = b.frames = 20;
    b.width = 176;
    b.height = 144;
    const mp4t::KavSource src = mp4t::MakeKav({a, b}, {}, 14, 0, 40);
    ASSERT_EQ(src.video.size(), 40u);
    struct Case {
        const char* folder;
        const char* name;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"plain", "out.mp4", {"out.mp4", "out_1.mp4"}},
        {"cam.v1", "rec", {"rec", "rec_1"}},
    };
    const std::vector<mp4t::Setting> settings = {
        {"mutiMode", 1}, {"mp4_base_time", 1600000000}, {"mp4_display_angle", 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = NewDir(c.folder);
        const std::string path = dir + "/" + c.name;
        const mp4t::Result r = mp4t::ConvertFile(VX_MP4, src.bytes, path, settings);
        ASSERT_EQ(r.open, 0);
        EXPECT_EQ(r.end, 0);
        ASSERT_EQ(FilesIn(dir), c.expected);
        const std::string second = dir + "/" + *std::next(c.expected.begin());
        for (const std::string& f : {path, second}) {
            EXPECT_EQ(mp4t::DecodeErrors(f), "") << f;
            EXPECT_EQ(VideoCount(f), 20u) << f;
            EXPECT_NE(testutil::ProbeEntries(f, "stream_side_data=rotation", "-select_streams v").find("rotation=-90"),
                      std::string::npos)
                << f;
        }
        EXPECT_EQ(mp4t::StreamField(path, "v", "width"), "160");
        EXPECT_EQ(mp4t::StreamField(second, "v", "width"), "176");
        // Only the first I frame of the conversion carries the base time.
        EXPECT_NE(testutil::ProbeEntries(path, "format_tags=creation_time").find("2020-09-13T12:26:40"),
                  std::string::npos);
        EXPECT_EQ(testutil::ProbeEntries(second, "format_tags=creation_time").find("2020-09-13T12:26:40"),
                  std::string::npos);
    }
}

// Which changes start a new file: codec and size at I frames; a rate once it has held
// for a second of frames (a splice moves the estimate for a frame or two), never with
// rate reset on; nothing at P frames.
TEST(Mp4Restart, WhatStartsANewFile)
{
    struct Step {
        int sub, codec, w, h, rate;
        int repeat = 1;
    };
    struct Case {
        const char* name;
        bool rateReset;
        std::vector<Step> steps;
        int files;
    };
    const Case cases[] = {
        {"same", false, {{0, 4, 160, 120, 25}, {1, 4, 160, 120, 25}, {0, 4, 160, 120, 25}}, 1},
        {"size", false, {{0, 4, 160, 120, 25}, {1, 4, 160, 120, 25}, {0, 4, 176, 144, 25}}, 2},
        {"height only", false, {{0, 4, 160, 120, 25}, {0, 4, 160, 144, 25}}, 2},
        {"rate held a second", false,
         {{0, 4, 160, 120, 25}, {1, 4, 160, 120, 25, 24}, {0, 4, 160, 120, 30}, {1, 4, 160, 120, 30, 29},
          {0, 4, 160, 120, 30}},
         2},
        {"rate for less than a second", false,
         {{0, 4, 160, 120, 25}, {1, 4, 160, 120, 25, 24}, {0, 4, 160, 120, 30}, {1, 4, 160, 120, 30, 27},
          {0, 4, 160, 120, 30}},
         1},
        {"rate blip at a size change", false,
         {{0, 4, 160, 120, 25}, {1, 4, 160, 120, 25, 24}, {0, 4, 176, 144, 26}, {1, 4, 176, 144, 25, 24},
          {0, 4, 176, 144, 25}, {1, 4, 176, 144, 25, 24}, {0, 4, 176, 144, 25}},
         2},
        {"rate with reset", true,
         {{0, 4, 160, 120, 25}, {1, 4, 160, 120, 30, 40}, {0, 4, 160, 120, 30}},
         1},
        {"codec with reset", true, {{0, 4, 160, 120, 25}, {0, 2, 160, 120, 25}}, 2},
        {"smart I", false, {{0, 4, 160, 120, 25}, {18, 4, 176, 144, 25}, {20, 4, 160, 120, 25}}, 3},
        {"P frame size", false, {{0, 4, 160, 120, 25}, {1, 4, 176, 144, 25}}, 1},
        {"three sizes", false, {{0, 4, 160, 120, 25}, {0, 4, 176, 144, 25}, {0, 4, 160, 120, 25}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = NewDir("steps");
        const std::string path = dir + "/clip.mov";
        CMP4Volmex conv(VX_MOV, BL_STREAM_TYPE_MOV);
        ASSERT_EQ(conv.CreateContxt(const_cast<char*>(path.c_str()), 0), 0);
        ASSERT_EQ(conv.SetConvertMode(1), 0);
        conv.SetConvertRateResetEnable(c.rateReset ? 1 : 0);
        int stamp = 0;
        for (const Step& s : c.steps) {
            for (int k = 0; k < s.repeat; ++k) {
                Bytes pic = Picture(s.sub != 1);
                QN_FRAME_INFO f = VideoFrame(pic, s.sub, s.codec, s.w, s.h, s.rate, stamp);
                stamp += 40;
                int len = 0;
                EXPECT_EQ(conv.Volmex(nullptr, len, &f), 0);
            }
        }
        conv.EndInput();
        EXPECT_EQ(conv.GetFileCount(), c.files);
        EXPECT_EQ(FilesIn(dir).size(), static_cast<size_t>(c.files));
        if (c.files >= 2) {
            EXPECT_EQ(FilesIn(dir).count("clip_1.mov"), 1u);
        }
    }
}

// Video codecs the writers are not given (SVAC, the third H.264 number, unknown ones):
// every I frame answers 2 with the exception callback, and nothing is written.
TEST(Mp4Restart, RefusedVideoCodecs)
{
    for (int codec : {11, 8, 0, 35}) {
        SCOPED_TRACE(codec);
        mp4t::PositionedSink sink;
        ExceptionLog log;
        CMP4Volmex conv(VX_MP4, BL_STREAM_TYPE_MP4);
        conv.SetFileCallBack(&mp4t::PositionedSink::Cb, &sink);
        conv.SetExceptionCallBack(&ExceptionLog::Cb, &log);
        ASSERT_EQ(conv.CreateContxt(nullptr, 0), 0);
        const size_t header = sink.data.size();
        Bytes pic = Picture(true);
        QN_FRAME_INFO f = VideoFrame(pic, 0, codec, 160, 120, 25, 0);
        int len = 0;
        EXPECT_EQ(conv.Volmex(nullptr, len, &f), 2);
        f.frameSubType = 18;
        EXPECT_EQ(conv.Volmex(nullptr, len, &f), 2);
        EXPECT_EQ(log.codes, std::vector<int>({2, 2}));
        EXPECT_EQ(sink.data.size(), header);
    }
    // A carried codec passes, and a null frame is refused.
    mp4t::PositionedSink sink;
    CMP4Volmex conv(VX_MP4, BL_STREAM_TYPE_MP4);
    conv.SetFileCallBack(&mp4t::PositionedSink::Cb, &sink);
    ASSERT_EQ(conv.CreateContxt(nullptr, 0), 0);
    Bytes pic = Picture(true);
    QN_FRAME_INFO f = VideoFrame(pic, 0, 12, 160, 120, 25, 0);
    int len = 0;
    EXPECT_NE(conv.Volmex(nullptr, len, &f), 2);
    EXPECT_EQ(conv.Volmex(nullptr, len, nullptr), 4);
}

// Writes that fail answer 7: a short write on a full file system with the exception
// callback. A device is not an output file at all. After a restart whose name is
// taken, that frame answers 5 and every later one 7.
TEST(Mp4Restart, FailedWrites)
{
    {
        CMP4Volmex conv(VX_MP4, BL_STREAM_TYPE_MP4);
        EXPECT_EQ(conv.CreateContxt(const_cast<char*>("/dev/full"), 0), -1);
    }
    fsfix::SmallTmpfs fs(8192);
    if (fs.ok()) {
        ExceptionLog log;
        CMP4Volmex conv(VX_MP4, BL_STREAM_TYPE_MP4);
        conv.SetExceptionCallBack(&ExceptionLog::Cb, &log);
        const std::string path = fs.dir() + "/full.mp4";
        ASSERT_EQ(conv.CreateContxt(const_cast<char*>(path.c_str()), 0), 0);
        Bytes pic(16384, 0x11);
        std::memcpy(pic.data(), Picture(true).data(), 9);
        QN_FRAME_INFO f = VideoFrame(pic, 0, 4, 160, 120, 25, 0);
        int len = 0;
        log.codes.clear();
        EXPECT_EQ(conv.Volmex(nullptr, len, &f), VXERR_FileWrite);
        EXPECT_EQ(log.codes, std::vector<int>({VXERR_FileWrite}));
    }
    const std::string dir = NewDir("blocked");
    ASSERT_EQ(mkdir((dir + "/x_1.mp4").c_str(), 0755), 0);  // the next name is taken
    const std::string path = dir + "/x.mp4";
    ExceptionLog log;
    CMP4Volmex conv(VX_MP4, BL_STREAM_TYPE_MP4);
    conv.SetExceptionCallBack(&ExceptionLog::Cb, &log);
    ASSERT_EQ(conv.CreateContxt(const_cast<char*>(path.c_str()), 0), 0);
    ASSERT_EQ(conv.SetConvertMode(1), 0);
    Bytes key = Picture(true), p = Picture(false);
    QN_FRAME_INFO i1 = VideoFrame(key, 0, 4, 160, 120, 25, 0);
    QN_FRAME_INFO i2 = VideoFrame(key, 0, 4, 176, 144, 25, 40);
    QN_FRAME_INFO p2 = VideoFrame(p, 1, 4, 176, 144, 25, 80);
    int len = 0;
    EXPECT_EQ(conv.Volmex(nullptr, len, &i1), 0);
    EXPECT_EQ(conv.Volmex(nullptr, len, &i2), VXERR_FileOpen);
    EXPECT_EQ(conv.Volmex(nullptr, len, &p2), VXERR_FileWrite);
    EXPECT_EQ(conv.GetFileCount(), 2);
    EXPECT_TRUE(log.codes.empty());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 100);  // the first file got its tail
}

// Without an output path the restart mode is refused: further files would be written
// through the one callback over the first.
TEST(Mp4Restart, RestartModeNeedsAPath)
{
    mp4t::PositionedSink sink;
    CMP4Volmex conv(VX_MP4, BL_STREAM_TYPE_MP4);
    conv.SetFileCallBack(&mp4t::PositionedSink::Cb, &sink);
    ASSERT_EQ(conv.CreateContxt(nullptr, 0), 0);
    EXPECT_EQ(conv.SetConvertMode(1), VXERR_NoSupport);
    EXPECT_EQ(conv.ConvertMode(), 0);
    EXPECT_EQ(conv.SetConvertMode(0), 0);

    // Through the exported functions: one file, its head written once.
    SKIP_WITHOUT("ffmpeg");
    mp4t::KavPart a, b;
    a.frames = b.frames = 10;
    b.width = 176;
    b.height = 144;
    const mp4t::KavSource src = mp4t::MakeKav({a, b}, {}, 14, 0, 40);
    int headerWrites = 0;
    const mp4t::Result r = mp4t::ConvertProc(VX_MP4, src.bytes, {{"mutiMode", 1}}, {}, &headerWrites);
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(headerWrites, 1);
    const std::string path = testutil::TempPath(".mp4");
    testutil::WriteFile(path, r.out.data(), r.out.size());
    EXPECT_EQ(VideoCount(path), 20u);
}

// The backup taken while a conversion runs, written where it says into a copy of the
// output so far, makes a file that plays every sample written completely.
TEST(Mp4Restart, BackupMakesPartialOutputPlayable)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    mp4t::KavPart part;
    part.frames = 50;
    const mp4t::KavSource src = mp4t::MakeKav({part}, mp4t::AdtsFrames(16000, 2.0), 26, 4, 64);
    for (const mp4t::Target& t : mp4t::Targets()) {
        SCOPED_TRACE(t.type);
        mp4t::PositionedSink sink;
        VXHANDLE h = nullptr;
        ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, t.type, &mp4t::PositionedSink::Cb,
                              &mp4t::PositionedSink::Frames, &sink, &h),
                  0);
        Bytes in = src.bytes;
        const size_t half = in.size() / 2;
        ASSERT_EQ(VX_InputData(h, in.data(), static_cast<int>(half)), 0);
        VXOutputData backup;
        std::memset(&backup, 0, sizeof(backup));
        ASSERT_EQ(VX_GetBackup(h, &backup), 0);
        ASSERT_NE(backup.data_pointer, nullptr);
        ASSERT_GT(backup.data_size, 0);
        ASSERT_EQ(backup.offset_type, 0);
        Bytes partial = sink.data;
        const size_t written = partial.size();
        const size_t at = static_cast<size_t>(backup.offset_pos64);
        ASSERT_LE(at, written);
        ASSERT_GE(backup.data_size, 8);
        if (partial.size() < at + static_cast<size_t>(backup.data_size)) {
            partial.resize(at + static_cast<size_t>(backup.data_size));
        }
        std::memcpy(partial.data() + at, backup.data_pointer, static_cast<size_t>(backup.data_size));
        if (t.type != VX_MP4_NOSEEK && at == written) {
            // The backup is the index for the end of the output; the media box at the
            // head still has the size it was opened with, which the writer only sets at
            // the tail. Closing it over the media written so far is the caller's part.
            ASSERT_TRUE(CloseMediaBox(partial, written));
        }
        // The rest of the input, and the finished file for reference.
        ASSERT_EQ(VX_InputData(h, in.data() + half, static_cast<int>(in.size() - half)), 0);
        ASSERT_EQ(VX_EndInput(h), 0);
        VX_Close(h);
        const std::string whole = testutil::TempPath(t.ext);
        testutil::WriteFile(whole, sink.data.data(), sink.data.size());
        const std::string cut = testutil::TempPath(t.ext);
        testutil::WriteFile(cut, partial.data(), partial.size());

        EXPECT_EQ(mp4t::DecodeErrors(cut), "");
        // Every sample of the finished file that lies wholly in the part written before
        // the backup is in the patched copy.
        std::string posText;
        testutil::Run("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 '" + whole + "'", &posText);
        size_t expected = 0;
        size_t total = 0;
        for (size_t i = 0; i < posText.size();) {
            const size_t nl = posText.find('\n', i);
            const std::string line = posText.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
            i = nl == std::string::npos ? posText.size() : nl + 1;
            const size_t comma = line.find(',');
            if (comma == std::string::npos) {
                continue;
            }
            ++total;
            const size_t size = std::stoul(line.substr(0, comma));
            const size_t pos = std::stoul(line.substr(comma + 1));
            expected += pos + size <= written ? 1 : 0;
        }
        EXPECT_GT(expected, 10u);
        EXPECT_LT(expected, total);
        EXPECT_EQ(testutil::ProbePackets(cut).size(), expected);
    }
}

// A callback may take the backup of its own conversion; the piece it was handed stays
// intact.
TEST(Mp4Restart, BackupFromInsideTheCallback)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    mp4t::KavPart part;
    part.frames = 30;
    const mp4t::KavSource src = mp4t::MakeKav({part}, mp4t::AdtsFrames(16000, 2.0), 26, 4, 64);
    struct Sink {
        mp4t::PositionedSink out;
        VXHANDLE h = nullptr;
        int backups = 0;
        static void Cb(unsigned char* p, int n, int64_t offset, int64_t origin, void* user)
        {
            Sink& s = *static_cast<Sink*>(user);
            if (s.h != nullptr) {
                VXOutputData b;
                std::memset(&b, 0, sizeof(b));
                if (VX_GetBackup(s.h, &b) == 0 && b.data_size > 0) {
                    ++s.backups;
                }
            }
            mp4t::PositionedSink::Cb(p, n, offset, origin, &s.out);
        }
    };
    Sink sink;
    ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_MP4, &Sink::Cb, &mp4t::PositionedSink::Frames, &sink, &sink.h),
              0);
    Bytes in = src.bytes;
    ASSERT_EQ(VX_InputData(sink.h, in.data(), static_cast<int>(in.size())), 0);
    ASSERT_EQ(VX_EndInput(sink.h), 0);
    VX_Close(sink.h);
    EXPECT_GT(sink.backups, 10);
    const std::string path = testutil::TempPath(".mp4");
    testutil::WriteFile(path, sink.out.data.data(), sink.out.data.size());
    EXPECT_EQ(mp4t::DecodeErrors(path), "");
    EXPECT_EQ(VideoCount(path), 30u);
    EXPECT_TRUE(mp4t::VideoNals(path, false) == mp4t::Nals([&] {
                    Bytes all;
                    for (const auto& au : src.video) {
                        kavfix::Append(all, au.data);
                    }
                    return all;
                }()));
}

// A single picture-size change in a spliced transport stream: the demuxer's rate
// estimate moves for a frame or two at the splice, which starts no file of its own.
TEST(Mp4Restart, SpliceWithOneSizeChangeGivesTwoFiles)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string a = testutil::TempPath(".ts"), b = testutil::TempPath(".ts");
    const std::string common = "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -an -f mpegts";
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -t 3 " + common + " " + a));
    // The second part starts 21 ms late, as a camera's splice does.
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -t 3 " + common +
                                 " -output_ts_offset 3.021 " + b));
    Bytes src = testutil::ReadFile(a);
    const Bytes second = testutil::ReadFile(b);
    src.insert(src.end(), second.begin(), second.end());
    const std::string dir = NewDir("splice");
    const mp4t::Result r = mp4t::ConvertFile(VX_MP4, src, dir + "/cam.mp4", {{"mutiMode", 1}});
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"cam.mp4", "cam_1.mp4"}));
    EXPECT_EQ(VideoCount(dir + "/cam.mp4") + VideoCount(dir + "/cam_1.mp4"), 150u);
}
