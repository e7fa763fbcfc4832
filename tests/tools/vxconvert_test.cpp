// The example converter as a user runs it: help, command lines with their messages, exit
// codes and what becomes of OUT, every target it can write checked by ffprobe, the
// standard streams, frame descriptions and progress.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "KavFixtures.h"
#include "Tables.h"
#include "TestUtil.h"

namespace {

const std::string kTool = VXCONVERT_PATH;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line, standard output and standard error kept apart.
Result Shell(const std::string& cmd)
{
    Result r;
    const std::string errFile = testutil::TempPath(".err");
    r.code = testutil::Run("(" + cmd + ") 2>'" + errFile + "'", &r.out);
    const std::vector<uint8_t> err = testutil::ReadFile(errFile);
    r.err.assign(err.begin(), err.end());
    std::remove(errFile.c_str());
    return r;
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    return names;
}

std::string NewDir()
{
    const std::string dir = testutil::TempPath(".d");
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

int Count(const std::vector<testutil::ProbePacket>& packets, const std::string& type)
{
    int n = 0;
    for (const auto& p : packets) {
        n += p.codecType == type ? 1 : 0;
    }
    return n;
}

// Inputs made once per run: what users feed, x264 and x265 with their default B-frames.
struct Inputs {
    std::string ts;    // H.264 + AAC 48 kHz stereo, 320x240, 25 fps, 2 s (50 pictures)
    std::string h264;  // raw H.264, 176x144, 25 fps, 1 s
    std::string h265;  // raw H.265, same
    std::string kav;   // KAV frames around H.264 pictures
    std::string junk;  // bytes that never show a format
    bool ok = false;
};

const Inputs& In()
{
    static Inputs in = [] {
        Inputs i;
        i.ts = testutil::TempPath(".ts");
        i.h264 = testutil::TempPath(".h264");
        i.h265 = testutil::TempPath(".h265");
        i.kav = testutil::TempPath(".kav");
        i.junk = testutil::TempPath(".bin");
        i.ok = testutil::Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 "
                                "-c:v libx264 -g 25 -c:a aac -ac 2 -f mpegts " + i.ts) &&
               testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25:d=1 -c:v libx264 -g 10 -f h264 " + i.h264) &&
               testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25:d=1 -c:v libx265 -x265-params log-level=0 "
                                "-f hevc " + i.h265);
        using namespace kavfix;
        Bytes kav;
        const auto units = H264AccessUnits(96, 64, 25, 10);
        uint32_t seq = 0;
        for (const auto& unit : units) {
            Frame f;
            f.type = unit.key ? kVideoI : kVideoP;
            f.seq = ++seq;
            f.date = PackDate(2024, 5, 6, 7, 8, 9);
            f.timeStamp = static_cast<uint16_t>(seq * 40);
            if (unit.key) {
                f.ext = Concat({E81(10, 4, 25), E82(2, 96, 64)});
            }
            f.payload = unit.data;
            Append(kav, Build(f));
        }
        i.ok = i.ok && !units.empty() && testutil::WriteFile(i.kav, kav.data(), kav.size());
        const std::string junk(300, 'j');
        i.ok = i.ok && testutil::WriteFile(i.junk, junk.data(), junk.size());
        return i;
    }();
    return in;
}

#define NEED_INPUTS()                                                          \
    do {                                                                       \
        SKIP_WITHOUT("ffmpeg");                                                \
        SKIP_WITHOUT("ffprobe");                                               \
        ASSERT_TRUE(In().ok) << "could not make the test inputs";              \
    } while (0)

std::string Expand(std::string cmd, const std::string& dir)
{
    Replace(cmd, "{tool}", "'" + kTool + "'");
    Replace(cmd, "{ts}", In().ts);
    Replace(cmd, "{h264}", In().h264);
    Replace(cmd, "{h265}", In().h265);
    Replace(cmd, "{junk}", In().junk);
    Replace(cmd, "{out}", dir + "/out");
    Replace(cmd, "{dir}", dir);
    return cmd;
}

}  // namespace

