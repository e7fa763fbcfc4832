// Files the library creates and what it answers about them: every kind of path an
// output may name (a file, a link, a device, a folder, a missing folder, a FIFO, a taken
// restart name), writes that run out of room for every target family, the restart
// mode's bound on the files one input can make, a damaged key frame, and the answers
// for work that produced nothing.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../MP4Conv/Mp4ConvUtil.h"
#include "../PSConv/ConvFixtures.h"
#include "FsFixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string NewDir(const std::string& name)
{
    const std::string dir = testutil::TempPath("_" + name);
    mkdir(dir.c_str(), 0755);
    return dir;
}

size_t FileCount(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 ? 1 : 0;
        closedir(d);
    }
    return n;
}

std::string Contents(const std::string& path)
{
    const Bytes b = testutil::ReadFile(path);
    return std::string(b.begin(), b.end());
}

struct Answers {
    int open = -1;
    std::vector<int> inputs;
    int end = -1;
    bool any(int code) const
    {
        for (int r : inputs)
            if (r == code)
                return true;
        return end == code;
    }
};

Answers Convert(int target, const Bytes& src, const std::string& path, const std::vector<mp4t::Setting>& settings = {},
                size_t piece = 8192)
{
    Answers a;
    VXHANDLE h = nullptr;
    a.open = VX_OpenFile(static_cast<VX_TYPE>(target), path.c_str(), static_cast<int>(path.size()), &h);
    if (a.open != 0)
        return a;
    for (const auto& s : settings)
        VX_SetParam(h, const_cast<char*>(s.key.c_str()), s.value);
    Bytes copy = src;
    for (size_t at = 0; at < copy.size(); at += piece)
        a.inputs.push_back(VX_InputData(h, copy.data() + at, static_cast<int>(std::min(piece, copy.size() - at))));
    a.end = VX_EndInput(h);
    VX_Close(h);
    return a;
}

const Bytes& KavAv()
{
    static const Bytes b = convfix::KavSource(14).bytes;
    return b;
}

}  // namespace

// Each kind of path, through a target the conversion writes itself (raw frames), one whose
// converter opens the path (PS) and the MP4 writer: the answer, and what is at the path
// afterwards.
TEST(OutputPaths, EveryKindOfPathGetsItsAnswerAndNothingElseIsTouched)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_FALSE(KavAv().empty());
    struct Case {
        const char* name;
        int answer;  // of VX_OpenFile
    };
    const Case cases[] = {
        {"regular file", 0}, {"link to a file", VXERR_FileOpen}, {"device", VXERR_FileOpen},
        {"folder", VXERR_FileOpen}, {"missing folder", VXERR_FileOpen}, {"fifo", VXERR_FileOpen},
    };
    for (int target : {VX_RAW, VX_PS, VX_MP4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(target));
            const std::string dir = NewDir("paths");
            const std::string victim = dir + "/victim";
            ASSERT_TRUE(testutil::WriteFile(victim, "keep", 4));
            std::string path = dir + "/out";
            const std::string kind = c.name;
            if (kind == "regular file") {
                ASSERT_TRUE(testutil::WriteFile(path, "old contents", 12));
            } else if (kind == "link to a file") {
                ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
            } else if (kind == "device") {
                path = "/dev/full";
            } else if (kind == "folder") {
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            } else if (kind == "missing folder") {
                path = dir + "/none/out";
            } else {
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            }
            const Answers a = Convert(target, KavAv(), path);
            EXPECT_EQ(a.open, c.answer);
            EXPECT_EQ(Contents(victim), "keep");
            struct stat st;
            if (kind == "regular file") {
                EXPECT_EQ(a.end, 0);
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_GT(st.st_size, 1000);
                EXPECT_EQ(Contents(path).find("old contents"), std::string::npos);
                EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(022) & 0777));
            } else if (kind == "link to a file") {
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            } else if (kind == "device") {
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device must stay a device";
            } else if (kind == "folder") {
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
            } else if (kind == "missing folder") {
                EXPECT_NE(lstat((dir + "/none").c_str(), &st), 0);
            } else {
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            }
        }
    }
}

