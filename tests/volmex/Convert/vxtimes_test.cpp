// Time stamps from source to target: sources with reordered video (B frames) and AAC,
// made by ffmpeg in TS and FLV, by GStreamer in TS and PS and by our own PS writer, converted to the PS, TS and MP4
// targets and checked against the source with ffprobe, ffmpeg and a strict decode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::ProbePacket;

struct Track {
    std::vector<ProbePacket> packets;  // in file order
    double firstPts = 1e18, endPts = -1e18;  // earliest presentation, latest presentation end
};

struct Probe {
    Track video, audio;
    double audioAfterVideo = 1e18;  // earliest audio of the packets behind the first video packet
};

Probe ProbeFile(const std::string& path) {
    Probe p;
    for (const ProbePacket& k : testutil::ProbePackets(path)) {
        Track& t = k.codecType == "video" ? p.video : p.audio;
        if (k.codecType != "video" && k.codecType != "audio") continue;
        t.packets.push_back(k);
        t.firstPts = std::min(t.firstPts, k.ptsTime);
        t.endPts = std::max(t.endPts, k.ptsTime + k.durationTime);
        if (&t == &p.audio && !p.video.packets.empty()) p.audioAfterVideo = std::min(p.audioAfterVideo, k.ptsTime);
    }
    return p;
}

struct Source {
    std::string label;
    std::string path;
};

const std::string kPicture =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
    "-pix_fmt yuv420p -g 25 -c:a aac -b:a 48k ";

Bytes Convert(VX_TYPE target, const std::string& in, bool proc);

// The sources, made once per process.
const std::vector<Source>& Sources() {
    static std::vector<Source> all;
    if (!all.empty() || !testutil::HaveTool("ffmpeg")) return all;
    const struct {
        const char* label;
        std::string args;
        const char* ext;
    } made[] = {
        {"TS H.264 -bf 3", "-c:v libx264 -bf 3 -f mpegts", ".ts"},
        {"TS H.264 -bf 3 -b_strategy 2 -refs 4", "-c:v libx264 -bf 3 -b_strategy 2 -refs 4 -f mpegts", ".ts"},
        {"TS H.265 with B frames", "-c:v libx265 -x265-params log-level=error:bframes=3 -f mpegts", ".ts"},
        {"FLV H.264 -bf 3", "-c:v libx264 -bf 3 -f flv", ".flv"},
        // The clock passes 2^33 0.8 s in.
        {"TS H.264 -bf 3 across the 33-bit wrap", "-c:v libx264 -bf 3 -output_ts_offset 95441.5 -f mpegts", ".ts"},
    };
    for (const auto& m : made) {
        const std::string path = testutil::TempPath(m.ext);
        if (testutil::Ffmpeg(kPicture + m.args + " " + path)) all.push_back({m.label, path});
    }
    if (testutil::HaveTool("gst-launch-1.0")) {
        // GStreamer interleaves audio tightly, ffmpeg up to 0.7 s late.
        const std::string path = testutil::TempPath(".ts");
        const std::string cmd =
            "gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=160,height=120,framerate=25/1 ! "
            "x264enc bframes=3 key-int-max=25 ! h264parse ! mpegtsmux name=m ! filesink location=" + path +
            " audiotestsrc num-buffers=94 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=1 ! avenc_aac ! "
            "aacparse ! m. >/dev/null 2>&1";
        if (testutil::Run(cmd) == 0) all.push_back({"TS H.264 B frames by GStreamer", path});
        // mpegpsmux leaves out a DTS below zero, so its sources start a second in.
        const std::string ps = testutil::TempPath(".mpg");
        const std::string psCmd =
            "gst-launch-1.0 -q videotestsrc num-buffers=50 timestamp-offset=1000000000 ! "
            "video/x-raw,width=160,height=120,framerate=25/1 ! x264enc bframes=3 key-int-max=25 ! h264parse ! "
            "mpegpsmux name=m ! filesink location=" + ps +
            " audiotestsrc num-buffers=94 samplesperbuffer=1024 timestamp-offset=1000000000 ! "
            "audio/x-raw,rate=48000,channels=1 ! avenc_aac ! aacparse ! m. >/dev/null 2>&1";
        if (testutil::Run(psCmd) == 0) all.push_back({"PS H.264 B frames by GStreamer", ps});
    }
    if (!all.empty()) {
        // Our own PS writer's output of the first TS source.
        const Bytes ps = Convert(VX_PS, all.front().path, false);
        const std::string path = testutil::TempPath(".mpg");
        if (!ps.empty() && testutil::WriteFile(path, ps.data(), ps.size())) all.push_back({"PS of our own writer", path});
    }
    return all;
}

