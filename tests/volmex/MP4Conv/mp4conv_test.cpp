// The MP4/MOV converter through the exported functions: ffmpeg-made TS and built KAV
// sources into all five MP4/MOV targets, read back by ffmpeg and ffprobe against the
// source (sample counts, key flags, times, codec configuration, the video itself); the
// audio codec policy; the options of the converter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FsFixtures.h"
#include "Mp4ConvUtil.h"

using mp4t::Bytes;

namespace {

struct Probe {
    std::vector<testutil::ProbePacket> video, audio;
};

Probe Packets(const std::string& path)
{
    Probe p;
    for (const testutil::ProbePacket& k : testutil::ProbePackets(path)) {
        (k.codecType == "video" ? p.video : p.audio).push_back(k);
    }
    return p;
}

std::vector<Bytes> ParamSets(const std::vector<Bytes>& nals, bool hevc)
{
    std::vector<Bytes> out;
    for (const Bytes& n : nals) {
        if (n.empty()) {
            continue;
        }
        const int type = hevc ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
        if ((!hevc && (type == 7 || type == 8)) || (hevc && type >= 32 && type <= 34)) {
            out.push_back(n);
        }
    }
    return out;
}

// H.265 read back through ffmpeg's filter gets the sample entry's parameter sets put in
// front of the first key picture again; they are compared on their own.
std::vector<Bytes> WithoutParamSets(const std::vector<Bytes>& nals, bool hevc)
{
    if (!hevc) {
        return nals;
    }
    std::vector<Bytes> out;
    for (const Bytes& n : nals) {
        const int type = n.empty() ? -1 : (n[0] >> 1) & 0x3F;
        if (type < 32 || type > 34) {
            out.push_back(n);
        }
    }
    return out;
}

// Where the index box starts (the last "moov" of the file); 0 when there is none.
size_t IndexStart(const Bytes& f)
{
    for (size_t i = f.size() >= 8 ? f.size() - 8 : 0; i > 0; --i) {
        if (f[i + 4] == 'm' && f[i + 5] == 'o' && f[i + 6] == 'o' && f[i + 7] == 'v') {
            return i;
        }
    }
    return 0;
}

// AudioSpecificConfig of AAC LC with the rate's index and the channel count.
Bytes LcConfig(int rate, int channels)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    int idx = 0;
    while (idx < 12 && kRates[idx] != rate) {
        ++idx;
    }
    return {static_cast<uint8_t>((2 << 3) | (idx >> 1)), static_cast<uint8_t>(((idx & 1) << 7) | (channels << 3))};
}

// What a converted file must show of its source.
struct Expect {
    bool hevc = false;
    std::vector<bool> keys;          // video key flags in order
    std::vector<double> videoTimes;  // video times from the first picture, seconds
    std::vector<Bytes> videoNals;    // the video as NAL units
    std::vector<Bytes> paramSets;    // the parameter sets the sample entry must list
    std::string audioCodec;          // ffprobe codec_name
    size_t audioCount = 0;
    int sampleRate = 0;
    double audioFrameSeconds = 0;    // for the duration check
    Bytes audioConfig;               // expected esds configuration, empty when none
    std::string creationTime;        // empty: not checked
};

void CheckFile(const std::string& path, const Expect& e)
{
    EXPECT_EQ(mp4t::DecodeErrors(path), "");
    const Probe p = Packets(path);
    ASSERT_EQ(p.video.size(), e.keys.size());
    for (size_t i = 0; i < p.video.size(); ++i) {
        EXPECT_EQ(p.video[i].key, e.keys[i]) << "picture " << i;
        if (i < e.videoTimes.size()) {
            EXPECT_NEAR(p.video[i].ptsTime - p.video[0].ptsTime, e.videoTimes[i], 0.0015) << "picture " << i;
        }
    }
    EXPECT_EQ(p.audio.size(), e.audioCount);
    EXPECT_TRUE(WithoutParamSets(mp4t::VideoNals(path, e.hevc), e.hevc) == WithoutParamSets(e.videoNals, e.hevc));
    EXPECT_TRUE(mp4t::ConfigNals(mp4t::Extradata(path, "v"), e.hevc) == e.paramSets);
    if (e.audioCount > 0) {
        EXPECT_EQ(mp4t::StreamField(path, "a", "codec_name"), e.audioCodec);
        EXPECT_EQ(mp4t::StreamField(path, "a", "sample_rate"), std::to_string(e.sampleRate));
        EXPECT_EQ(mp4t::StreamField(path, "a", "channels"), "1");
        const double duration = std::atof(mp4t::StreamField(path, "a", "duration").c_str());
        EXPECT_NEAR(duration, e.audioCount * e.audioFrameSeconds, e.audioFrameSeconds) << path;
        if (!e.audioConfig.empty()) {
            EXPECT_TRUE(mp4t::Extradata(path, "a") == e.audioConfig);
        }
    }
    if (!e.creationTime.empty()) {
        EXPECT_NE(testutil::ProbeEntries(path, "format_tags=creation_time").find(e.creationTime), std::string::npos);
    }
}

