// ASF converter: sources made with ffmpeg, converted to ASF files and broadcasts, and read
// back by ffmpeg, ffprobe and mediainfo against the source.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>

#include "AsfFixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::ProbePacket;

// One row of the parameter table: how to make a source, and how strictly the output can be
// compared with it.
struct Source {
    const char* name;
    const char* ffmpeg;  // encoder and container arguments
    const char* ext;
    // When false, only the hashes of the decoded pictures are compared, not those of the payloads.
    bool videoCopy;      // video payloads equal the source's
    // "copy" also checks each packet's time. Any value other than "copy" and "pcm" takes the last
    // branch, which expects 8000 Hz mono and compares only the length.
    const char* audio;   // "copy" payloads equal, "pcm" decoded audio equal, "resampled"
    // When false, the video objects are counted straight from the ASF packets, and the audio
    // comparison is skipped along with the video one.
    bool ffmpegVideo = true;  // ffmpeg 5.1 maps no FourCC in ASF to H.265
};

// Order matters: other tests pick rows by index, [1] for A-law at 8 kHz and [6] for MPEG-4. Each
// name is both the key of Make's cache and a gtest name suffix, so it must be unique and use only
// letters, digits and underscores.
const Source kSources[] = {
    {"ts_h264_bframes_aac", "-c:v libx264 -g 25 -c:a aac -b:a 64k -ar 48000 -ac 2 -f mpegts", ".ts",
     true, "copy"},
    {"avi_h264_alaw_8k", "-c:v libx264 -preset ultrafast -bf 0 -g 25 -c:a pcm_alaw -ar 8000 -ac 1 -f avi", ".avi", true,
     "copy"},
    {"avi_h264_mulaw_8k", "-c:v libx264 -preset ultrafast -bf 0 -g 25 -c:a pcm_mulaw -ar 8000 -ac 1 -f avi", ".avi",
     true, "copy"},
    {"avi_h264_alaw_16k", "-c:v libx264 -preset ultrafast -bf 0 -g 25 -c:a pcm_alaw -ar 16000 -ac 1 -f avi", ".avi",
     true, "resampled"},
    {"avi_h264_mulaw_16k", "-c:v libx264 -preset ultrafast -bf 0 -g 25 -c:a pcm_mulaw -ar 16000 -ac 1 -f avi", ".avi",
     true, "resampled"},
    {"avi_mjpeg_u8", "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_u8 -ar 8000 -ac 1 -f avi", ".avi", true, "pcm"},
    {"avi_mpeg4_s16", "-c:v mpeg4 -g 25 -bf 0 -bsf:v dump_extra=freq=keyframe -c:a pcm_s16le -ar 16000 -ac 1 -f avi", ".avi", false, "pcm"},
    {"ts_h265_aac",
     "-c:v libx265 -preset ultrafast -x265-params keyint=25:log-level=error -c:a aac -b:a 64k -ar 44100 -ac 1 -f mpegts",
     ".ts", true, "copy", false},
};

// Encodes three seconds of test picture and tone with the row's arguments and returns the path, or
// an empty string if ffmpeg failed. Callers must check for the empty string before they read the
// file.
std::string Make(const Source& s)
{
    // Lives as long as the process, so tests sharing a row encode it once. A failure is remembered
    // too, as an empty path, and is not tried again.
    static std::map<std::string, std::string> made;
    auto it = made.find(s.name);
    if (it != made.end()) {
        return it->second;
    }
    const std::string path = testutil::TempPath(s.ext);
    const bool ok = testutil::Ffmpeg(
        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
        "-pix_fmt yuv420p " + std::string(s.ffmpeg) + " " + path);
    made[s.name] = ok ? path : "";
    return made[s.name];
}

// The codes start at -1, so a call that was never reached cannot pass for one that answered 0.
// inputs holds one code per chunk, in feeding order.
struct Result {
    int open = -1;
    std::vector<int> inputs;
    int end = -1;
    Bytes out;
};