void OnPositioned(unsigned char* data, int len, int64_t offset, int64_t origin, void* user) {
    Bytes& out = *static_cast<Bytes*>(user);
    const size_t at = origin == 0 ? static_cast<size_t>(offset) : out.size() + static_cast<size_t>(offset);
    if (out.size() < at + static_cast<size_t>(len)) out.resize(at + static_cast<size_t>(len));
    std::memcpy(out.data() + at, data, static_cast<size_t>(len));
}

// Converts a file through VX_OpenFile, or VX_OpenProc with the positioned callback.
Bytes Convert(VX_TYPE target, const std::string& in, bool proc) {
    Bytes src = testutil::ReadFile(in);
    Bytes out;
    const std::string path = testutil::TempPath(".out");
    VXHANDLE h = nullptr;
    const int r = proc ? VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, target, &OnPositioned, nullptr, &out, &h)
                       : VX_OpenFile(target, path.c_str(), static_cast<int>(path.size()), &h);
    EXPECT_EQ(r, 0);
    if (h == nullptr) return out;
    for (size_t at = 0; at < src.size(); at += 32768)
        VX_InputData(h, src.data() + at, static_cast<int>(std::min<size_t>(32768, src.size() - at)));
    VX_EndInput(h);
    VX_Close(h);
    return proc ? out : testutil::ReadFile(path);
}

bool IsMp4(VX_TYPE t) { return t == VX_MP4 || t == VX_MOV || t == VX_MP464; }

std::string Quiet(const std::string& cmd) {
    std::string out;
    testutil::Run(cmd + " 2>&1", &out);
    return out;
}