Expect FromTs(const std::string& ts, bool hevc, bool aac)
{
    Expect e;
    e.hevc = hevc;
    const Probe p = Packets(ts);
    for (const auto& k : p.video) {
        e.keys.push_back(k.key);
        e.videoTimes.push_back(k.ptsTime - p.video[0].ptsTime);
    }
    e.videoNals = mp4t::VideoNals(ts, hevc);
    e.paramSets = ParamSets(mp4t::Nals(mp4t::Extradata(ts, "v")), hevc);
    e.audioCount = p.audio.size();
    e.sampleRate = 48000;
    // MPEG audio in an MP4 sample entry reads back as the mp3 decoder family.
    e.audioCodec = aac ? "aac" : "mp3";
    e.audioFrameSeconds = (aac ? 1024.0 : 1152.0) / 48000;
    if (aac) {
        e.audioConfig = LcConfig(48000, 1);
    }
    return e;
}

Expect FromKav(const mp4t::KavSource& src)
{
    Expect e;
    Bytes all;
    for (size_t i = 0; i < src.video.size(); ++i) {
        e.keys.push_back(src.video[i].key);
        e.videoTimes.push_back(0.04 * static_cast<double>(i));
        kavfix::Append(all, src.video[i].data);
    }
    e.videoNals = mp4t::Nals(all);
    std::vector<Bytes> first = mp4t::Nals(src.video[0].data);
    e.paramSets = ParamSets(first, false);
    e.audioCount = src.audio.size();
    e.creationTime = "2024-05-17T10:20:30";
    return e;
}

class Mp4Conv : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Calendar times of KAV frames are read as local time.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

// Every TS source into every target, through the file and (in random pieces) through
// the positioned callback: both give the same bytes, and the file holds every sample.
TEST_F(Mp4Conv, TsSourcesIntoEveryTarget)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::vector<mp4t::Setting> base = {{"mp4_base_time", 1700000000}};
    for (const char* video : {"h264", "h265"}) {
        for (const char* audio : {"aac", "mp2"}) {
            const std::string ts = mp4t::MakeTs(video, audio);
            ASSERT_FALSE(ts.empty());
            const Bytes in = testutil::ReadFile(ts);
            Expect e = FromTs(ts, std::string(video) == "h265", std::string(audio) == "aac");
            ASSERT_FALSE(e.keys.empty());
            ASSERT_FALSE(e.paramSets.empty());
            e.creationTime = "2023-11-14T22:13:20";
            for (const mp4t::Target& t : mp4t::Targets()) {
                SCOPED_TRACE(testing::Message() << video << "+" << audio << " target " << t.type);
                const std::string path = testutil::TempPath(t.ext);
                const mp4t::Result f = mp4t::ConvertFile(t.type, in, path, base);
                ASSERT_EQ(f.open, 0);
                for (int a : f.inputs) {
                    EXPECT_EQ(a, 0);
                }
                EXPECT_EQ(f.end, 0);
                CheckFile(path, e);
                const mp4t::Result cb =
                    mp4t::ConvertProc(t.type, in, base, testutil::PiecesRandom(in.size(), 11, 3000));
                ASSERT_EQ(cb.open, 0);
                // Track headers carry the clock time of their creation: the bytes
                // before the index are the same.
                const Bytes file = testutil::ReadFile(path);
                ASSERT_EQ(cb.out.size(), file.size());
                const size_t moov = IndexStart(file);
                ASSERT_GT(moov, 0u);
                EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<long>(moov), cb.out.begin()));
            }
        }
    }
}