// The restart mode's numbered files: a name that is taken, as a file or as a link, is
// neither overwritten nor followed, and the input call at that restart answers 5.
TEST(OutputPaths, RestartNamesThatAreTakenAreLeftAlone)
{
    SKIP_WITHOUT("ffmpeg");
    mp4t::KavPart a, b;
    a.frames = b.frames = 10;
    b.width = 176;
    b.height = 144;
    const Bytes src = mp4t::MakeKav({a, b}, {}, 14, 0, 40).bytes;
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "file");
        const std::string dir = NewDir("taken");
        const std::string victim = dir + "/victim";
        ASSERT_TRUE(testutil::WriteFile(victim, "keep", 4));
        if (link)
            ASSERT_EQ(symlink(victim.c_str(), (dir + "/out_1.mp4").c_str()), 0);
        else
            ASSERT_TRUE(testutil::WriteFile(dir + "/out_1.mp4", "mine", 4));
        const Answers r = Convert(VX_MP4, src, dir + "/out.mp4", {{"mutiMode", 1}}, src.size());
        ASSERT_EQ(r.open, 0);
        EXPECT_TRUE(r.any(VXERR_FileOpen));
        EXPECT_EQ(Contents(victim), "keep");
        EXPECT_EQ(Contents(dir + "/out_1.mp4"), link ? "keep" : "mine");
        EXPECT_EQ(mp4t::DecodeErrors(dir + "/out.mp4"), "");  // the first file is complete
    }
}

// A stream that changes its picture size at every GOP cannot make more files than the
// bound allows; past it the input is refused with 7.
TEST(OutputPaths, RestartFilesAreBounded)
{
    SKIP_WITHOUT("ffmpeg");
    std::vector<mp4t::KavPart> parts(20);
    for (size_t i = 0; i < parts.size(); ++i) {
        parts[i].frames = 10;
        parts[i].width = i % 2 ? 176 : 160;
        parts[i].height = i % 2 ? 144 : 120;
    }
    const Bytes src = mp4t::MakeKav(parts, {}, 14, 0, 40).bytes;
    struct Case {
        int bound;  // 0: the default
        size_t files;
    };
    for (const Case& c : {Case{0, 20}, Case{5, 5}, Case{1, 1}}) {
        SCOPED_TRACE(c.bound);
        const std::string dir = NewDir("bounded");
        std::vector<mp4t::Setting> settings = {{"mutiMode", 1}};
        if (c.bound != 0)
            settings.push_back({"mp4_max_file_count", c.bound});
        const Answers r = Convert(VX_MP4, src, dir + "/out.mp4", settings);
        ASSERT_EQ(r.open, 0);
        EXPECT_EQ(FileCount(dir), c.files);
        EXPECT_EQ(r.any(VXERR_FileWrite), c.bound != 0);
        EXPECT_EQ(mp4t::DecodeErrors(dir + "/out.mp4"), "");
    }
}

// Writes that run out of room answer 7, from the input call or from the end, for every
// target family the exported open writes to a file; never 0 from both.
TEST(OutputPaths, AFullDiskIsReportedByEveryTargetFamily)
{
    SKIP_WITHOUT("ffmpeg");
    fsfix::SmallTmpfs fs(24 * 1024);
    SKIP_WITHOUT_TMPFS(fs);
    ASSERT_GT(KavAv().size(), 48 * 1024u);
    for (int target : {VX_RAW, VX_PS, VX_RZPS, VX_PELMPS, VX_KVPS, VX_RNOXPS, VX_TS, VX_RNOXTS,
                       VX_FIMBTS, VX_KVTS, VX_MP4, VX_MP4_NOSEEK, VX_MOV, VX_MP464, VX_MOV64}) {
        SCOPED_TRACE(target);
        fs.Empty();
        const Answers a = Convert(target, KavAv(), fs.dir() + "/out");
        ASSERT_EQ(a.open, 0);
        EXPECT_TRUE(a.any(VXERR_FileWrite));
    }
}

// A key frame whose codec reads 0 after a block of zeros, in a stream whose codec is
// known: it is dropped as damage with the frames that depend on it, the conversion goes
// on, and every other frame is in a file that decodes cleanly.
TEST(DamagedInput, KeyFrameWithoutItsCodecIsDropped)
{
    SKIP_WITHOUT("ffprobe");
    const auto units = kavfix::H264AccessUnits(160, 120, 40, 10);
    ASSERT_EQ(units.size(), 40u);
    Bytes src;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == 20)
            src.insert(src.end(), 64 * 1024, 0);
        kavfix::Frame f;
        f.type = units[i].key ? kavfix::kVideoI : kavfix::kVideoP;
        f.seq = static_cast<uint32_t>(i + 1);
        f.date = kavfix::PackDate(2026, 12, 26, 8, 30, 0);
        f.timeStamp = static_cast<uint16_t>(40 * i);
        if (units[i].key)
            f.ext = kavfix::Concat({kavfix::E81(10, i == 20 ? 0 : 8, 25), kavfix::E82(0, 160, 120)});
        f.payload = units[i].data;
        kavfix::Append(src, kavfix::Build(f));
    }
    const std::string path = testutil::TempPath(".mp4");
    const Answers a = Convert(VX_MP4, src, path, {}, 4096);
    ASSERT_EQ(a.open, 0);
    EXPECT_FALSE(a.any(VXERR_NoSupport));
    EXPECT_EQ(a.end, 0);
    size_t video = 0;
    for (const auto& p : testutil::ProbePackets(path))
        video += p.codecType == "video" ? 1 : 0;
    EXPECT_EQ(video, 30u);  // the damaged GOP of ten frames is out
    EXPECT_EQ(mp4t::DecodeErrors(path), "");
}