TEST(VxConvertHelp, ListsEveryTargetSourceOptionAndExitCode)
{
    const Result help = Shell("'" + kTool + "' --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(Shell("'" + kTool + "' -h").out, help.out);
    // Every VX_TYPE has its row, with its number and the open that wires it.
    for (int value = 0; value <= 30; ++value) {
        const vxconvert::Target* t = vxconvert::TargetByValue(value);
        ASSERT_NE(t, nullptr) << value;
        char line[64];
        std::snprintf(line, sizeof line, "  %2d  %-12s %-5s ", value, t->name, vxconvert::ApiName(t->api));
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    }
    for (const char* text : {"  28  kvts         open ", "  22  kvps_stream  open ", "--frames", "--set KEY=INT",
                             "--set-ext KEY=TEXT", "--api open|proc|file", "  22  raw_h264 ", "  144  hik_private ",
                             "exit codes", "  12  VXERR_NoOutPut ", "--list-options"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }

    const Result options = Shell("'" + kTool + "' --list-options");
    EXPECT_EQ(options.code, 0);
    for (const char* text : {"--set Set_Audio_Encode", "answers 0 (1 on MP4/MOV), 11 for a refused value",
                             "--set mp4_base_time", "--set-ext Decryptkey_aes", "--set package_kav_fisheye_radius",
                             "--set parser_rtp_frame_rate"}) {
        EXPECT_NE(options.out.find(text), std::string::npos) << text;
    }
}

// Each command line with the message it must print, its exit code and what it leaves at
// OUT. OUT holds earlier contents before the run unless the row expects no file; a run
// leaves nothing else beside it.
TEST(VxConvertCommandLines, MessagesExitCodesAndTheStateOfOut)
{
    NEED_INPUTS();
    enum State { kUntouched, kComplete, kNoFile, kNotAFile };
    struct Case {
        const char* cmd;
        int code;
        const char* err;  // part of standard error; "" when it must be empty
        State out;
    };
    const Case cases[] = {
        {"{tool} --help", 0, "", kNotAFile},
        {"{tool} --to ps {ts} {out}", 0, "bytes out, ", kComplete},
        {"{tool} --quiet --to ts {ts} {out}", 0, "", kComplete},
        {"{tool} --to nosuch {ts} {out}", 15, "unknown target nosuch", kUntouched},
        {"{tool} --to 31 {ts} {out}", 15, "unknown target 31", kNoFile},
        {"{tool} {ts} {out}", 15, "--to TARGET is required", kNoFile},
        {"{tool} --from nosuch --to ps {ts} {out}", 15, "unknown source nosuch", kUntouched},
        {"{tool} --to ps {dir}/missing.ts {out}", 5, "cannot open", kUntouched},
        {"{tool} --to ps {dir} {out}", 5, "it is a directory", kUntouched},
        {"{tool} --to ps /proc/self/mem {out}", 6, "cannot read /proc/self/mem: Input/output error", kUntouched},
        {"{tool} --to ps {ts} {dir}/no/out.ps", 5, "cannot create", kNotAFile},
        {"{tool} --to rtp {ts} {out}", 2, "target rtp (2) is not available", kUntouched},
        {"{tool} --to ps {junk} {out}", 4, "source format was not recognised", kUntouched},
        {"{tool} --from ts --to ps {h264} {out}", 12, "no frames converted", kUntouched},
        {"{tool} --to rzps {h265} {out}", 12, "no frames converted", kNoFile},
        {"{tool} --to ts {ts} /dev/full", 7, "writing /dev/full: No space left on device", kNotAFile},
        {"{tool} --to mp4 --buffer {ts} /dev/full", 7, "No space left on device", kNotAFile},
        // The standard streams.
        {"cat {ts} | {tool} --to ps - - > {out}", 0, "bytes out", kComplete},
        {"{tool} --to mp4 --buffer - - < {ts} > {out}", 0, "bytes out", kComplete},
        {"{tool} --to mp4 {ts} - > /dev/null", 15, "mp4 rewrites earlier bytes", kNotAFile},
        {"{tool} --to ps --frames {ts} -", 15, "--frames prints to standard output", kNotAFile},
        // Options, read as each key answers.
        {"{tool} --set Set_Audio_Encode=26 --to mp4 {ts} {out}", 0, "bytes out", kComplete},
        {"{tool} --set mp4_display_angle=90 --set mp4_base_time=5 --to mov {ts} {out}", 0, "bytes out", kComplete},
        {"{tool} --set Set_Audio_Encode=22 --to mp4 {ts} {out}", 11,
         "--set Set_Audio_Encode=22 on mp4: VX_SetParam answered 11 (the target refuses this value)", kUntouched},
        {"{tool} --set Set_Audio_Encode=22 --to ps {ts} {out}", 2, "(target not available, or a codec it does not carry)",
         kNoFile},
        {"{tool} --set audio_offset=2 --to ps {ts} {out}", 15, "(the target does not know this key)", kUntouched},
        {"{tool} --set back_play=1 --to raw {h264} {out}", 4, "(the target takes no such option)", kUntouched},
        {"{tool} --set back_play=x --to ps {ts} {out}", 15, "needs a 32-bit integer", kUntouched},
        // The open call: the target's own, or the one asked for.
        {"{tool} --api file --to ts {ts} {out}", 0, "bytes out", kComplete},
        {"{tool} --api open --to ps {ts} {out}", 0, "bytes out", kComplete},
        {"{tool} --api open --to mp4 {ts} {out}", 2, "cannot be opened with VX_Open (its own is --api proc)", kUntouched},
        {"{tool} --api proc --to kvts {ts} {out}", 2, "cannot be opened with VX_OpenProc", kUntouched},
        {"{tool} --from ts --to kvts {ts} {out}", 15, "--from needs VX_OpenProc", kUntouched},
    };
    const std::string previous = "earlier contents";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        const std::string dir = NewDir();
        const std::string out = dir + "/out";
        if (c.out == kUntouched || c.out == kComplete) {
            ASSERT_TRUE(testutil::WriteFile(out, previous.data(), previous.size()));
        }
        const Result r = Shell(Expand(c.cmd, dir));
        EXPECT_EQ(r.code, c.code) << r.err;
        if (*c.err == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("frames described"), std::string::npos) << r.err;
        const std::vector<uint8_t> bytes = testutil::ReadFile(out);
        switch (c.out) {
        case kUntouched:
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), previous);
            break;
        case kComplete:
            EXPECT_GT(Count(testutil::ProbePackets(out), "video"), 0);
            break;
        case kNoFile:
            EXPECT_FALSE(Exists(out));
            break;
        case kNotAFile:
            break;
        }
        const std::vector<std::string> left = Entries(dir);
        EXPECT_LE(left.size(), 1u) << "a temporary file was left beside OUT";
        if (!left.empty()) {
            EXPECT_EQ(left[0], "out");
        }
    }
}