// KAV sources (H.264 with G.711 A-law, which passes, and with AAC): every target keeps
// every sample, the calendar time becomes the creation time.
TEST_F(Mp4Conv, KavSourcesIntoEveryTarget)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    struct Case {
        const char* name;
        uint8_t codec, rateIndex;
        int ms;
        std::vector<Bytes> frames;
        const char* ffName;
        int rate;
        double frameSeconds;
    };
    std::vector<Case> cases = {
        {"g711a", 14, 0, 40, kavfix::G711Frames(2.0, 320), "pcm_alaw", 8000, 0.04},
        {"aac", 26, 4, 64, mp4t::AdtsFrames(16000, 2.0), "aac", 16000, 0.064},
    };
    for (Case& c : cases) {
        ASSERT_FALSE(c.frames.empty());
        mp4t::KavPart part;
        part.frames = 50;
        const mp4t::KavSource src = mp4t::MakeKav({part}, c.frames, c.codec, c.rateIndex, c.ms);
        ASSERT_EQ(src.video.size(), 50u);
        Expect e = FromKav(src);
        e.audioCodec = c.ffName;
        e.sampleRate = c.rate;
        e.audioFrameSeconds = c.frameSeconds;
        if (c.codec == 26) {
            e.audioConfig = LcConfig(16000, 1);
        }
        for (const mp4t::Target& t : mp4t::Targets()) {
            SCOPED_TRACE(testing::Message() << c.name << " target " << t.type);
            const std::string path = testutil::TempPath(t.ext);
            const mp4t::Result f = mp4t::ConvertFile(t.type, src.bytes, path, {}, testutil::PiecesRandom(src.bytes.size(), 5, 2000));
            ASSERT_EQ(f.open, 0);
            CheckFile(path, e);
        }
    }
}

// Audio the target does not carry is transcoded: A-law at another rate to A-law at
// 8000 Hz, other codecs to AAC; what it carries passes. "Set_Audio_Encode" asks for a
// codec whatever the source.
TEST_F(Mp4Conv, AudioPolicy)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    struct Case {
        const char* ffEncoder;
        int sourceRate;
        uint8_t kavCodec, rateIndex;
        size_t frameBytes;
        int frameMs;
        int asked;  // "Set_Audio_Encode", 0 for none
        const char* outCodec;
        int outRate;
    };
    const Case cases[] = {
        {"pcm_alaw", 16000, 14, 4, 640, 40, 0, "pcm_alaw", 8000},
        {"pcm_mulaw", 8000, 10, 0, 320, 40, 0, "aac", 8000},
        {"pcm_s16le", 8000, 16, 0, 640, 40, 0, "aac", 8000},
        {"aac", 16000, 26, 4, 0, 64, 14, "pcm_alaw", 8000},
        {"pcm_alaw", 8000, 14, 0, 320, 40, 26, "aac", 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ffEncoder << " asked " << c.asked);
        const std::vector<Bytes> frames = std::string(c.ffEncoder) == "aac"
                                              ? mp4t::AdtsFrames(c.sourceRate, 2.0)
                                              : mp4t::PcmFamilyFrames(c.ffEncoder, c.sourceRate, 2.0, c.frameBytes);
        ASSERT_FALSE(frames.empty());
        mp4t::KavPart part;
        part.frames = 50;
        const mp4t::KavSource src = mp4t::MakeKav({part}, frames, c.kavCodec, c.rateIndex, c.frameMs);
        const std::string path = testutil::TempPath(".mp4");
        std::vector<mp4t::Setting> s;
        if (c.asked != 0) {
            s.push_back({"Set_Audio_Encode", c.asked});
        }
        const mp4t::Result f = mp4t::ConvertFile(VX_MP4, src.bytes, path, s);
        ASSERT_EQ(f.open, 0);
        EXPECT_EQ(mp4t::DecodeErrors(path), "");
        EXPECT_EQ(mp4t::StreamField(path, "a", "codec_name"), c.outCodec);
        EXPECT_EQ(mp4t::StreamField(path, "a", "sample_rate"), std::to_string(c.outRate));
        // Nearly all of the 2 s of audio arrive; an AAC encoder, flushed at the end, adds its
        // priming frame and fills the last one.
        const double duration = std::atof(mp4t::StreamField(path, "a", "duration").c_str());
        EXPECT_GT(duration, 1.7);
        EXPECT_LT(duration, 2.3);
    }
}

