// Sources whose audio is G.726, G.722, G.729 or Opus convert with vxconvert: the transcoder decodes the
// speech codec and encodes the target's codec.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../PSConv/ConvFixtures.h"
#include "TestUtil.h"

namespace {

// <build>/tests/<exe> -> <build>/tools/vxconvert
std::string ToolPath()
{
    char self[PATH_MAX] = {0};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    for (int up = 0; up < 2; ++up) {
        path = path.substr(0, path.find_last_of('/'));
    }
    return path + "/tools/vxconvert";
}

// Start and end (seconds) of the first audio stream's packets, and their usual duration.
struct AudioSpan {
    double start = 0, end = 0, frame = 0;
    int packets = 0;
    std::string codec;
};

AudioSpan ProbeAudio(const std::string& path)
{
    AudioSpan a;
    std::istringstream codec(testutil::ProbeEntries(path, "stream=codec_name", "-select_streams a:0"));
    std::string line;
    if (std::getline(codec, line) && line.rfind("codec_name=", 0) == 0) {
        a.codec = line.substr(11);
    }
    std::istringstream lines(testutil::ProbeEntries(path, "packet=pts_time,duration_time", "-select_streams a:0"));
    double pts = 0;
    std::vector<double> durations;
    while (std::getline(lines, line)) {
        if (line.rfind("pts_time=", 0) == 0) {
            pts = std::atof(line.c_str() + 9);
            if (a.packets++ == 0) {
                a.start = pts;
            }
        } else if (line.rfind("duration_time=", 0) == 0) {
            const double d = std::atof(line.c_str() + 14);
            a.end = std::max(a.end, pts + d);
            durations.push_back(d);
        }
    }
    if (!durations.empty()) {
        std::nth_element(durations.begin(), durations.begin() + durations.size() / 2, durations.end());
        a.frame = durations[durations.size() / 2];
    }
    return a;
}

}  // namespace

TEST(SpeechConvert, SpeechAudioConvertsToPsAndMp4)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::string tool = ToolPath();
    if (access(tool.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "vxconvert not built: " << tool;
    }
    struct Target {
        const char* name;
        const char* suffix;
        const char* codec;  // what ffprobe must find, or null when the target's rule picks it
    };
    const Target targets[] = {{"ps", ".mpg", nullptr}, {"mp4", ".mp4", "aac"}};
    // Opus (38), which no standard container of the demuxer carries, goes to MP4 only.
    for (int codec : {28, 35, 8, 38}) {
        const convfix::Source s = convfix::KavSource(codec);
        ASSERT_FALSE(s.bytes.empty()) << codec;
        const std::string in = convfix::Save(s.bytes, ".kav");
        for (const Target& t : targets) {
            if (codec == 38 && std::string(t.name) != "mp4") {
                continue;
            }
            SCOPED_TRACE("codec " + std::to_string(codec) + " to " + t.name);
            const std::string out = testutil::TempPath(t.suffix);
            ASSERT_EQ(0, testutil::Run("'" + tool + "' --to " + t.name + " '" + in + "' '" + out + "' >/dev/null 2>&1"));
            EXPECT_EQ(0, testutil::Run("ffmpeg -v warning -xerror -err_detect explode -i '" + out +
                                       "' -f null - >/dev/null 2>&1"));
            if (testutil::HaveTool("gst-launch-1.0")) {
                EXPECT_EQ(0, testutil::Run("gst-launch-1.0 -q filesrc location='" + out +
                                           "' ! decodebin ! fakesink >/dev/null 2>&1"));
            }
            const AudioSpan a = ProbeAudio(out);
            ASSERT_GT(a.packets, 0) << "no audio found";
            if (t.codec) {
                EXPECT_EQ(t.codec, a.codec);
            }
            // The source holds 2 s of audio; an AAC encoder's priming frame goes before it.
            const double priming = a.codec == "aac" ? a.frame : 0;
            EXPECT_NEAR(2.0 + priming, a.end - a.start, a.frame + 0.001) << a.codec;
            const std::vector<int16_t> pcm = convfix::FfmpegAudio(out, 8000);
            EXPECT_GT(convfix::ToneSnr(pcm, 8000, convfix::kToneHz), 10.0) << "the tone did not come through";
        }
    }
}
