// Audio on the PS, TS and MP4 targets through the exported functions: every source
// audio reaches every target as audio that decodes to the source's tone over the
// source's duration, or the conversion refuses; a caller's codec choice is either
// carried by the output or refused at VX_SetParam.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../PSConv/ConvFixtures.h"
#include "AudioTrans/AudioTrans.h"

using namespace convfix;

namespace {

const int kPsTsTargets[] = {VX_PS, VX_KVPS, VX_RZPS, VX_PELMPS, VX_RNOXPS, VX_TS, VX_FIMBTS, VX_RNOXTS, VX_KVTS};

const double kSeconds = 2.0;

struct AudioSource {
    const char* name;
    const char* args;  // ffmpeg output arguments after the 440 Hz tone input
    int rate;          // of the tone
    int codec;         // demuxer codec number
    bool video;        // with H.264 video (libx264 defaults) beside the audio
};

const AudioSource kSources[] = {
    {"wav_8k_mono", "-ac 1 -c:a pcm_s16le -f wav", 8000, 16, false},
    {"wav_8k_stereo", "-ac 2 -c:a pcm_s16le -f wav", 8000, 16, false},
    {"wav_16k_mono", "-ac 1 -c:a pcm_s16le -f wav", 16000, 16, false},
    {"wav_16k_stereo", "-ac 2 -c:a pcm_s16le -f wav", 16000, 16, false},
    {"wav_44k_mono", "-ac 1 -c:a pcm_s16le -f wav", 44100, 16, false},
    {"wav_44k_stereo", "-ac 2 -c:a pcm_s16le -f wav", 44100, 16, false},
    {"wav_48k_mono", "-ac 1 -c:a pcm_s16le -f wav", 48000, 16, false},
    {"wav_48k_stereo", "-ac 2 -c:a pcm_s16le -f wav", 48000, 16, false},
    {"wav_u8", "-ac 1 -c:a pcm_u8 -f wav", 8000, 7, false},
    {"flv_alaw", "-ac 1 -c:a pcm_alaw -f flv", 8000, 14, true},
    {"flv_mulaw", "-ac 1 -c:a pcm_mulaw -f flv", 8000, 22, true},
    {"ts_aac_stereo", "-ac 2 -c:a aac -b:a 96k -f mpegts", 48000, 26, true},
    {"ts_aac_mono_16k", "-ac 1 -c:a aac -b:a 48k -f mpegts", 16000, 26, true},
    {"ts_mp2", "-ac 1 -c:a mp2 -b:a 64k -f mpegts", 48000, 31, true},
};

const Bytes& SourceBytes(const AudioSource& s)
{
    static std::map<std::string, Bytes> made;
    auto it = made.find(s.name);
    if (it != made.end())
        return it->second;
    const std::string path = testutil::TempPath(".src");
    std::string args = "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(s.rate) + " ";
    if (s.video)
        args += "-f lavfi -i testsrc=size=160x120:rate=25 -c:v libx264 -pix_fmt yuv420p -g 25 ";
    Bytes b;
    if (testutil::Ffmpeg(args + "-t " + std::to_string(kSeconds) + " " + s.args + " " + path))
        b = Slurp(path);
    return made.emplace(s.name, b).first->second;
}

// True when the target's output carries the source codec as it is.
bool Carried(int target, int codec)
{
    switch (target) {
    case VX_PS: case VX_KVPS: case VX_TS: return codec == 26 || codec == 31;
    case VX_FIMBTS: return codec == 26;
    case VX_RNOXPS: case VX_RNOXTS: case VX_KVTS: return codec == 14 || codec == 22 || codec == 26 || codec == 31;
    case VX_PELMPS: case VX_RZPS: return codec == 14;
    default: return true;
    }
}

struct Decoded {
    std::vector<int16_t> pcm;  // mono at 8000 Hz
    double frame = 0;          // seconds of the longest output audio frame
    bool ok = false;
};

// The output audio: G.711 in PS and TS through our reader, all else through ffmpeg.
Decoded Decode(int target, const Bytes& out, const std::string& path)
{
    Decoded d;
    if (target != VX_MP4) {
        const auto audio = AudioOf(Demux(out));
        if (audio.empty())
            return d;
        const int codec = audio[0].codec;
        if (codec == 14 || codec == 22) {
            size_t longest = 0;
            for (const auto& f : audio) {
                EXPECT_EQ(f.codec, codec);
                EXPECT_EQ(f.rate, 8000);
                longest = std::max(longest, f.payload.size());
            }
            d.pcm = DecodeG711(Joined(audio), codec == 14);
            d.frame = longest / 8000.0;
            d.ok = true;
            return d;
        }
    }
    // What ffmpeg decodes, it decodes without a complaint.
    std::string errors;
    testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i " + path + " -map 0:a -f null - 2>&1", &errors);
    EXPECT_EQ(errors, "");
    d.pcm = FfmpegAudio(path, 8000);
    const std::string rate = testutil::ProbeEntries(path, "stream=sample_rate", "-select_streams a:0");
    const size_t eq = rate.find('=');
    const double hz = eq == std::string::npos ? 0 : std::atof(rate.c_str() + eq + 1);
    d.frame = hz > 0 ? 1152.0 / hz : 0.15;  // an AAC or MP2 frame at most
    d.ok = !d.pcm.empty();
    return d;
}

// Seconds between the first and the last 10 ms block of pcm at 8000 Hz that holds the
// tone at more than half its level: the span of the source's audio, whatever silence an
// encoder adds around it.
double ToneSpan(const std::vector<int16_t>& pcm)
{
    const size_t block = 80;
    std::vector<double> level;
    for (size_t i = 0; i + block <= pcm.size(); i += block) {
        double sum = 0;
        for (size_t k = i; k < i + block; ++k)
            sum += static_cast<double>(pcm[k]) * pcm[k];
        level.push_back(std::sqrt(sum / block));
    }
    if (level.empty())
        return 0;
    const double peak = *std::max_element(level.begin(), level.end());
    size_t first = level.size(), last = 0;
    for (size_t i = 0; i < level.size(); ++i) {
        if (level[i] > peak / 2) {
            first = std::min(first, i);
            last = i;
        }
    }
    return first > last ? 0 : (last - first + 1) * block / 8000.0;
}

// An audio-only KAV stream of the tone: codec 14 or 22 at 8000 or 16000 Hz in frames of
// the given byte length, stamped from 1000 ms.
Bytes KavG711(int codec, int rate, size_t frameBytes)
{
    const Bytes tone = Tone(codec == 14 ? "-c:a pcm_alaw -f alaw" : "-c:a pcm_mulaw -f mulaw", rate, kSeconds);
    Bytes out;
    uint32_t seq = 1;
    double ms = 1000;
    for (const Bytes& piece : Cut(tone, frameBytes)) {
        kavfix::Frame f;
        f.type = kavfix::kAudio;
        f.seq = seq++;
        f.date = kavfix::PackDate(2026, 12, 26, 8, 30, 0);
        f.timeStamp = static_cast<uint16_t>(ms);
        f.ext = kavfix::E83(1, static_cast<uint8_t>(codec), rate == 16000 ? 4 : 0);
        f.payload = piece;
        kavfix::Append(out, kavfix::Build(f));
        ms += piece.size() * 1000.0 / rate;
    }
    return out;
}

}  // namespace