TEST(VxConvertCommandLines, StandardStreamsCarryTheSameBytesAsFiles)
{
    NEED_INPUTS();
    const std::string dir = NewDir();
    const Result file = Shell(Expand("{tool} --to ts {ts} {dir}/file.ts", dir));
    const Result streams = Shell(Expand("cat {ts} | {tool} --to ts - - > {dir}/pipe.ts", dir));
    const Result library = Shell(Expand("{tool} --api file --to ts {ts} {dir}/lib.ts", dir));
    ASSERT_EQ(file.code, 0) << file.err;
    ASSERT_EQ(streams.code, 0) << streams.err;
    ASSERT_EQ(library.code, 0) << library.err;
    const auto expected = testutil::ReadFile(dir + "/file.ts");
    EXPECT_EQ(testutil::ReadFile(dir + "/pipe.ts"), expected);
    // The library writing the file itself gives the same bytes as the tool's sink.
    EXPECT_EQ(testutil::ReadFile(dir + "/lib.ts"), expected);
}

// One row per target the library writes today: a source that suits it, and what ffprobe
// must find in the output. A target that gains a converter adds a row here.
struct TargetCase {
    const char* target;
    const char* input;  // "ts", "h264" or "kav"
    bool audio;         // an audio stream is expected
    bool available;     // false: the build has no converter yet; the tool must say so
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.target << " from " << c.input;
}

class VxConvertTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(VxConvertTargets, WritesOutputThatFfprobeReads)
{
    NEED_INPUTS();
    const TargetCase& c = GetParam();
    const std::string in = std::string(c.input) == "ts" ? In().ts : std::string(c.input) == "h264" ? In().h264 : In().kav;
    const std::string dir = NewDir();
    const std::string out = dir + "/out";
    const Result r = Shell("'" + kTool + "' --to " + c.target + " '" + in + "' '" + out + "'");
    if (!c.available) {
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("is not available"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(out));
        return;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    if (std::string(c.target) == "raw") {
        EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(in));  // the pictures, one after another
        return;
    }
    if (std::string(c.target).compare(0, 3, "kav") == 0 && std::string(c.input) == "kav") {
        EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(in));  // passed through unchanged
        return;
    }
    // ffprobe does not read KAV: the tool takes it on to TS first.
    std::string probed = out;
    if (std::string(c.target).compare(0, 3, "kav") == 0) {
        probed = dir + "/again.ts";
        const Result again = Shell("'" + kTool + "' --to ts '" + out + "' '" + probed + "'");
        ASSERT_EQ(again.code, 0) << again.err;
    }
    const auto packets = testutil::ProbePackets(probed);
    EXPECT_EQ(Count(packets, "video"), std::string(c.input) == "ts" ? 50 : 25);
    if (c.audio) {
        EXPECT_GT(Count(packets, "audio"), 0);
    }
    // The pictures decode. The null muxer's complaints about decode time stamps are left
    // to the time-stamp tests of the converters; ffmpeg takes the G.711 stream type of the
    // PS variants (0x90) for MP2, so its probe of that audio is not heard here (the
    // converter tests read that audio with our own reader).
    std::string decode;
    testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + probed +
                      "' -map 0:v -f null - 2>&1 | grep -v 'non monotonically increasing dts' | grep -v '^\\[mp2 @'",
                  &decode);
    EXPECT_EQ(decode, "");
}

INSTANTIATE_TEST_SUITE_P(
    BuiltToday, VxConvertTargets,
    testing::Values(TargetCase{"ts", "ts", true, true}, TargetCase{"ps", "ts", true, true},
                    TargetCase{"rzps", "ts", true, true}, TargetCase{"pelmps", "ts", true, true},
                    TargetCase{"kvps", "ts", true, true}, TargetCase{"kvps_stream", "ts", true, true},
                    TargetCase{"rnoxps", "ts", true, true}, TargetCase{"rnoxts", "ts", true, true},
                    TargetCase{"fimbts", "ts", true, true}, TargetCase{"kvts", "ts", true, true},
                    TargetCase{"mp4", "ts", true, true}, TargetCase{"mp4_noseek", "ts", true, true},
                    TargetCase{"mov", "ts", true, true}, TargetCase{"mp464", "ts", true, true},
                    TargetCase{"mov64", "ts", true, true}, TargetCase{"raw", "h264", false, true},
                    TargetCase{"flv", "ts", true, true}, TargetCase{"flv_stream", "ts", true, true},
                    TargetCase{"kav_file", "kav", false, true}, TargetCase{"kav_stream", "kav", false, true},
                    TargetCase{"avi_file", "ts", true, true}, TargetCase{"avi_stream", "ts", true, true},
                    // The broadcast declares audio only when audio comes before the first key frame.
                    TargetCase{"asf_file", "ts", true, true}, TargetCase{"asf_stream", "ts", false, true},
                    TargetCase{"kav_file", "ts", true, true}),
    [](const testing::TestParamInfo<TargetCase>& info) {
        const std::string target = info.param.target;
        const std::string input = info.param.input;
        return target.compare(0, 3, "kav") == 0 && input != "kav" ? target + "_from_" + input : target;
    });