// Feeds the input in chunks of 64 KiB, ends it and closes the handle, which the caller must not
// use afterwards. 150000 bytes go in as 65536, 65536 and 18928. A chunk that fails does not stop
// the feeding; its code is kept, and VX_EndInput is still called. Empty input leaves inputs empty.
void FeedAndClose(VXHANDLE h, const Bytes& input, Result& r)
{
    // The library gets a writable buffer of its own, so the caller can convert the same input
    // again whatever happens to these bytes.
    Bytes copy = input;
    for (size_t at = 0; at < copy.size(); at += 65536) {
        const int n = static_cast<int>(std::min<size_t>(65536, copy.size() - at));
        r.inputs.push_back(VX_InputData(h, copy.data() + at, n));
    }
    r.end = VX_EndInput(h);
    VX_Close(h);
}

Result ToFile(const Bytes& input, const std::string& path, VX_TYPE type = VX_ASF_FILE)
{
    Result r;
    VXHANDLE h = nullptr;
    r.open = VX_OpenFile(type, path.c_str(), static_cast<int>(path.size()), &h);
    if (r.open == 0) {
        FeedAndClose(h, input, r);
        // Read only after FeedAndClose has closed the handle, so the bytes compared are those of
        // the finished file.
        r.out = testutil::ReadFile(path);
    }
    return r;
}

// Appends each delivery to the Bytes behind user, so the result is the broadcast in the order of
// the calls.
void OnPackets(unsigned char* p, int n, void* user)
{
    Bytes& b = *static_cast<Bytes*>(user);
    b.insert(b.end(), p, p + n);
}

// The converter holds the address of r.out while it runs. That is sound because FeedAndClose
// closes the handle before r is returned.
Result ToStream(const Bytes& input, VX_TYPE type = VX_ASF_STREAM)
{
    Result r;
    VXHANDLE h = nullptr;
    r.open = VX_Open(type, &OnPackets, &r.out, &h);
    if (r.open == 0) {
        FeedAndClose(h, input, r);
    }
    return r;
}

// Rebuilds a file in memory from positioned writes. A write of 50 bytes at offset 100 grows data
// to 150 bytes; a later one of 8 bytes at offset 78 overwrites in place, as a header patched at
// the end would.
struct Positioned {
    Bytes data;
    static void Cb(unsigned char* p, int n, int64_t offset, int64_t origin, void* user)
    {
        Bytes& d = static_cast<Positioned*>(user)->data;
        // Only offsets counted from the start can be placed. Other writes are dropped, and their
        // bytes are then missing when Wiring compares the result with a real file.
        if (origin != 0 || offset < 0 || n < 0) {
            return;
        }
        // Grows but never shrinks, so patching an early part keeps the tail. A gap left by a write
        // further on is filled with zeros.
        if (d.size() < static_cast<size_t>(offset + n)) {
            d.resize(static_cast<size_t>(offset + n));
        }
        std::memcpy(d.data() + offset, p, static_cast<size_t>(n));
    }
    static void Frames(VX_FRAME_INFO*, unsigned char*, int, void*) {}
};

// Runs the same conversion through the callback interface. sink must outlive the handle, which is
// closed before sink.data is copied out.
Result ToProc(const Bytes& input, VX_TYPE type = VX_ASF_FILE)
{
    Result r;
    Positioned sink;
    VXHANDLE h = nullptr;
    r.open = VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, type, &Positioned::Cb, &Positioned::Frames, &sink, &h);
    if (r.open == 0) {
        FeedAndClose(h, input, r);
        r.out = sink.data;
    }
    return r;
}

std::string Save(const Bytes& b)
{
    const std::string path = testutil::TempPath(".asf");
    testutil::WriteFile(path, b.data(), b.size());
    return path;
}

// Returns everything the command printed on both outputs, plus its exit status if that is not 0.
// Comparing the result with "" thus checks silence and success at once: a command that fails
// without a word gives "exit status 1".
std::string Shell(const std::string& cmd)
{
    std::string out;
    const int rc = testutil::Run(cmd + " 2>&1", &out);
    return rc == 0 ? out : out + "exit status " + std::to_string(rc);
}