TEST(AudioRoadRz, G711OfAnyFrameLengthRateAndLawComesOutAsALawOverTheSourcesDuration)
{
    SKIP_WITHOUT("ffmpeg");
    const struct {
        int codec, rate;
        size_t frameBytes;
    } cases[] = {{14, 8000, 320}, {14, 8000, 1024}, {14, 8000, 2048}, {22, 8000, 320}, {14, 16000, 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec) + " at " + std::to_string(c.rate) + " in " +
                     std::to_string(c.frameBytes) + "-byte frames");
        const Bytes src = KavG711(c.codec, c.rate, c.frameBytes);
        ASSERT_FALSE(src.empty());
        const auto audio = AudioOf(Demux(ConvertOpen(VX_RZPS, src, 4096)));
        ASSERT_FALSE(audio.empty());
        for (const auto& f : audio) {
            EXPECT_EQ(f.codec, 14);
            EXPECT_EQ(f.rate, 8000);
        }
        // By the stream's clock: from the first frame's start to the last frame's end.
        const double seconds =
            (audio.back().timeStamp - audio.front().timeStamp) / 1000.0 + audio.back().payload.size() / 8000.0;
        EXPECT_NEAR(seconds, kSeconds, 0.002);
        const Bytes coded = Joined(audio);
        EXPECT_NEAR(coded.size() / 8000.0, kSeconds, 0.001);
        EXPECT_GT(ToneSnr(DecodeG711(coded, true), 8000, kToneHz), 30.0);
    }
}

class AudioRoad : public ::testing::TestWithParam<int> {};

