// The AVI converter against sources made by ffmpeg: every output must read cleanly in
// ffmpeg and keep the source's packets, key flags, bytes and durations.
#include <gtest/gtest.h>

#include <cmath>

#include "../MP4Conv/Mp4ConvUtil.h"
#include "AviConvUtil.h"
#include "AVI/AVIVolmex.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::ProbePacket;

// A row drives one pass of SourcesKeepPacketsFlagsBytesAndDurations. MakeAndConvert reads only
// make and ext; the other fields choose which comparisons the test runs and with which raw format.
// vraw and araw must be names ffmpeg accepts after -f, since RawCopy puts them there unchanged.
struct Source {
    const char* name;
    const char* make;   // ffmpeg output options after the two lavfi inputs
    const char* ext;
    const char* vraw;   // raw video format for the copy comparison
    const char* araw;   // raw audio format whose bytes must be equal, or "" (AAC: payloads)
    double rate;        // video frame rate
    bool sizes;         // ffmpeg reads the chunks as they are (its HEVC parser re-cuts them)
};

// The text stops in the middle of an option on purpose: each row's make starts with the sample
// rate, so "8000 -t 3 ..." completes it to sample_rate=8000. A make that starts with anything but
// a number breaks the command.
const char* kInputs =
    "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=";

// Two other tests take row 0 by index, and BFrameSourceDecodesAsTheSource needs B frames in it, so
// new rows belong after it. With 25 frames a second and a key frame distance of 25, three seconds
// hold both key and non-key packets, which gives the flag comparison something to tell apart.
const Source kSources[] = {
    {"h264_bframes_aac_ts", "48000 -t 3 -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 25 -c:a aac -b:a 64k -f mpegts",
     ".ts", "h264", "", 25, true},
    {"h264_alaw_8k", "8000 -t 3 -pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -c:a pcm_alaw -f avi", ".avi", "h264", "alaw", 25, true},
    {"h264_alaw_16k", "16000 -t 3 -pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -c:a pcm_alaw -f avi", ".avi", "h264", "alaw", 25, true},
    {"h264_mulaw", "8000 -t 3 -pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -c:a pcm_mulaw -f avi", ".avi", "h264", "mulaw", 25, true},
    {"h264_s16le_stereo", "44100 -t 3 -pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -ac 2 -c:a pcm_s16le -f avi", ".avi", "h264",
     "s16le", 25, true},
    {"hevc_aac_ts", "48000 -t 3 -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=25 "
                    "-c:a aac -b:a 64k -f mpegts",
     ".ts", "hevc", "", 25, false},
};

// What one conversion leaves behind. The source bytes stay in memory so that the damage test can
// corrupt fresh copies without running ffmpeg again. An empty src means ffmpeg could not make the
// source; out, bytes and result are then unset, so tests check src first.
struct Made {
    std::string src, out;
    Bytes bytes;
    mp4t::Result result;
};

Made MakeAndConvert(const Source& s)
{
    Made m;
    m.src = testutil::TempPath(s.ext);
    // No blank goes between kInputs and make, because make continues the last option of kInputs.
    if (!testutil::Ffmpeg(std::string(kInputs) + s.make + " " + m.src)) {
        m.src.clear();
        return m;
    }
    m.bytes = testutil::ReadFile(m.src);
    m.out = testutil::TempPath(".avi");
    // The open and end answers are handed back unchecked; each test decides which of them it
    // accepts.
    m.result = mp4t::ConvertFile(VX_AVI_FILE, m.bytes, m.out);
    return m;
}

// Keeps the order of the probe, so index i in two filtered lists pairs the i-th packet of that
// type, however differently the two containers interleave audio and video.
std::vector<ProbePacket> Of(const std::vector<ProbePacket>& all, const std::string& type)
{
    std::vector<ProbePacket> out;
    for (const ProbePacket& p : all) {
        if (p.codecType == type) out.push_back(p);
    }
    return out;
}

// What ffmpeg says reading the file in the two strict ways.
std::string StrictReadMessages(const std::string& path)
{
    std::string copy, decode;
    // The first pass only copies packets, at warning level, and so shows complaints about the
    // container. The second one decodes and stops at the first error. Both send stderr into the
    // captured text.
    testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &copy);
    const int rc = testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + path + "' -f null - 2>&1",
                                 &decode);
    // A failing decode adds its exit code even when ffmpeg printed nothing, so an empty string
    // means no messages and a zero exit.
    return mp4t::WithoutLayoutNote(copy + decode) + (rc != 0 ? "exit " + std::to_string(rc) : "");
}

