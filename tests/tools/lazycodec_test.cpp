// The audio coders' libraries are mapped only by a conversion that transcodes audio: a
// stream copy loads none of them, a transcode to AAC loads libavcodec and gives AAC.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestUtil.h"

namespace {

const std::string kTool = VXCONVERT_PATH;

// The loader's record of the libraries the run opened, with the run's exit code.
std::string LoadedBy(const std::string& args, int& code) {
    const std::string log = testutil::TempPath(".ld");
    code = testutil::Run("LD_DEBUG=files LD_DEBUG_OUTPUT='" + log + "' '" + kTool + "' -q " + args);
    // The loader appends the process id to the name.
    std::string found;
    testutil::Run("cat '" + log + "'.* 2>/dev/null; rm -f '" + log + "'.*", &found);
    return found;
}

TEST(LazyAudioCodecs, OnlyATranscodeLoadsACoder) {
    if (!testutil::HaveTool("ffmpeg") || !testutil::HaveTool("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
    const std::string ts = testutil::TempPath(".ts");
    const std::string flv = testutil::TempPath(".flv");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
                                 "-c:v libx264 -preset ultrafast -c:a aac -f mpegts '" + ts + "'"));
    ASSERT_TRUE(testutil::Ffmpeg("-i '" + ts + "' -c:v copy -c:a pcm_alaw -ar 8000 -ac 1 -f flv '" + flv + "'"));
    const std::string out = testutil::TempPath(".out");
    struct Case {
        std::string args;
        bool loads;
        std::string audio;
    };
    const Case cases[] = {
        {"--to mp4 '" + ts + "' '" + out + "'", false, "aac"},
        {"--to ts '" + ts + "' '" + out + "'", false, "aac"},
        {"--to ps '" + ts + "' '" + out + "'", false, "aac"},
        {"--to flv '" + flv + "' '" + out + "'", false, "pcm_alaw"},
        {"--set Set_Audio_Encode=26 --to mp4 '" + flv + "' '" + out + "'", true, "aac"},
    };
    for (const Case& c : cases) {
        int code = -1;
        const std::string loaded = LoadedBy(c.args, code);
        EXPECT_EQ(code, 0) << c.args;
        EXPECT_FALSE(loaded.empty()) << "no loader record for " << c.args;
        EXPECT_EQ(loaded.find("libavcodec") != std::string::npos, c.loads) << c.args;
        for (const char* core : {"libspandsp", "libbcg729", "libshine", "libopus"})  // libavcodec may bring one
            if (!c.loads) EXPECT_EQ(loaded.find(core), std::string::npos) << core << " for " << c.args;
        // A transport stream lists its streams once more under the program.
        const std::string audio = testutil::ProbeEntries(out, "stream=codec_name", "-select_streams a");
        EXPECT_EQ(audio.substr(0, audio.find('\n') + 1), "codec_name=" + c.audio + "\n") << c.args;
        std::remove(out.c_str());
    }
    std::remove(ts.c_str());
    std::remove(flv.c_str());
}

}  // namespace