// Splits text into its non-empty lines, leaving out those that start with skipPrefix. The prefix
// must not be empty, since every line starts with an empty one and all would be dropped.
std::vector<std::string> Lines(const std::string& text, const std::string& skipPrefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.rfind(skipPrefix, 0) != 0) {
            out.push_back(line);
        }
    }
    return out;
}

// The hashes of framemd5 lines (last field), in order.
std::vector<std::string> Hashes(const std::string& path, const std::string& args)
{
    std::string out;
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' " + args + " -f framemd5 - 2>/dev/null", &out);
    std::vector<std::string> h;
    for (const std::string& l : Lines(out, "#")) {
        std::istringstream fields(l);
        std::string f;
        // Each pass overwrites f, so after six it holds the hash. The fields before it, stream,
        // times, duration and size, are passed over, which lets files with different time bases be
        // compared by content alone.
        for (int i = 0; i < 6 && std::getline(fields, f, ','); ++i) {
        }
        h.push_back(f);  // the sixth field; side data may follow
    }
    return h;
}

// One digest over the whole output, so it does not depend on where the packets begin and end, as
// Hashes does.
std::string Md5(const std::string& path, const std::string& args)
{
    std::string out;
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' " + args + " -f md5 - 2>/dev/null", &out);
    return out;
}

// The packet's presentation time, or its decode time where the reader gives only that.
double Time(const ProbePacket& p) { return p.pts != INT64_MIN ? p.ptsTime : p.dtsTime; }
// The decode time, or the presentation time where the reader gives none.
double Dts(const ProbePacket& p) { return p.dts != INT64_MIN ? p.dtsTime : p.ptsTime; }

std::vector<ProbePacket> Of(const std::vector<ProbePacket>& all, const std::string& kind)
{
    std::vector<ProbePacket> out;
    for (const ProbePacket& p : all) {
        if (p.codecType == kind) {
            out.push_back(p);
        }
    }
    return out;
}

// What every output must pass: a clean copy, a strict decode, and mediainfo.
void ExpectPlays(const std::string& out, bool video = true, bool audio = true)
{
    // With video false, ffmpeg is asked to decode the audio alone; with audio false as well,
    // nothing is checked.
    if (!video) {
        if (audio) {
            EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + out + "' -map 0:a -f null -"), "");
        }
        return;
    }
    // ffmpeg notes the layout it guesses for a mono WAVE format; nothing else may be said.
    std::string copy = Shell("ffmpeg -nostdin -v warning -i '" + out + "' -map 0 -c copy -f null -");
    const std::string guessed = "Guessed Channel Layout for Input Stream #0.1 : mono\n";
    // Taken off once and only at the very start, so the same note elsewhere, or any other text,
    // still fails.
    if (copy.rfind(guessed, 0) == 0) {
        copy = copy.substr(guessed.size());
    }
    EXPECT_EQ(copy, "");
    // -xerror with explode makes ffmpeg stop at a decoding error instead of concealing it, and
    // Shell then adds the exit status.
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + out + "' -f null -"), "");
    if (testutil::HaveTool("gst-launch-1.0")) {
        // With sync=false the sinks take the data as fast as it comes rather than in real time.
        // The timeout turns a pipeline that hangs into a failure. out must be an absolute path to
        // form a valid file URI.
        EXPECT_EQ(Shell("timeout 120 gst-launch-1.0 -q playbin uri=file://" + out +
                        " video-sink='fakesink sync=false' audio-sink='fakesink sync=false'"),
                  "");
    }
    if (testutil::HaveTool("mediainfo")) {
        const std::string mi = Shell("mediainfo '" + out + "'");
        EXPECT_NE(mi.find("Windows Media"), std::string::npos) << mi;
        EXPECT_NE(mi.find("Video"), std::string::npos);
    }
}

class AsfConv : public ::testing::TestWithParam<Source> {};