// "vx_mp4_timestamp_framerate": the pictures' own stamps (80 ms apart here) give way to
// the frame rate (25 fps).
TEST_F(Mp4Conv, TimestampFramerateOption)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    mp4t::KavPart part;
    part.frames = 20;
    part.stampStep = 80;
    const mp4t::KavSource src = mp4t::MakeKav({part}, {}, 14, 0, 40);
    for (bool option : {false, true}) {
        SCOPED_TRACE(option);
        const std::string path = testutil::TempPath(".mp4");
        std::vector<mp4t::Setting> s;
        if (option) {
            s.push_back({"vx_mp4_timestamp_framerate", 0});
        }
        ASSERT_EQ(mp4t::ConvertFile(VX_MP4, src.bytes, path, s).open, 0);
        const Probe p = Packets(path);
        ASSERT_EQ(p.video.size(), 20u);
        EXPECT_NEAR(p.video[10].ptsTime - p.video[0].ptsTime, option ? 0.4 : 0.8, 0.0015);
    }
}

// Options answer as the MP4 converter does: its own keys 1, transcoder keys 0, unknown
// keys 15, a codec it does not take on request 11.
TEST_F(Mp4Conv, OptionAnswers)
{
    VXHANDLE h = nullptr;
    const std::string path = testutil::TempPath(".mp4");
    ASSERT_EQ(VX_OpenFile(VX_MOV64, path.c_str(), static_cast<int>(path.size()), &h), 0);
    struct Row {
        const char* key;
        int value;
        int answer;
    };
    const Row rows[] = {
        {"mp4_base_time", 5, 1},          {"mp4_display_angle", 90, 1}, {"vx_mp4_timestamp_framerate", 0, 1},
        {"Set_Audio_Encode", 26, 1},      {"Set_Audio_Encode", 22, 11}, {"audio_bitrate", 32000, 0},
        {"audio_encode_mp2", 0, 0},       {"audio_offset", 2, 15},      {"mutiModeXYZ", 0, 0},
        {"convertratereset", 1, 0},
    };
    for (const Row& r : rows) {
        std::string key = r.key;
        EXPECT_EQ(VX_SetParam(h, &key[0], r.value), r.answer) << r.key;
    }
    VX_Close(h);
}

// A write that fails answers VXERR_FileWrite from the input call.
TEST_F(Mp4Conv, FailedWriteIsReported)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ts = mp4t::MakeTs("h264", "aac");
    ASSERT_FALSE(ts.empty());
    Bytes in = testutil::ReadFile(ts);
    fsfix::SmallTmpfs fs(16384);  // a full disk; a device is no output file
    SKIP_WITHOUT_TMPFS(fs);
    const std::string out = fs.dir() + "/out.mp4";
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenFile(VX_MP4, out.c_str(), static_cast<int>(out.size()), &h), 0);
    EXPECT_EQ(VX_InputData(h, in.data(), static_cast<int>(in.size())), VXERR_FileWrite);
    // The tail (the index) cannot be written either.
    EXPECT_EQ(VX_EndInput(h), VXERR_FileWrite);
    VX_Close(h);
}

// The restart mode needs an output path to number; a conversion into callbacks refuses it.
TEST_F(Mp4Conv, RestartModeWithoutAPathIsRefused)
{
    VXHANDLE h = nullptr;
    auto sink = [](unsigned char*, int, int64_t, int64_t, void*) {};
    ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_MP4, sink, nullptr, nullptr, &h), 0);
    EXPECT_EQ(VX_SetParam(h, const_cast<char*>("mutiMode"), 0), VXERR_NoSupport);
    VX_Close(h);
    // A conversion into a file takes it.
    const std::string path = testutil::TempPath(".mp4");
    ASSERT_EQ(VX_OpenFile(VX_MP4, path.c_str(), static_cast<int>(path.size()), &h), 0);
    EXPECT_EQ(VX_SetParam(h, const_cast<char*>("mutiMode"), 0), 0);
    VX_Close(h);
}

