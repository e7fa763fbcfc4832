// The audio-only targets of vxconvert (wav_file, aac, mp3) from the sources users feed: FLV
// and AVI with 8 kHz G.711, TS with AAC or MP2, and WAV. Each output is read by ffprobe with
// the right codec, rate and channels, lasts as long as the source's audio, decodes without a
// word from ffmpeg, and sox agrees on the WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "AudioFileChecks.h"
#include "TestUtil.h"

namespace {

const std::string kTool = VXCONVERT_PATH;

struct Source {
    const char* name;
    const char* ffmpegArgs;  // output options after the lavfi inputs
    const char* suffix;
    int rate;
    int channels;
};

const Source kSources[] = {
    {"flv_alaw", "-map 0:v -map 1:a -c:v flv1 -c:a pcm_alaw -ar 8000 -ac 1", ".flv", 8000, 1},
    {"avi_mulaw", "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_mulaw -ar 8000 -ac 1", ".avi", 8000, 1},
    {"ts_aac", "-map 0:v -map 1:a -c:v libx264 -c:a aac -ar 48000 -ac 2", ".ts", 48000, 2},
    {"ts_mp2", "-map 0:v -map 1:a -c:v libx264 -c:a mp2 -ar 44100 -ac 2", ".ts", 44100, 2},
    {"wav", "-map 1:a -c:a pcm_s16le -ar 16000 -ac 1", ".wav", 16000, 1},
};

const std::string& Made(const Source& s)
{
    static std::map<std::string, std::string> made;
    auto it = made.find(s.name);
    if (it != made.end()) {
        return it->second;
    }
    const std::string path = testutil::TempPath(s.suffix);
    EXPECT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25:duration=3 -f lavfi -i "
                                 "sine=frequency=500:duration=3:sample_rate=48000 " +
                                 std::string(s.ffmpegArgs) + " -t 3 " + path));
    return made.emplace(s.name, path).first->second;
}

// Seconds of audio a decoder gets out of the first audio stream.
double DecodedSeconds(const std::string& path, int rate)
{
    const std::string raw = testutil::TempPath(".raw");
    if (!testutil::Ffmpeg("-i " + path + " -map 0:a:0 -ac 1 -ar " + std::to_string(rate) + " -f s16le " + raw)) {
        return -1;
    }
    return testutil::ReadFile(raw).size() / 2.0 / rate;
}

struct Target {
    const char* name;
    const char* codec;  // ffprobe's codec name; "" when it is the source's own
};

class AudioTargets : public ::testing::TestWithParam<std::tuple<Source, Target>> {};

TEST_P(AudioTargets, OutputReadsAsTheSourceAudio)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const Source& src = std::get<0>(GetParam());
    const Target& t = std::get<1>(GetParam());
    const std::string in = Made(src);
    const std::string out = testutil::TempPath(std::string(".") + t.name);
    // WAV holds PCM, G.711 and AAC as they come; MP2 it is asked to decode.
    const std::string set = std::string(t.name) == "wav_file" && std::string(src.name) == "ts_mp2"
                                ? "--set Set_Audio_Encode=16 " : "";
    std::string log;
    ASSERT_EQ(0, testutil::Run("'" + kTool + "' --quiet " + set + "--to " + t.name + " " + in + " " + out + " 2>&1", &log))
        << log;
    std::string codec = t.codec;
    if (codec.empty()) {
        codec = std::string(src.name) == "ts_aac" ? "aac" : std::string(src.name) == "flv_alaw" ? "pcm_alaw"
              : std::string(src.name) == "avi_mulaw" ? "pcm_mulaw" : "pcm_s16le";
    }
    EXPECT_EQ("codec_name=" + codec + "\nsample_rate=" + std::to_string(src.rate) + "\nchannels=" +
                  std::to_string(src.channels) + "\n",
              testutil::ProbeEntries(out, "stream=codec_name,sample_rate,channels"));
    const double want = DecodedSeconds(in, src.rate);
    const double got = DecodedSeconds(out, src.rate);
    ASSERT_GT(want, 2.5);
    // Both ends may differ by a frame of either codec; the AAC encoder keeps one more frame
    // in its delay, which the target, having no tail step, never drains.
    const std::string target = t.name;
    const double outFrame = target == "aac" ? 2 * 1024.0 : target == "mp3" ? (src.rate < 32000 ? 576.0 : 1152.0) : 0;
    const double source = std::string(src.name) == "ts_aac" ? 1024.0 : std::string(src.name) == "ts_mp2" ? 1152.0 : 160;
    EXPECT_LE(std::fabs(got - want), (outFrame + source) / src.rate + 1e-6) << "decoded " << got << " s of " << want << " s";
    EXPECT_EQ("", audiocheck::FfmpegWarnings(out, "-xerror -err_detect explode"));
    // sox reads PCM and G.711 WAV files, not AAC in WAV.
    if (std::string(t.name) == "wav_file" && codec != "aac" && testutil::HaveTool("sox")) {
        std::string sox;
        ASSERT_EQ(0, testutil::Run("sox --i -r " + out + " && sox --i -c " + out, &sox));
        EXPECT_EQ(std::to_string(src.rate) + "\n" + std::to_string(src.channels) + "\n", sox);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AudioTargets,
    ::testing::Combine(::testing::ValuesIn(kSources),
                       ::testing::Values(Target{"wav_file", ""}, Target{"aac", "aac"}, Target{"mp3", "mp3"})),
    [](const ::testing::TestParamInfo<std::tuple<Source, Target>>& info) {
        return std::string(std::get<0>(info.param).name) + "_to_" + std::get<1>(info.param).name;
    });

}  // namespace


namespace {

// PS and TS targets of the MPEG audio line carry G.711 and PCM as MP2 (G.711 at MP2's
// lowest rate, 16 kHz) that decodes cleanly, and as long; AAC and MP2 pass as they are.
TEST(MpegAudioLine, PsAndTsCarryMp2ThatDecodesForTheSourcesDuration)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const struct {
        const Source& src;
        const char* codec;
        int rate;
        int channels;
    } cases[] = {
        {kSources[0], "mp2", 16000, 1}, {kSources[1], "mp2", 16000, 1}, {kSources[2], "aac", 48000, 2},
        {kSources[3], "mp2", 44100, 2}, {kSources[4], "mp2", 16000, 1},
    };
    for (const auto& c : cases) {
        for (const char* target : {"ps", "ts"}) {
            SCOPED_TRACE(std::string(c.src.name) + " to " + target);
            const std::string in = Made(c.src);
            const std::string out = testutil::TempPath(std::string(".") + target);
            std::string log;
            ASSERT_EQ(0, testutil::Run("'" + kTool + "' --quiet --to " + target + " " + in + " " + out + " 2>&1", &log))
                << log;
            // The TS program lists the stream once more.
            const std::string want = "codec_name=" + std::string(c.codec) + "\nsample_rate=" + std::to_string(c.rate) +
                                     "\nchannels=" + std::to_string(c.channels) + "\n";
            const std::string got = testutil::ProbeEntries(out, "stream=codec_name,sample_rate,channels", "-select_streams a:0");
            EXPECT_EQ(0u, got.rfind(want, 0)) << got;
            EXPECT_EQ("", audiocheck::FfmpegWarnings(out, "-xerror -err_detect explode"));
            EXPECT_NEAR(DecodedSeconds(in, 16000), DecodedSeconds(out, 16000), 2 * 1152.0 / c.rate);
        }
    }
}

}  // namespace