void CheckOutput(const Source& s, const Probe& src, VX_TYPE target, const Bytes& bytes) {
    ASSERT_FALSE(bytes.empty());
    const std::string path = testutil::TempPath(IsMp4(target) ? ".mp4" : ".out");
    ASSERT_TRUE(testutil::WriteFile(path, bytes.data(), bytes.size()));
    const Probe out = ProbeFile(path);

    // Every video frame with the source's times, shifted by one constant: to the tick for
    // PS and TS, to the millisecond for MP4.
    const std::vector<ProbePacket>& a = src.video.packets;
    const std::vector<ProbePacket>& b = out.video.packets;
    ASSERT_GE(b.size() + 1, a.size());
    ASSERT_LE(b.size(), a.size());
    const double shift = b.front().dtsTime - a.front().dtsTime;
    const double tolerance = IsMp4(target) ? 0.0011 : 1.0 / 90000;
    int off = 0;
    for (size_t i = 0; i < b.size() && off < 5; ++i) {
        if (std::fabs(b[i].ptsTime - a[i].ptsTime - shift) > tolerance ||
            std::fabs(b[i].dtsTime - a[i].dtsTime - shift) > tolerance) {
            ++off;
            ADD_FAILURE() << "frame " << i << ": pts " << b[i].ptsTime << " dts " << b[i].dtsTime << ", source pts "
                          << a[i].ptsTime << " dts " << a[i].dtsTime;
        }
    }

    EXPECT_EQ(Quiet("ffmpeg -v warning -i '" + path + "' -map 0 -c copy -f null -"), "");
    EXPECT_EQ(Quiet("ffmpeg -v error -xerror -err_detect explode -i '" + path + "' -f null -"), "");

    const double frame = 0.04, audioFrame = 1024.0 / 48000;
    EXPECT_NEAR(out.video.endPts - out.video.firstPts, src.video.endPts - src.video.firstPts, frame);
    // The MP4 writer takes the audio that follows the first video frame.
    const double audioFrom = IsMp4(target) ? src.audioAfterVideo : src.audio.firstPts;
    EXPECT_NEAR(out.audio.endPts - out.audio.firstPts, src.audio.endPts - audioFrom, audioFrame + 0.001);
    const double srcOffset = audioFrom - src.video.firstPts;
    const double outOffset = out.audio.firstPts - out.video.firstPts;
    // MP4 starts both tracks at 0; the millisecond stamps of the records cost up to 1 ms more.
    EXPECT_NEAR(outOffset, srcOffset, IsMp4(target) ? audioFrame + 0.001 : 0.001) << "first audio minus first video";

    if ((target == VX_TS || target == VX_PS) && testutil::HaveTool("gst-launch-1.0")) {
        // GStreamer decodes every video frame: one program from the first PMT on, and a
        // first time stamp it finds at the start of the program stream.
        std::string log;
        // Bounded: on some sources the pipeline does not end after the last buffer.
        testutil::Run("timeout 8 gst-launch-1.0 -v filesrc location='" + path +
                          "' ! decodebin name=d ! queue ! videoconvert ! fakesink name=vs silent=false d. ! queue ! "
                          "audioconvert ! fakesink 2>&1 | grep -c 'chain   \\*\\*\\*\\*\\*\\*\\* (vs:sink)'",
                      &log);
        EXPECT_EQ(std::atoi(log.c_str()), static_cast<int>(b.size())) << "frames GStreamer decoded";
    }

    if (IsMp4(target)) {
        const std::string d = testutil::ProbeEntries(path, "stream=duration", "-select_streams v");
        const double duration = std::strtod(d.substr(d.find('=') + 1).c_str(), nullptr);
        EXPECT_NEAR(duration, src.video.endPts - src.video.firstPts, frame) << d;
    }
}

const VX_TYPE kTargets[] = {VX_PS, VX_TS, VX_MP4, VX_MOV, VX_MP464};

const char* Name(VX_TYPE t) {
    switch (t) {
    case VX_PS: return "VX_PS";
    case VX_TS: return "VX_TS";
    case VX_MP4: return "VX_MP4";
    case VX_MOV: return "VX_MOV";
    default: return "VX_MP464";
    }
}

class Reordered : public ::testing::TestWithParam<int> {};