// Converts one source both to a file and to a broadcast and puts both through the same checks.
// They part only at the audio, where the broadcast is expected to have none.
TEST_P(AsfConv, FileAndStreamMatchTheSource)
{
    SKIP_WITHOUT("ffmpeg");
    const Source& s = GetParam();
    const std::string src = Make(s);
    ASSERT_FALSE(src.empty());
    const Bytes input = testutil::ReadFile(src);
    const std::vector<ProbePacket> sp = testutil::ProbePackets(src);
    const std::vector<ProbePacket> sv = Of(sp, "video"), sa = Of(sp, "audio");
    ASSERT_FALSE(sv.empty());
    ASSERT_FALSE(sa.empty());

    const std::string out = testutil::TempPath(".asf");
    const Result file = ToFile(input, out);
    ASSERT_EQ(file.open, 0);
    for (int r : file.inputs) EXPECT_EQ(r, 0);
    EXPECT_EQ(file.end, 0);
    const Result stream = ToStream(input);
    ASSERT_EQ(stream.open, 0);
    EXPECT_EQ(stream.end, 0);
    const std::string streamOut = Save(stream.out);

    for (const std::string& path : {out, streamOut}) {
        SCOPED_TRACE(path == out ? "file" : "stream");
        const Bytes& bytes = path == out ? file.out : stream.out;
        // The header tells whether audio was declared. Without that, the audio-only decode of the
        // H.265 row would fail on a broadcast that has no audio stream to map.
        ExpectPlays(path, s.ffmpegVideo, asffix::ReadHeader(bytes.data(), bytes.size()).hasAudio);
        if (!s.ffmpegVideo) {
            const std::vector<asffix::Object> objs = asffix::Objects(asffix::Packets(bytes));
            size_t video = 0;
            // The top bit of an ASF payload's stream number is the key frame flag. Masked off,
            // 0x81 and 0x01 both count as stream 1.
            for (const asffix::Object& o : objs) video += (o.stream & 0x7F) == 1;
            EXPECT_EQ(video, sv.size());
            continue;
        }
        const std::vector<ProbePacket> op = testutil::ProbePackets(path);
        const std::vector<ProbePacket> ov = Of(op, "video"), oa = Of(op, "audio");
        // Must stop the test on a mismatch, because the loop below indexes ov by the positions of
        // sv.
        ASSERT_EQ(ov.size(), sv.size());
        // Video: key flags and times (ms from the first video frame; the payloads carry the
        // decode times of B-frame sources, which ffmpeg reads as DTS).
        for (size_t i = 0; i < sv.size(); ++i) {
            EXPECT_EQ(ov[i].key, sv[i].key) << i;
            // Source times need not start at 0. With the first frame at 1.400 s, one at 1.520 s is
            // expected at 120 ms.
            const double want = (Dts(sv[i]) - Dts(sv[0])) * 1000;
            EXPECT_NEAR(Time(ov[i]) * 1000, want, 1.01) << i;
        }
        if (s.videoCopy) {
            EXPECT_EQ(Hashes(path, "-map 0:v -c copy"), Hashes(src, "-map 0:v -c copy"));
        }
        EXPECT_EQ(Hashes(path, "-map 0:v"), Hashes(src, "-map 0:v"));  // the decoded pictures, B frames too
        // Audio: the first at its own time, then by the frames' durations. The broadcast
        // declares audio only when some comes before the first key frame, which these
        // sources do not deliver.
        if (path == streamOut) {
            EXPECT_TRUE(oa.empty());
            continue;
        }
        ASSERT_FALSE(oa.empty());
        // Audio that begins before the first video frame is expected at 0: a start at 1.380 s
        // against video at 1.400 s gives -20, which becomes 0.
        const double firstAudio = (sa[0].ptsTime - Dts(sv[0])) * 1000;
        EXPECT_NEAR(Time(oa[0]) * 1000, firstAudio < 0 ? 0 : firstAudio, 1.01);
        if (std::string(s.audio) == "copy") {
            ASSERT_EQ(oa.size(), sa.size());
            EXPECT_EQ(Hashes(path, "-map 0:a -c copy"), Hashes(src, "-map 0:a -c copy"));
            // Adds up the unrounded durations instead of comparing neighbours, so a converter that
            // rounds each frame and lets the error grow is caught. AAC frames of 1024 samples at
            // 48 kHz last 21.333 ms, which puts the fourth one 64 ms after the first.
            double exact = Time(oa[0]) * 1000;
            for (size_t i = 1; i < oa.size(); ++i) {
                exact += sa[i - 1].durationTime * 1000;
                EXPECT_NEAR(Time(oa[i]) * 1000, exact, 1.5) << i;  // whole ms, plus the source's rounding
            }
        } else if (std::string(s.audio) == "pcm") {
            // Compared as one stream of samples, so the output may divide the audio into packets
            // differently from the source.
            EXPECT_EQ(Md5(path, "-map 0:a -c:a pcm_s16le"), Md5(src, "-map 0:a -c:a pcm_s16le"));
        } else {
            // These are the 16 kHz G.711 rows. Their samples change with the rate, so only format
            // and length can be compared.
            EXPECT_EQ(testutil::ProbeEntries(path, "stream=sample_rate,channels", "-select_streams a"),
                      "sample_rate=8000\nchannels=1\n");
            // The source's length includes its last packet, while outEnd stops at the start of the
            // last output packet. The tolerance of 0.2 s has to cover that packet's duration.
            const double srcEnd = sa.back().ptsTime + sa.back().durationTime - sa[0].ptsTime;
            const double outEnd = Time(oa.back()) - Time(oa[0]);
            EXPECT_NEAR(outEnd, srcEnd, 0.2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, AsfConv, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& i) { return std::string(i.param.name); });

TEST(AsfConvert, Mpeg4VolGoesToTheStreamProperties)
{
    SKIP_WITHOUT("ffmpeg");
    // Row 6 is avi_mpeg4_s16, whose dump_extra filter repeats the codec headers in front of the
    // key frames.
    const std::string src = Make(kSources[6]);
    ASSERT_FALSE(src.empty());
    const Result r = ToFile(testutil::ReadFile(src), testutil::TempPath(".asf"));
    ASSERT_EQ(r.end, 0);
    const asffix::Header h = asffix::ReadHeader(r.out.data(), r.out.size());
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.fourcc, "M4S2");
    ASSERT_GE(h.videoExtra.size(), 8u);
    // Starts with a visual object sequence and holds the video object layer.
    EXPECT_EQ(Bytes(h.videoExtra.begin(), h.videoExtra.begin() + 4), (Bytes{0, 0, 1, 0xB0}));
    bool vol = false;
    // The start codes of a video object layer run from 0x20 to 0x2F, so only the high half of the
    // fourth byte is compared.
    for (size_t i = 0; i + 4 <= h.videoExtra.size(); ++i)
        vol = vol || (h.videoExtra[i] == 0 && h.videoExtra[i + 1] == 0 && h.videoExtra[i + 2] == 1 &&
                      (h.videoExtra[i + 3] & 0xF0) == 0x20);
    EXPECT_TRUE(vol);
}

TEST(AsfConvert, StreamDeclaresAudioThatStartsBeforeTheKeyFrame)
{
    SKIP_WITHOUT("ffmpeg");
    // A TS cut one second into its first GOP: the audio up to the key frame at 2 s comes first.
    const std::string whole = testutil::TempPath(".ts");
    ASSERT_TRUE(testutil::Ffmpeg(
        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 -g 50 -c:a aac -b:a 64k -ac 2 -f mpegts " + whole));
    const Bytes all = testutil::ReadFile(whole);
    // Dividing by 188 first counts whole TS packets, so the cut falls on a packet boundary. For
    // 1000000 bytes that is 5319 packets, a quarter is 1329, and the cut lies at 249852.
    const size_t cut = all.size() / 188 / 4 * 188;
    const std::string src = testutil::TempPath(".ts");
    testutil::WriteFile(src, all.data() + cut, all.size() - cut);
    const Result r = ToStream(testutil::ReadFile(src));
    ASSERT_EQ(r.end, 0);
    const asffix::Header h = asffix::ReadHeader(r.out.data(), r.out.size());
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.flags, 3u);
    EXPECT_EQ(h.fileSize, 1u);
    EXPECT_EQ(h.creation, 1u);
    EXPECT_EQ(h.packets, 1u);
    EXPECT_EQ(h.play, 1u);
    EXPECT_EQ(h.send, 1u);
    EXPECT_EQ(h.formatTag, 255u);
    // Ten packets would have to give exactly 21578 bytes, so anything written after the last
    // packet breaks the equation.
    EXPECT_EQ(r.out.size(), 818 + 2076 * asffix::Packets(r.out).size());  // no index
    const std::string out = Save(r.out);
    ExpectPlays(out);
    EXPECT_EQ(testutil::ProbeEntries(out, "stream=codec_name,sample_rate,channels", "-select_streams a"),
              "codec_name=aac\nsample_rate=48000\nchannels=2\n");
    EXPECT_FALSE(Of(testutil::ProbePackets(out), "audio").empty());
}

TEST(AsfConvert, Wiring)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = Make(kSources[1]);
    ASSERT_FALSE(src.empty());
    const Bytes input = testutil::ReadFile(src);
    const Result proc = ToProc(input);
    ASSERT_EQ(proc.open, 0);
    EXPECT_EQ(proc.end, 0);
    const Result file = ToFile(input, testutil::TempPath(".asf"));
    ASSERT_EQ(file.end, 0);
    // Equal but for the creation date.
    ASSERT_EQ(proc.out.size(), file.out.size());
    Bytes a = proc.out, b = file.out;
    // The ASF header object takes 30 bytes. In the file properties object after it, 48 bytes of
    // identifiers and sizes precede the 8-byte creation date. Only bytes 78 to 85 are blanked, so
    // the file size just before them is still compared.
    std::memset(a.data() + 30 + 48, 0, 8);
    std::memset(b.data() + 30 + 48, 0, 8);
    EXPECT_TRUE(a == b);

    VXHANDLE h = nullptr;
    Positioned sink;
    // A broadcast can be opened only with the packet callback of VX_Open, and a file only by path
    // or with positioned writes. The three calls here try the wrong pairings.
    EXPECT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_ASF_STREAM, &Positioned::Cb, &Positioned::Frames, &sink, &h),
              VXERR_NoSupport);
    const std::string p = testutil::TempPath(".asf");
    EXPECT_EQ(VX_OpenFile(VX_ASF_STREAM, p.c_str(), static_cast<int>(p.size()), &h), VXERR_NoSupport);
    Bytes ignored;
    EXPECT_EQ(VX_Open(VX_ASF_FILE, &OnPackets, &ignored, &h), VXERR_NoSupport);

    // Every key answers 0 and changes nothing.
    ASSERT_EQ(VX_OpenFile(VX_ASF_FILE, p.c_str(), static_cast<int>(p.size()), &h), 0);
    // The keys are set before any input. If one of them switched the audio encoder, the codec
    // probed at the end would no longer be pcm_alaw.
    for (const char* key : {"audio_encode_mp2", "Set_Audio_Encode", "target_bitrate", "no_such_key"}) {
        EXPECT_EQ(VX_SetParam(h, const_cast<char*>(key), 31), 0) << key;
    }
    Result r;
    FeedAndClose(h, input, r);
    EXPECT_EQ(r.end, 0);
    EXPECT_EQ(testutil::ProbeEntries(p, "stream=codec_name", "-select_streams a"), "codec_name=pcm_alaw\n");
}