TEST_P(AudioRoad, EverySourceGivesItsToneForItsDuration)
{
    SKIP_WITHOUT("ffmpeg");
    const int target = GetParam();
    for (const AudioSource& s : kSources) {
        SCOPED_TRACE(std::string(s.name) + " to target " + std::to_string(target));
        if (!Carried(target, s.codec) && !Kavro::Volmex::CodecBuilt(Kavro::Volmex::EncoderOfCodec(s.codec)) &&
            s.codec == 31 && !Kavro::Volmex::CodecBuilt(Audio_MP2_Dec)) {
            // No MP2 decoder in the codec suite: no road to what the target carries.
            continue;
        }
        if (target == VX_MP4 && !s.video)
            continue;  // the MP4 writer starts its tracks with the first video frame
        const Bytes& src = SourceBytes(s);
        ASSERT_FALSE(src.empty());
        const std::string path = testutil::TempPath(target == VX_MP4 ? ".mp4" : ".out");
        VXHANDLE h = nullptr;
        ASSERT_EQ(VX_OpenFile(static_cast<VX_TYPE>(target), path.c_str(), static_cast<int>(path.size()), &h), 0);
        // A conversion that succeeds says nothing on stderr.
        EXPECT_EQ(testutil::StderrOf([&] { Push(h, src, 4096); }), "");
        const Bytes out = Slurp(path);
        const Decoded d = Decode(target, out, path);
        ASSERT_TRUE(d.ok) << "no audio";
        const double seconds = ToneSpan(d.pcm);
        EXPECT_NEAR(seconds, kSeconds, d.frame + 0.005);
        const bool g711 = d.frame > 0 && target != VX_MP4 && !Carried(target, 26);
        EXPECT_GT(ToneSnr(d.pcm, 8000, kToneHz), g711 ? 30.0 : 25.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, AudioRoad,
                         ::testing::Values(VX_PS, VX_KVPS, VX_RZPS, VX_PELMPS, VX_RNOXPS, VX_TS, VX_FIMBTS, VX_RNOXTS,
                                           VX_KVTS, VX_MP4));

namespace {

// A flash (a white video frame) and a 100 ms beep at 1 kHz at the start of every second
// for 4 s, with H.264 video: mu-law at 8000 Hz in FLV, stamped from 1 s as a camera's
// stream is, 16-bit PCM at 44100 Hz in FLV, or 16-bit mono PCM at another rate in AVI
// (whose reader clocks PCM as one channel). (Without B-frames: this measures the audio
// clock.)
const Bytes& FlashBeep(int rate = 8000, int channels = 1)
{
    static std::map<int, Bytes> made;
    const int key = rate * 10 + channels;
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const bool flv = rate == 8000 || rate == 44100;
    const std::string path = testutil::TempPath(flv ? ".flv" : ".avi");
    std::string audio = rate == 8000 ? "-c:a pcm_mulaw -output_ts_offset 1 " : "-c:a pcm_s16le ";
    audio += "-ac " + std::to_string(channels) + (flv ? " -f flv " : " -f avi ");
    Bytes b;
    if (testutil::Ffmpeg("-f lavfi -i \"color=c=black:s=160x120:r=25:d=4,drawbox=w=160:h=120:color=white:t=fill:"
                         "enable='lt(mod(t,1),0.04)'\" -f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.1),"
                         "0.5*sin(2*PI*1000*t),0)':s=" + std::to_string(rate) + ":d=4\" -c:v libx264 -bf 0 "
                         "-pix_fmt yuv420p -g 25 " + audio + path))
        b = Slurp(path);
    return made.emplace(key, b).first->second;
}

// Seconds of the video frames that show the flash, as ffmpeg decodes the file.
std::vector<double> FlashTimes(const std::string& path)
{
    std::string out;
    testutil::Run("ffprobe -v error -f lavfi -i 'movie=" + path +
                      ",signalstats' -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0",
                  &out);
    std::vector<double> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        double t = 0, y = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &t, &y) == 2 && y > 128)
            times.push_back(t);
    }
    return times;
}

// Offsets (seconds) into 8000 Hz PCM where a beep begins.
std::vector<double> BeepOnsets(const std::vector<int16_t>& pcm)
{
    std::vector<double> on;
    bool loud = false;
    for (size_t i = 0; i + 40 <= pcm.size(); i += 40) {
        int peak = 0;
        for (size_t k = i; k < i + 40; ++k)
            peak = std::max(peak, std::abs(static_cast<int>(pcm[k])));
        if (peak > 4000 && !loud)
            on.push_back(i / 8000.0);
        loud = peak > 4000;
    }
    return on;
}

// Every flash has a beep within the given seconds (one video frame here).
void ExpectAligned(const std::vector<double>& flashes, const std::vector<double>& beeps, double within)
{
    ASSERT_GE(flashes.size(), 3u);
    ASSERT_GE(beeps.size(), 3u);
    for (double f : flashes) {
        double best = 1e9;
        for (double b : beeps)
            best = std::min(best, std::fabs(b - f));
        EXPECT_LT(best, within) << "flash at " << f;
    }
}

}  // namespace