// Audio of a second channel is coded by a transcoder of its own and indexed in a track of
// its own: A-law at 16000 Hz on channel 0 becomes A-law at 8000 Hz while mu-law on
// channel 1 becomes AAC (one shared transcoder would turn both into A-law).
TEST_F(Mp4Conv, SecondAudioChannel)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::vector<Bytes> mulaw = mp4t::PcmFamilyFrames("pcm_mulaw", 16000, 2.0, 640);
    const std::vector<Bytes> alaw = mp4t::PcmFamilyFrames("pcm_alaw", 16000, 2.0, 640);
    mp4t::KavPart part;
    part.frames = 50;
    const mp4t::KavSource src = mp4t::MakeKav({part}, alaw, 14, 4, 40, mulaw, 10);
    const std::string path = testutil::TempPath(".mp4");
    ASSERT_EQ(mp4t::ConvertFile(VX_MP4, src.bytes, path).open, 0);
    std::string o;
    testutil::Run("ffprobe -v error -show_entries stream=codec_name,sample_rate,nb_frames -of csv=p=0 '" + path + "'", &o);
    // 40 ms frames; AAC frames hold 1024 samples, all of them with the encoder flushed at
    // the end, plus its priming frame and the last, part-filled one.
    const size_t aacFrames = src.audio.size() * 640 / 1024;
    const std::string expected = "h264,50\npcm_alaw,8000," + std::to_string(src.audio.size()) + "\naac,16000,";
    ASSERT_EQ(o.substr(0, expected.size()), expected) << o;
    const int got = std::atoi(o.substr(expected.size()).c_str());
    EXPECT_GE(got, static_cast<int>(aacFrames) + 1);
    EXPECT_LE(got, static_cast<int>(aacFrames) + 2);
    EXPECT_EQ(mp4t::DecodeErrors(path), "");
}

// The writer turns start codes into lengths where a frame lies only in the demuxer's own
// memory: frames the demuxer hands out inside the caller's piece are copied, so every
// caller's buffer comes back as it was given. Sources whose frames lie in the demuxer's
// blocks (TS, FLV) and ones whose frames are views of the input (raw H.264, PS), whole and
// in pieces, through the callback and the own file.
TEST_F(Mp4Conv, TheCallersBuffersAreLeftAsGiven)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string video = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string codecs = "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 64k ";
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"ts", video + tone + codecs + "-f mpegts"},
        {"flv", video + tone + codecs + "-f flv"},
        {"h264", video + "-t 2 -c:v libx264 -pix_fmt yuv420p -f h264"},
        {"ps", video + "-t 2 -c:v libx264 -pix_fmt yuv420p -f vob"}};
    for (const auto& s : sources) {
        const std::string in = testutil::TempPath("." + s.first);
        ASSERT_TRUE(testutil::Ffmpeg(s.second + " " + in)) << s.first;
        const Bytes input = testutil::ReadFile(in);
        for (bool own : {false, true}) {
            for (size_t piece : {input.size(), size_t{65536}, size_t{7000}}) {
                SCOPED_TRACE(testing::Message() << s.first << (own ? " own file" : " callback") << " pieces of " << piece);
                mp4t::PositionedSink sink;
                const std::string path = testutil::TempPath(".mp4");
                VXHANDLE h = nullptr;
                ASSERT_EQ(own ? VX_OpenFile(VX_MP4, path.c_str(), static_cast<int>(path.size()), &h)
                              : VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_MP4, &mp4t::PositionedSink::Cb, nullptr, &sink, &h),
                          0);
                for (size_t at = 0; at < input.size(); at += piece) {
                    Bytes given(input.begin() + static_cast<long>(at),
                                input.begin() + static_cast<long>(std::min(input.size(), at + piece)));
                    const Bytes before = given;
                    VX_InputData(h, given.data(), static_cast<int>(given.size()));
                    ASSERT_TRUE(given == before) << "piece at " << at;
                }
                EXPECT_EQ(VX_EndInput(h), 0);
                VX_Close(h);
                // The raw and PS sources carry no time for most frames (their times are
                // another matter): their output is only checked to decode.
                const std::string out = own ? path : testutil::TempPath(".mp4");
                if (!own) testutil::WriteFile(out, sink.data.data(), sink.data.size());
                const std::string errors = mp4t::DecodeErrors(out);
                if (s.first == "ts" || s.first == "flv") {
                    EXPECT_EQ(errors, "");
                } else {
                    EXPECT_EQ(errors.find("Invalid data"), std::string::npos) << errors;
                    EXPECT_EQ(errors.find("error while decoding"), std::string::npos) << errors;
                }
            }
        }
    }
}