// A file that cannot grow past 64 KiB: the frame whose output fails, or the tail, answers 7.
TEST(AsfConvert, FailedWritesOfTheOwnFileAnswer7)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = Make(kSources[1]);
    ASSERT_FALSE(src.empty());
    const Bytes input = testutil::ReadFile(src);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error the converter can report.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, so an unprivileged process can raise the
    // soft limit again afterwards.
    small.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Result r = ToFile(input, testutil::TempPath(".asf"));
    // Limit and handler are restored before the assertions that follow, since one that fails
    // leaves the test at once and later tests in this process would inherit both.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(r.open, 0);
    ASSERT_FALSE(r.inputs.empty());
    EXPECT_EQ(r.inputs.back() == VXERR_FileWrite || r.end == VXERR_FileWrite, true);
    EXPECT_EQ(r.end, VXERR_FileWrite);  // the tail cannot be written either
}

// Both outputs wait for a video key frame, so a source without video ends with the error and no
// bytes. A failed open would leave end at -1 and fail the same check.
TEST(AsfConvert, AudioOnlyWritesNothingAndAnswersNoKeyFrame)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = testutil::TempPath(".ts");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a aac -f mpegts " + src));
    const Bytes input = testutil::ReadFile(src);
    const Result s = ToStream(input);
    EXPECT_EQ(s.end, VXERR_NoIDRFrame);
    EXPECT_TRUE(s.out.empty());
    const Result f = ToFile(input, testutil::TempPath(".asf"));
    EXPECT_EQ(f.end, VXERR_NoIDRFrame);
    EXPECT_TRUE(f.out.empty());
}