TEST(VxConvertFrames, RawTargetWritesTheFramesAndDescribesThem)
{
    NEED_INPUTS();
    const std::string out = testutil::TempPath(".raw");
    const Result r = Shell("'" + kTool + "' --to VX_RAW --frames '" + In().h264 + "' '" + out + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(In().h264));
    std::istringstream lines(r.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind("index,type,subtype,valid,pts", 0), 0u);
    int frames = 0, keys = 0;
    while (std::getline(lines, line)) {
        ++frames;
        keys += line.find(std::to_string(frames - 1) + ",1,0,1,") == 0 ? 1 : 0;
        EXPECT_NE(line.find(",176,144,"), std::string::npos) << line;
    }
    EXPECT_EQ(frames, 25);
    EXPECT_EQ(keys, 3);
    EXPECT_NE(r.err.find(", 25 frames,"), std::string::npos) << r.err;
}

// Progress goes to a terminal (a pseudo-terminal here) or where --progress asks, at most
// ten times a second, then one summary. The input arrives through a pipe in pieces over
// about 1.5 s, so that a small file shows several updates on any machine.
TEST(VxConvertProgress, UpdatesOnATerminalAndOneSummary)
{
    NEED_INPUTS();
    SKIP_WITHOUT("script");
    const std::string dir = NewDir();
    const std::string trickle = dir + "/trickle.sh";
    const std::string script = "#!/bin/sh\nfor i in 0 1 2 3 4 5 6 7 8 9; do dd if='" + In().ts +
                               "' bs=4836 skip=$i count=1 2>/dev/null; sleep 0.15; done\n";
    ASSERT_TRUE(testutil::WriteFile(trickle, script.data(), script.size()));
    ::chmod(trickle.c_str(), 0755);
    const std::string convert = "'" + trickle + "' | '" + kTool + "' --to ps - '" + dir + "/out.ps'";

    const Result tty = Shell("script -qec \"" + convert + "\" /dev/null");
    ASSERT_EQ(tty.code, 0) << tty.out;
    int updates = 0, summaries = 0;
    for (size_t at = tty.out.find("\rvxconvert: "); at != std::string::npos; at = tty.out.find("\rvxconvert: ", at + 1)) {
        const std::string rest = tty.out.substr(at + 1, tty.out.find_first_of("\r\n", at + 1) - at - 1);
        if (rest.find("MB/s") != std::string::npos && rest.find("bytes in") == std::string::npos) {
            ++updates;
            EXPECT_NE(rest.find(" frames"), std::string::npos) << rest;
        }
    }
    for (size_t at = tty.out.find("bytes in"); at != std::string::npos; at = tty.out.find("bytes in", at + 1)) {
        ++summaries;
    }
    EXPECT_GE(updates, 4) << tty.out;
    EXPECT_LE(updates, 17) << tty.out;  // 10 a second over about 1.5 s
    EXPECT_EQ(summaries, 1) << tty.out;

    // Without a terminal only the summary; with --progress one line per update; --quiet
    // nothing at all.
    const std::string direct = "'" + kTool + "' --to ps '" + In().ts + "' '" + dir + "/out.ps'";
    const Result plain = Shell(direct);
    ASSERT_EQ(plain.code, 0);
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
    EXPECT_NE(plain.err.find("bytes in"), std::string::npos) << plain.err;
    const Result quiet = Shell(direct + " --progress --quiet");
    ASSERT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
    const Result asked = Shell(convert + " --progress");
    ASSERT_EQ(asked.code, 0);
    EXPECT_GE(std::count(asked.err.begin(), asked.err.end(), '\n'), 5) << asked.err;
    EXPECT_EQ(asked.err.find('\r'), std::string::npos);
}