TEST_P(Reordered, EveryTargetKeepsTheSourceTimes) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::vector<Source>& all = Sources();
    ASSERT_GT(all.size(), static_cast<size_t>(GetParam()));
    const Source& s = all[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(s.label);
    const Probe src = ProbeFile(s.path);
    ASSERT_FALSE(src.video.packets.empty());
    for (VX_TYPE t : kTargets) {
        SCOPED_TRACE(Name(t));
        const Bytes file = Convert(t, s.path, false);
        CheckOutput(s, src, t, file);
        // The callback run writes what the file run writes (MP4 heads carry the clock time).
        const Bytes proc = Convert(t, s.path, true);
        if (!IsMp4(t)) EXPECT_TRUE(proc == file) << "VX_OpenProc differs from VX_OpenFile";
        else CheckOutput(s, src, t, proc);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Reordered, ::testing::Range(0, 8));

// First presentation and span of the video and of everything else (the G.711 stream type of
// the Rnox variant is unknown to ffprobe).
struct Span {
    double first = 1e18, end = -1e18;
};

void Spans(const std::string& path, Span& video, Span& audio) {
    for (const ProbePacket& k : testutil::ProbePackets(path)) {
        Span& s = k.codecType == "video" ? video : audio;
        s.first = std::min(s.first, k.ptsTime);
        s.end = std::max(s.end, k.ptsTime + k.durationTime);
    }
}

// The TS variants with their own audio lines carry the audio on the source's time line
// too, passed on (AAC, MP3) or transcoded to G.711 (PCM): the first audio lies against the
// first video as in the source, and the audio keeps its length.
TEST(AudioTimeLine, TsVariantsKeepTheSourceOffset) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const struct {
        const char* label;
        const char* rate;   // of the sine
        const char* audio;  // ffmpeg audio and container options
        const char* ext;
        double tolerance;   // 1 ms where the audio passes, one output frame where it is coded anew
        bool fimb;          // Fimb passes the audio (it codes the others on the MPEG audio line)
    } made[] = {
        {"TS with AAC interleaved late", "48000", "-c:a aac -b:a 48k -f mpegts", ".ts", 0.0011, true},
        {"TS with MP3", "44100", "-c:a libmp3lame -f mpegts", ".ts", 0.0011, false},
        {"FLV with PCM", "22050", "-c:a pcm_s16le -f flv", ".flv", 0.047, false},
    };
    for (const auto& m : made) {
        const std::string src = testutil::TempPath(m.ext);
        ASSERT_TRUE(testutil::Ffmpeg(std::string("-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                                 "sine=frequency=440:sample_rate=") + m.rate +
                                     " -t 2 -pix_fmt yuv420p -g 25 -c:v libx264 -bf 3 " + m.audio + " " + src));
        Span sv, sa;
        Spans(src, sv, sa);
        for (VX_TYPE t : {VX_RNOXTS, VX_KVTS, VX_FIMBTS}) {
            if (t == VX_FIMBTS && !m.fimb) continue;
            SCOPED_TRACE(std::string(m.label) + " to target " + std::to_string(t));
            const Bytes out = Convert(t, src, false);
            const std::string path = testutil::TempPath(".ts");
            ASSERT_TRUE(testutil::WriteFile(path, out.data(), out.size()));
            Span ov, oa;
            Spans(path, ov, oa);
            ASSERT_LT(oa.first, 1e17) << "no audio";
            EXPECT_NEAR(oa.first - ov.first, sa.first - sv.first, m.tolerance) << "first audio minus first video";
            EXPECT_NEAR(oa.end - oa.first, sa.end - sa.first, std::max(m.tolerance, 0.027)) << "audio span";
        }
    }
}

// RZ PES packets carry one time, the PTS. Reordered video keeps its presentation times
// there, in decode order, which is what players need: they decode in stream order and
// show by the PTS. No decode time is made up; the pack clock runs on the decode times, so
// it never passes a frame's presentation.
TEST(RzTimes, ReorderedVideoKeepsItsPresentationTimes) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::vector<Source>& all = Sources();
    ASSERT_FALSE(all.empty());
    const std::string& src = all.front().path;  // TS H.264 -bf 3
    const Bytes out = Convert(VX_RZPS, src, false);
    const std::string path = testutil::TempPath(".mpg");
    ASSERT_TRUE(testutil::WriteFile(path, out.data(), out.size()));
    const std::vector<ProbePacket> a = testutil::ProbePackets(src, "-select_streams v");
    const std::vector<ProbePacket> b = testutil::ProbePackets(path, "-f mpeg -select_streams v");
    ASSERT_EQ(b.size(), a.size());
    bool reordered = false;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(b[i].pts - a[i].pts, b[0].pts - a[0].pts) << "frame " << i;
        reordered = reordered || (i > 0 && a[i].pts < a[i - 1].pts);
    }
    EXPECT_TRUE(reordered) << "the source has no B frames";
    const std::string frames = " -map 0:v -fps_mode passthrough -f framemd5 - 2>/dev/null | grep -v '^#' | cut -d, -f6 | md5sum";
    std::string want, got;
    testutil::Run("ffmpeg -nostdin -v error -i '" + src + "'" + frames, &want);
    testutil::Run("ffmpeg -nostdin -v error -f mpeg -i '" + path + "'" + frames, &got);
    EXPECT_EQ(got, want) << "the pictures in presentation order";
}

}  // namespace