// Converts the flash and beep source to a target whose audio ffmpeg decodes (AAC or MP2
// from the mu-law) and checks that every beep starts with its flash, well inside one coded
// frame (128 ms of AAC, 72 ms of MP2 at 16 kHz), which an encoder's priming would add.
void CheckCodedSync(int target, const std::string& suffix, const std::string& codec, const Bytes& src = FlashBeep())
{
    ASSERT_FALSE(src.empty());
    const std::string path = testutil::TempPath(suffix);
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenFile(static_cast<VX_TYPE>(target), path.c_str(), static_cast<int>(path.size()), &h), 0);
    Push(h, src, 4096);
    EXPECT_EQ(testutil::ProbeEntries(path, "stream=codec_name", "-select_streams a:0").substr(0, 11 + codec.size()),
              "codec_name=" + codec);
    const std::string start = testutil::ProbeEntries(path, "stream=start_time", "-select_streams a:0");
    const double t0 = std::atof(start.c_str() + start.find('=') + 1);
    std::vector<double> beeps = BeepOnsets(FfmpegAudio(path, 8000));
    for (double& b : beeps)
        b += t0;
    ExpectAligned(FlashTimes(path), beeps, 0.04);
    // The decoded audio runs on from its first frame's time only where each frame's time
    // follows the one before by its length (whole milliseconds in the stamps).
    const auto packets = testutil::ProbePackets(path, "-select_streams a:0");
    ASSERT_GT(packets.size(), 10u);
    int gaps = 0;
    for (size_t i = 1; i < packets.size(); ++i)
        gaps += std::fabs(packets[i].ptsTime - packets[i - 1].ptsTime - packets[i - 1].durationTime) > 0.0015;
    EXPECT_EQ(gaps, 0);
}

TEST(AudioRoadSync, TheBeepStaysWithTheFlashThroughAnAacEncoderInMp4)
{
    SKIP_WITHOUT("ffprobe");
    CheckCodedSync(VX_MP4, ".mp4", "aac");
}

// The coded frames carry the time of their samples, and the PS and TS writers place audio
// and video on one time base, so the encoder's output lag and the resampling to MP2's
// 16 kHz move nothing. The Fimb variant carries AAC.
TEST(AudioRoadSync, TheBeepStaysWithTheFlashThroughTheMpegAudioLineInPsAndTs)
{
    SKIP_WITHOUT("ffprobe");
    const struct {
        int rate, channels;
    } sources[] = {{8000, 1}, {16000, 1}, {44100, 2}, {48000, 1}};
    for (const auto& c : sources) {
        for (int target : {VX_PS, VX_KVPS, VX_TS}) {
            SCOPED_TRACE("target " + std::to_string(target) + " from " + std::to_string(c.rate) + " Hz, " +
                         std::to_string(c.channels) + " channels");
            CheckCodedSync(target, target == VX_TS ? ".ts" : ".mpg", "mp2", FlashBeep(c.rate, c.channels));
        }
    }
}

TEST(AudioRoadSync, TheBeepStaysWithTheFlashThroughAG711EncoderInPs)
{
    SKIP_WITHOUT("ffprobe");
    const Bytes& src = FlashBeep();
    ASSERT_FALSE(src.empty());
    const std::string path = testutil::TempPath(".ps");
    const Bytes out = ConvertFile(VX_PELMPS, src);
    ASSERT_TRUE(testutil::WriteFile(path, out.data(), out.size()));
    // Our reader gives each A-law frame with its time; the beep's onset inside it counts.
    std::vector<double> beeps;
    for (const auto& f : AudioOf(Demux(out))) {
        ASSERT_EQ(f.codec, 14);
        for (double on : BeepOnsets(DecodeG711(f.payload, true)))
            beeps.push_back(f.timeStamp / 1000.0 + on);
    }
    ExpectAligned(FlashTimes(path), beeps, 0.04);
}

TEST(AudioChoice, EitherTheOutputCarriesTheCodecOrTheSettingIsRefused)
{
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    for (int target : kPsTsTargets) {
        for (int codec : {14, 22, 26, 31}) {
            SCOPED_TRACE("target " + std::to_string(target) + " codec " + std::to_string(codec));
            Bytes out;
            VXHANDLE h = nullptr;
            ASSERT_EQ(VX_Open(static_cast<VX_TYPE>(target), &OnPacket, &out, &h), 0);
            const int answer = VX_SetParam(h, const_cast<char*>("Set_Audio_Encode"), codec);
            EXPECT_EQ(testutil::StderrOf([&] { Push(h, s.bytes, 4096); }), "");
            if (answer == VXERR_NoSupport)
                continue;
            ASSERT_EQ(answer, 0);
            const auto audio = AudioOf(Demux(out));
            ASSERT_FALSE(audio.empty());
            for (const auto& f : audio)
                EXPECT_EQ(f.codec, codec);
        }
    }
}
