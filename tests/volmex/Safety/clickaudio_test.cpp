// G.711 audio with clicks, the input that makes the AAC and MP2 encoders put out their
// largest frames, converted to every PS and TS target: nothing may be written past a
// buffer (the sanitizer build reports it) and every audio second must come out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PSConv/ConvFixtures.h"

using namespace convfix;

namespace {

// A-law at 8 kHz, a faint tone with a full-scale click every half second, cut into
// frames of frameBytes; a KAV stream of those frames, with H.264 video when asked.
Bytes ClickedKav(size_t frameBytes, bool withVideo, double seconds = 4.0)
{
    const std::string raw = testutil::TempPath(".al");
    if (!testutil::Ffmpeg("-f lavfi -i \"aevalsrc='if(lt(mod(t,0.5),0.003),0.95*sin(2*PI*1500*t),0)+0.02*sin(2*PI*440*t)'"
                          ":s=8000:d=" + std::to_string(seconds) + "\" -ac 1 -c:a pcm_alaw -f alaw " + raw))
        return {};
    const std::vector<Bytes> audio = Cut(Slurp(raw), frameBytes);
    std::vector<kavfix::AccessUnit> units;
    if (withVideo)
        units = kavfix::H264AccessUnits(160, 120, static_cast<int>(seconds * 25), 25);
    const uint32_t date = kavfix::PackDate(2026, 12, 26, 8, 30, 0);
    std::vector<std::pair<int, Bytes>> frames;
    for (size_t i = 0; i < units.size(); ++i) {
        kavfix::Frame f;
        f.type = units[i].key ? kavfix::kVideoI : kavfix::kVideoP;
        f.seq = static_cast<uint32_t>(i + 1);
        f.date = date;
        f.timeStamp = static_cast<uint16_t>(1000 + 40 * i);
        f.ext = kavfix::E81(25, 8, 25);
        kavfix::Append(f.ext, kavfix::E82(0, 160, 120));
        f.payload = units[i].data;
        frames.emplace_back(static_cast<int>(f.timeStamp) * 2, kavfix::Build(f));
    }
    const int step = static_cast<int>(frameBytes / 8);  // milliseconds per frame at 8 kHz
    for (size_t j = 0; j < audio.size(); ++j) {
        kavfix::Frame f;
        f.type = kavfix::kAudio;
        f.seq = static_cast<uint32_t>(j + 1);
        f.date = date;
        f.timeStamp = static_cast<uint16_t>(1000 + step * static_cast<int>(j));
        f.ext = kavfix::E83(1, 14, 0);
        f.payload = audio[j];
        frames.emplace_back(static_cast<int>(f.timeStamp) * 2 + 1, kavfix::Build(f));
    }
    std::stable_sort(frames.begin(), frames.end(),
                     [](const std::pair<int, Bytes>& a, const std::pair<int, Bytes>& b) { return a.first < b.first; });
    Bytes out;
    for (const auto& f : frames)
        kavfix::Append(out, f.second);
    return out;
}

struct ClickCase {
    size_t frameBytes;
    bool video;
};

class ClickedAudio : public ::testing::TestWithParam<std::tuple<ClickCase, int>> {};

TEST_P(ClickedAudio, ConvertsWithinItsBuffersAndKeepsTheAudio)
{
    SKIP_WITHOUT("ffprobe");
    const ClickCase c = std::get<0>(GetParam());
    const int target = std::get<1>(GetParam());
    const Bytes src = ClickedKav(c.frameBytes, c.video);
    ASSERT_FALSE(src.empty());
    const Bytes out = ConvertOpen(target, src, 4096);
    ASSERT_FALSE(out.empty());
    // Where the audio became AAC, all of it is there: 4 s less the encoder's delay.
    const std::string path = Save(out, ".ts");
    std::string probe;
    testutil::Run("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + path, &probe);
    if (probe.find("aac") == std::string::npos)
        return;
    std::string last;
    ASSERT_EQ(testutil::Run("ffprobe -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 " + path +
                                " | grep . | tail -1",
                            &last),
              0);
    ASSERT_FALSE(last.empty());
    std::string first;
    testutil::Run("ffprobe -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 " + path + " | grep . | head -1",
                  &first);
    EXPECT_GT(std::stod(last) - std::stod(first), 3.5) << "target " << target;
}

INSTANTIATE_TEST_SUITE_P(
    PsTs, ClickedAudio,
    ::testing::Combine(::testing::Values(ClickCase{320, false}, ClickCase{160, false}, ClickCase{640, false},
                                         ClickCase{320, true}),
                       ::testing::Values(VX_PS, VX_RZPS, VX_PELMPS, VX_KVPS, VX_KVPS_STREAM, VX_RNOXPS, VX_TS,
                                         VX_RNOXTS, VX_FIMBTS, VX_KVTS)));

}  // namespace
