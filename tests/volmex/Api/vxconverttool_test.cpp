// The example converter program: exit codes, the raw target's output and its frame CSV.

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>

#include "TestUtil.h"

namespace {

// <build>/tests/<exe> -> <build>/tools/vxconvert
std::string ToolPath()
{
    char self[PATH_MAX] = {0};
    // readlink adds no terminator, so the returned count gives the path's length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    // A failed readlink gives an empty path, which the loop leaves empty; the result is then
    // /tools/vxconvert, and the caller's access check decides whether to skip.
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    // Each pass cuts the last component: /b/tests/exe becomes /b/tests, then /b.
    for (int up = 0; up < 2; ++up) {
        path = path.substr(0, path.find_last_of('/'));
    }
    return path + "/tools/vxconvert";
}

}  // namespace

TEST(VxConvertTool, RawTargetWritesTheFramesAndDescribesThem)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string tool = ToolPath();
    if (access(tool.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "vxconvert not built: " << tool;
    }
    const std::string in = testutil::TempPath(".h264");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25:d=1 -c:v libx264 -g 10 -bf 0 -f h264 " + in));
    const std::string out = testutil::TempPath(".raw");
    std::string csv;
    // The frame CSV is read from stdout, so stderr is dropped to keep messages out of the rows.
    ASSERT_EQ((testutil::Run("'" + tool + "' --to VX_RAW --frames '" + in + "' '" + out + "' 2>/dev/null", &csv)),
              0);
    // Raw H.264 in, the same bytes out (one picture after another).
    EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(in));
    std::istringstream lines(csv);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // rfind with position 0 matches only at the start, so further columns may follow these.
    EXPECT_EQ(line.rfind("index,type,subtype,valid,pts", 0), 0u);
    int frames = 0, keys = 0;
    while (std::getline(lines, line)) {
        ++frames;
        // Counts rows that begin with their own zero-based index, then type 1, subtype 0 and valid
        // 1; the first row must begin "0,1,0,1,".
        keys += line.find(std::to_string(frames - 1) + ",1,0,1,") == 0 ? 1 : 0;
        EXPECT_NE(line.find(",176,144,"), std::string::npos) << line;
    }
    // One second at 25 frames per second.
    EXPECT_EQ(frames, 25);
    // A key frame at least every 10 pictures puts them at 0, 10 and 20.
    EXPECT_EQ(keys, 3);

    struct Case {
        std::string args;
        int code;
    };
    const Case cases[] = {
        {"--to nosuchtype '" + in + "' '" + out + "'", 15},
        {"--from 22 '" + in + "' '" + out + "'", 15},  // no target
        {"--to 25 '" + testutil::TempDir() + "/missing' '" + out + "'", 5},
        {"--to 31 '" + in + "' '" + out + "'", 2},
        {"--to raw --set back_play=1 '" + in + "' '" + out + "'", 4},  // the raw target takes no options
        {"--to raw --from raw_h264 '" + in + "' '" + out + "'", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((testutil::Run("'" + tool + "' " + c.args + " >/dev/null 2>&1")), c.code) << c.args;
    }
    // Bytes that never show a format end with the demuxer's refusal.
    const std::string junk = testutil::TempPath(".bin");
    // The temporary string lives until the whole call returns, so its data pointer stays valid for
    // the write.
    ASSERT_TRUE(testutil::WriteFile(junk, std::string(300, 'j').data(), 300));
    EXPECT_EQ((testutil::Run("'" + tool + "' --to raw '" + junk + "' '" + out + "' >/dev/null 2>&1")), 4);
}