// GStreamer's decodebin on both streams: its messages, empty on a clean decode.
std::string GstDecode(const std::string& path)
{
    // A machine without GStreamer gives the same empty answer as a clean decode, so the check in
    // the caller needs no condition of its own.
    if (!testutil::HaveTool("gst-launch-1.0")) return "";
    std::string out;
    // The timeout turns a stalled pipeline into a nonzero exit. Each branch has its own queue, and
    // so its own thread, because one stream waiting at its sink would otherwise hold up the other.
    // With sync=false the sinks run at full speed instead of playback speed.
    const int rc = testutil::Run("timeout 60 gst-launch-1.0 -q filesrc location='" + path +
                                 "' ! decodebin name=d d. ! queue ! fakesink sync=false d. ! queue ! fakesink sync=false 2>&1",
                                 &out);
    return out + (rc != 0 ? "exit " + std::to_string(rc) : "");
}

std::string RawCopy(const std::string& path, const std::string& map, const std::string& fmt)
{
    std::string out;
    // Copying into a raw format strips the container, so the sums of an AVI and a TS can be equal.
    // stderr is left out of the pipe to keep messages from changing the sum.
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' -map " + map + " -c copy -f " + fmt + " - | md5sum", &out);
    return out;
}

// Hashes whatever the command writes to stdout; cmd may itself be a pipeline, as in the B frame
// test.
std::string Md5Of(const std::string& cmd)
{
    std::string out;
    testutil::Run(cmd + " | md5sum", &out);
    return out;
}

double Field(const std::string& path, const std::string& sel, const std::string& field)
{
    const std::string v = mp4t::StreamField(path, sel, field);
    // ffprobe prints N/A for a value it does not know. The -1 lies far from the roughly 3 s a test
    // expects, so a missing output duration fails the comparison.
    return v.empty() || v == "N/A" ? -1 : std::atof(v.c_str());
}

}  // namespace

TEST(AviConv, SourcesKeepPacketsFlagsBytesAndDurations)
{
    SKIP_WITHOUT("ffmpeg");
    for (const Source& s : kSources) {
        SCOPED_TRACE(s.name);
        Made m = MakeAndConvert(s);
        ASSERT_FALSE(m.src.empty());
        ASSERT_EQ(m.result.open, VXERR_NoError);
        EXPECT_EQ(m.result.end, VXERR_NoError);
        EXPECT_EQ(StrictReadMessages(m.out), "");
        if (std::string(s.vraw) == "h264") EXPECT_EQ(GstDecode(m.out), "");  // its H.265 in AVI fails on ffmpeg's own files too

        const auto src = testutil::ProbePackets(m.src), out = testutil::ProbePackets(m.out);
        const auto sv = Of(src, "video"), ov = Of(out, "video");
        // Has to be an ASSERT: the loop below indexes ov with the indexes of sv.
        ASSERT_EQ(ov.size(), sv.size());
        for (size_t i = 0; i < sv.size(); ++i) {
            // Skipped for the HEVC row, where packet sizes depend on ffmpeg's parser; there the
            // comparison of the whole raw stream below covers the bytes.
            if (s.sizes) ASSERT_EQ(ov[i].size, sv[i].size) << "video " << i;
            ASSERT_EQ(ov[i].key, sv[i].key) << "video " << i;
        }
        EXPECT_EQ(RawCopy(m.out, "0:v", s.vraw), RawCopy(m.src, "0:v", s.vraw));

        const auto sa = Of(src, "audio"), oa = Of(out, "audio");
        if (std::string(s.araw).empty()) {
            // One chunk per AAC frame holding the ADTS payload.
            ASSERT_EQ(oa.size(), sa.size());
            EXPECT_EQ(RawCopy(m.out, "0:a", "adts"), RawCopy(m.src, "0:a", "adts"));
        } else {
            // For PCM only the joined bytes count, not the number of packets, since the same
            // samples may be cut into chunks of another length.
            EXPECT_EQ(RawCopy(m.out, "0:a", s.araw), RawCopy(m.src, "0:a", s.araw));
        }

        const double frame = 1.0 / s.rate;
        // 75 packets at 25 frames a second expect 3.0 s, give or take one frame of 0.04 s.
        EXPECT_NEAR(Field(m.out, "v:0", "duration"), sv.size() / s.rate, frame);
        // AAC: 1024 samples per source packet; PCM: the source's own duration.
        const double sad = std::string(s.araw).empty() ? sa.size() * 1024.0 / Field(m.src, "a:0", "sample_rate")
                                                       : Field(m.src, "a:0", "duration");
        // The tolerance is one video frame plus 1024 samples at 8000 Hz: 0.04 + 0.128 = 0.168 s.
        // The rate is fixed at the lowest one in the table, so the same slack holds for every row.
        EXPECT_NEAR(Field(m.out, "a:0", "duration"), sad, frame + 1024.0 / 8000);
    }
}