// Work that produced nothing is not answered as success: an unknown source type at open,
// input never recognised at the end, and an MP4 target that got no video key frame.
TEST(EmptyResults, AnswersForNothingDone)
{
    auto sink = [](unsigned char*, int, int64_t, int64_t, void*) {};
    auto frames = [](VX_FRAME_INFO*, unsigned char*, int, void*) {};
    VXHANDLE h = nullptr;
    EXPECT_EQ(VX_OpenProc(static_cast<VX_SRC_STREAM_TYPE>(9999), VX_PS, sink, frames, nullptr, &h), VXERR_NoSupport);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_KVSTD, VX_PS, sink, frames, nullptr, &h), 0);
    VX_Close(h);

    Bytes junk(5000, 0x11);
    for (int target : {VX_PS, VX_TS, VX_MP4, VX_RAW}) {
        SCOPED_TRACE(target);
        const Answers a = Convert(target, junk, testutil::TempPath(".out"));
        ASSERT_EQ(a.open, 0);
        EXPECT_EQ(a.end, VXERR_NoOutPut);
    }

    SKIP_WITHOUT("ffmpeg");
    // Audio only, and P frames only.
    Bytes audioOnly;
    const auto alaw = mp4t::PcmFamilyFrames("pcm_alaw", 8000, 1.0, 320);
    ASSERT_FALSE(alaw.empty());
    for (size_t i = 0; i < alaw.size(); ++i) {
        kavfix::Frame f;
        f.type = kavfix::kAudio;
        f.seq = static_cast<uint32_t>(i + 1);
        f.timeStamp = static_cast<uint16_t>(40 * i);
        f.ext = kavfix::E83(1, 14, 0);
        f.payload = alaw[i];
        kavfix::Append(audioOnly, kavfix::Build(f));
    }
    Bytes pOnly;
    const auto units = kavfix::H264AccessUnits(160, 120, 12, 10);
    for (size_t i = 1; i < 10; ++i) {
        kavfix::Frame f;
        f.type = kavfix::kVideoP;
        f.seq = static_cast<uint32_t>(i);
        f.timeStamp = static_cast<uint16_t>(40 * i);
        f.ext = kavfix::Concat({kavfix::E81(10, 8, 25), kavfix::E82(0, 160, 120)});
        f.payload = units[i].data;
        kavfix::Append(pOnly, kavfix::Build(f));
    }
    for (const Bytes* src : std::vector<const Bytes*>{&audioOnly, &pOnly}) {
        const Answers a = Convert(VX_MP4, *src, testutil::TempPath(".mp4"));
        ASSERT_EQ(a.open, 0);
        EXPECT_EQ(a.end, VXERR_NoIDRFrame);
    }
}

// The name is read no further than its length and the byte after it: a name whose
// terminator is not where the length says is refused without reading on.
TEST(OpenFileName, ReadNoFurtherThanTheLength)
{
    const std::string path = testutil::TempPath(".ps");
    const size_t n = path.size();
    char* exact = static_cast<char*>(std::malloc(n + 1));  // a read past n + 1 is caught
    std::memcpy(exact, path.data(), n);
    exact[n] = 'x';
    VXHANDLE h = nullptr;
    EXPECT_EQ(VX_OpenFile(VX_PS, exact, static_cast<int>(n), &h), VXERR_InputParam);
    EXPECT_EQ(VX_OpenFile(VX_PS, exact, static_cast<int>(n) - 1, &h), VXERR_InputParam);
    exact[n] = '\0';
    ASSERT_EQ(VX_OpenFile(VX_PS, exact, static_cast<int>(n), &h), 0);
    VX_Close(h);
    std::free(exact);
}