// 29.97 fps with AAC over ten minutes: the last video and audio frames keep their places.
TEST(AsfConvert, TenMinutesAt2997KeepAudioAndVideoTogether)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = testutil::TempPath(".ts");
    // A frame lasts 33.367 ms here, which is no whole number of milliseconds. Cutting each one to
    // 33 ms would lose more than 6 s over the nearly 18000 frames, far outside the tolerances
    // below.
    ASSERT_TRUE(testutil::Ffmpeg(
        "-f lavfi -i testsrc2=size=64x48:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 600 "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 60 -c:a aac -b:a 16k -f mpegts " + src));
    const std::vector<ProbePacket> sp = testutil::ProbePackets(src);
    const Result r = ToFile(testutil::ReadFile(src), testutil::TempPath(".asf"));
    ASSERT_EQ(r.end, 0);
    const std::string out = Save(r.out);
    const std::vector<ProbePacket> op = testutil::ProbePackets(out);
    const std::vector<ProbePacket> sv = Of(sp, "video"), ov = Of(op, "video"), oa = Of(op, "audio");
    const double base = Dts(sv[0]);
    // Audio from before the first video frame (the encoder's priming) is left out.
    std::vector<ProbePacket> sa;
    for (const ProbePacket& p : Of(sp, "audio")) {
        if (p.ptsTime >= base) {
            sa.push_back(p);
        }
    }
    ASSERT_EQ(ov.size(), sv.size());
    ASSERT_EQ(oa.size(), sa.size());
    EXPECT_NEAR(Time(oa[0]), sa[0].ptsTime - base, 0.0015);
    double lastV = 0, lastVs = 0;
    for (size_t i = 0; i < ov.size(); ++i) {
        // The maximum is taken on both sides, so the result does not depend on the last packet
        // listed being the latest one.
        lastV = std::max(lastV, Time(ov[i]));
        lastVs = std::max(lastVs, Dts(sv[i]) - base);
    }
    EXPECT_NEAR(lastV, lastVs, 0.002);
    // Compares the distance from the last video frame to the last audio frame in output and
    // source. If the source has 20 ms and the output 25 ms, av is 5 ms; one frame period, about
    // 33.4 ms, is the limit.
    const double av = (Time(oa.back()) - lastV) - (sa.back().ptsTime - base - lastVs);
    EXPECT_LT(std::fabs(av), 1001.0 / 30000);
    const asffix::Header h = asffix::ReadHeader(r.out.data(), r.out.size());
    // ASF states the play duration in units of 100 ns, so 600 s are stored as 6000000000.
    EXPECT_NEAR(h.play / 1e7, 600, 0.1);
}

}  // namespace