TEST(AviConv, BFrameSourceDecodesAsTheSource)
{
    SKIP_WITHOUT("ffmpeg");
    Made m = MakeAndConvert(kSources[0]);
    ASSERT_FALSE(m.src.empty());
    const auto out = Of(testutil::ProbePackets(m.out), "video");
    const auto src = Of(testutil::ProbePackets(m.src), "video");
    bool reordered = false;
    // Packets are listed in decoding order, so a timestamp below its predecessor's, as in 0, 3, 1,
    // proves reordering. Without this guard the test could pass on a source that never exercises
    // it.
    for (size_t i = 1; i < src.size(); ++i) reordered = reordered || src[i].pts < src[i - 1].pts;
    ASSERT_TRUE(reordered) << "the source has no B frames";
    // framemd5 prints one line per frame; the sixth field is the picture's hash, and the fields
    // cut away hold timestamps, which may differ between TS and AVI. Passthrough keeps ffmpeg from
    // repeating or dropping frames to even out the rate. The hashes come in display order, so
    // misplaced B frames change the sum.
    const std::string decode = " -map 0:v -fps_mode passthrough -f framemd5 - 2>/dev/null | grep -v '^#' | cut -d, -f6";
    EXPECT_EQ(Md5Of("ffmpeg -nostdin -v error -i '" + m.out + "'" + decode),
              Md5Of("ffmpeg -nostdin -v error -i '" + m.src + "'" + decode));
}

TEST(AviConv, AudioTheWriterDoesNotTakeIsWidenedOrTranscoded)
{
    SKIP_WITHOUT("ffmpeg");
    // MJPEG with 8-bit PCM: the samples arrive widened to 16 bits.
    const Source mjpeg = {"mjpeg_u8", "8000 -t 2 -pix_fmt yuvj420p -c:v mjpeg -c:a pcm_u8 -f avi", ".avi", "mjpeg", "", 25,
                          true};
    Made m = MakeAndConvert(mjpeg);
    ASSERT_FALSE(m.src.empty());
    EXPECT_EQ(m.result.end, VXERR_NoError);
    EXPECT_EQ(StrictReadMessages(m.out), "");
    EXPECT_EQ(mp4t::StreamField(m.out, "a:0", "codec_name"), "pcm_s16le");
    // The output side copies the stored samples, while the source side lets ffmpeg widen 8 bits to
    // 16. Equal sums mean an exact widening: 0x80 becomes 0 and 0x81 becomes 256.
    EXPECT_EQ(Md5Of("ffmpeg -nostdin -v error -i '" + m.out + "' -map 0:a -c copy -f s16le -"),
              Md5Of("ffmpeg -nostdin -v error -i '" + m.src + "' -map 0:a -f s16le -"));
    EXPECT_EQ(RawCopy(m.out, "0:v", "mjpeg"), RawCopy(m.src, "0:v", "mjpeg"));
    const auto ov = Of(testutil::ProbePackets(m.out), "video");
    // Two seconds at 25 frames a second. Every MJPEG picture stands alone, so each packet must
    // carry the key flag.
    ASSERT_EQ(ov.size(), 50u);
    for (const auto& p : ov) EXPECT_TRUE(p.key);

    // MPEG-4 with MP2: AAC once the suite decodes MP2, else no audio stream at all.
    const Source mp2 = {"mpeg4_mp2", "48000 -t 2 -pix_fmt yuv420p -c:v mpeg4 -bf 0 -g 25 -c:a mp2 -f mpegts", ".ts", "m4v",
                        "", 25, true};
    Made n = MakeAndConvert(mp2);
    ASSERT_FALSE(n.src.empty());
    EXPECT_EQ(n.result.end, VXERR_NoError);
    EXPECT_EQ(StrictReadMessages(n.out), "");
    EXPECT_EQ(RawCopy(n.out, "0:v", "m4v"), RawCopy(n.src, "0:v", "m4v"));
    const std::string codec = mp4t::StreamField(n.out, "a:0", "codec_name");
    EXPECT_TRUE(codec == "" || codec == "aac") << codec;
    if (codec == "aac") {
        // Only roughly equal: MP2 frames hold 1152 samples and AAC frames 1024, so a transcoded
        // track does not end on the same sample.
        EXPECT_NEAR(Field(n.out, "a:0", "duration"), Field(n.src, "a:0", "duration"), 0.2);
    }
}

TEST(AviConv, DamagedSourcesConvertWithoutFault)
{
    SKIP_WITHOUT("ffmpeg");
    Made m = MakeAndConvert(kSources[0]);
    ASSERT_FALSE(m.src.empty());
    uint32_t seed = 12345;
    // A fixed seed makes the damage the same on each run, and the state runs on across rounds so
    // that they differ from one another. The unsigned arithmetic wraps by definition.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 12; ++round) {
        Bytes damaged = m.bytes;
        // The XOR value lies in 1 to 255, never 0, so each hit really alters the byte it lands on.
        for (int i = 0; i < 40; ++i) damaged[next() % damaged.size()] ^= static_cast<uint8_t>(1 + next() % 255);
        // Rounds 0, 3, 6 and 9 keep 1/13, 4/13, 7/13 and 10/13 of the file. Multiplying before
        // dividing keeps the integer fraction from becoming 0.
        if (round % 3 == 0) damaged.resize(damaged.size() * (round + 1) / 13);  // cut short as well
        const std::string out = testutil::TempPath(".avi");
        const mp4t::Result r = mp4t::ConvertFile(VX_AVI_FILE, damaged, out);
        ASSERT_EQ(r.open, VXERR_NoError);
        // Damage or cutting may leave no usable key frame, which is a proper answer here; any
        // other error code fails the test.
        EXPECT_TRUE(r.end == VXERR_NoError || r.end == VXERR_NoIDRFrame) << r.end;
        // Whatever came through is a file ffmpeg opens.
        std::string probe;
        EXPECT_EQ(testutil::Run("ffprobe -v error -show_entries format=nb_streams -of csv=p=0 '" + out + "'", &probe), 0);
    }
}

// A TS source at an odd rate gives the AVI its exact rate: the whole-number one (30, 13)
// would stretch or shorten the video.
TEST(AviConv, TsSourcesKeepTheirExactFrameRate)
{
    SKIP_WITHOUT("ffmpeg");
    const struct {
        const char* rate;
        const char* want;
        double fps;
    } cases[] = {{"30000/1001", "30000/1001", 30000.0 / 1001}, {"12.5", "25/2", 12.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string src = testutil::TempPath(".ts"), out = testutil::TempPath(".avi");
        ASSERT_TRUE(testutil::Ffmpeg(std::string("-f lavfi -i testsrc=size=176x144:rate=") + c.rate +
                                     " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -pix_fmt yuv420p "
                                     "-c:v libx264 -g 25 -c:a aac -b:a 64k -f mpegts " + src));
        const mp4t::Result r = mp4t::ConvertFile(VX_AVI_FILE, testutil::ReadFile(src), out);
        ASSERT_EQ(r.open, VXERR_NoError);
        // The exact text matters, because the duration check below cannot tell 30 from 30000/1001:
        // over 90 frames they differ by only 0.003 s, well inside one frame.
        EXPECT_EQ(mp4t::StreamField(out, "v:0", "r_frame_rate"), c.want);
        const size_t frames = Of(testutil::ProbePackets(src), "video").size();
        EXPECT_NEAR(Field(out, "v:0", "duration"), frames / c.fps, 1 / c.fps);
    }
}
