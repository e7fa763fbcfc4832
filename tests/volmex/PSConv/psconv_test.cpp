// The PS converter end to end: KAV and ffmpeg-made TS sources converted to every PS
// target, checked with ffprobe/ffmpeg for the video and with our own reader and a tone
// measurement for the audio; the three open calls giving the same bytes; the frame
// descriptions; write failures; the debug copy; option answers, channel selection and
// a failed transcoding.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "ConvFixtures.h"
#include "FsFixtures.h"
#include "PS/PSVolmex.h"
#include "VolmexManager/Convert.h"

using namespace convfix;
using Kavro::Volmex::CConvert;
using Kavro::Volmex::CPSVolmex;
using Kavro::Volmex::CVXDebugCopy;

class PsMatrix : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(PsMatrix, VideoFramesKeysTimesAndAudio)
{
    SKIP_WITHOUT("ffprobe");
    CheckConversion(Src(std::get<0>(GetParam())), std::get<1>(GetParam()), ".ps");
}

INSTANTIATE_TEST_SUITE_P(KavSources, PsMatrix,
                         ::testing::Combine(::testing::Values("kav14", "kav22", "kav16", "kav26"),
                                            ::testing::Values(VX_PS, VX_RZPS, VX_PELMPS, VX_KVPS, VX_KVPS_STREAM,
                                                              VX_RNOXPS)));
INSTANTIATE_TEST_SUITE_P(TsSources, PsMatrix,
                         ::testing::Combine(::testing::Values("ts_h264_aac", "ts_h264_mp2"),
                                            ::testing::Values(VX_PS, VX_PELMPS, VX_KVPS, VX_RNOXPS)));
// The RZ writer carries neither H.265 nor AAC or MP2; the other writers take H.265.
INSTANTIATE_TEST_SUITE_P(H265, PsMatrix,
                         ::testing::Combine(::testing::Values("ts_h265_aac"),
                                            ::testing::Values(VX_PS, VX_PELMPS, VX_KVPS)));

// ---- the three open calls ---------------------------------------------------------

void CheckSinks(int target, bool withProc, bool withFile, int expectAudioCodec, unsigned expectRate = 8000)
{
    SCOPED_TRACE("target " + std::to_string(target));
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    // The KVPS writer dates its audio block by the clock at its creation, so its
    // conversions are compared only when all of them ran within one second.
    const bool clockDated = target == VX_KVPS || target == VX_KVPS_STREAM;
    Bytes plain, file;
    ProcOut positioned, framed;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const time_t before = time(nullptr);
        plain = ConvertOpen(target, s.bytes, 777);
        if (withFile)
            file = ConvertFile(target, s.bytes, 65536);
        if (withProc) {
            positioned = ConvertProc(target, s.bytes, false, 1000);
            framed = ConvertProc(target, s.bytes, true, 5000);
        }
        if (!clockDated || time(nullptr) == before)
            break;
    }
    ASSERT_FALSE(plain.empty());
    if (withFile) {
        EXPECT_TRUE(file == plain);
    }
    if (!withProc)
        return;
    EXPECT_TRUE(positioned.positioned == plain);
    EXPECT_TRUE(framed.bytes == plain);
    EXPECT_TRUE(framed.positioned.empty()) << "the frame-data callback is the only sink";

    // Every piece carries its frame's description: picture or audio attributes, time
    // stamps rising with the frames, no calendar time.
    int video = 0, audio = 0;
    int64_t lastVideoPts = -1;
    for (const auto& d : framed.descs) {
        EXPECT_EQ(d.nYear + d.nMonth + d.nDay + d.nHour + d.nMinute + d.nSecond + d.nMilliSecond, 0);
        if (d.nFrameType == 1) {
            ++video;
            EXPECT_EQ(d.nValid, 1);
            EXPECT_EQ(d.Info.video.nEncodeType, 4u);
            EXPECT_EQ(d.Info.video.nWidth, 160u);
            EXPECT_EQ(d.Info.video.nHeight, 120u);
            const int64_t pts = d.pts;  // packed field: read through a copy
            EXPECT_GE(pts, lastVideoPts);
            lastVideoPts = pts;
        } else if (d.nFrameType == 2) {
            ++audio;
            EXPECT_EQ(d.Info.audio.nEncodeType, static_cast<unsigned>(expectAudioCodec));
            EXPECT_EQ(d.Info.audio.nChannel, 1u);
            EXPECT_EQ(d.Info.audio.nSampleRate, expectRate);
            EXPECT_EQ(d.Info.audio.nBitPerSample, 16u);
        }
    }
    EXPECT_GE(video, 50);
    EXPECT_GT(audio, 0);
}

TEST(PsSinks, OpenOpenProcAndOpenFileGiveTheSameBytes)
{
    // MP2 has no 8000 Hz rate: the A-law is coded at 16000 Hz.
    CheckSinks(VX_PS, true, true, 31, 16000);
    CheckSinks(VX_PELMPS, true, true, 14);
    CheckSinks(VX_KVPS, true, true, 31, 16000);
    CheckSinks(VX_RNOXPS, true, true, 14);
    CheckSinks(VX_RZPS, true, true, 14);
    // The stream variant of KVPS is wired to its callbacks by VX_Open only.
    CheckSinks(VX_KVPS_STREAM, false, false, 31, 16000);
}

TEST(PsSinks, AFailedFileWriteAnswersFileWrite)
{
    fsfix::SmallTmpfs fs(16384);  // a full disk; a device is no output file
    SKIP_WITHOUT_TMPFS(fs);
    const std::string out = fs.dir() + "/out";
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenFile(VX_PS, out.c_str(), static_cast<int>(out.size()), &h), 0);
    Bytes copy = s.bytes;
    EXPECT_EQ(VX_InputData(h, copy.data(), static_cast<int>(copy.size())), VXERR_FileWrite);
    // The conversion stays usable: the frames that follow fail the same way.
    Bytes more = s.bytes;
    EXPECT_EQ(VX_InputData(h, more.data(), static_cast<int>(more.size())), VXERR_FileWrite);
    VX_Close(h);
}

// ---- debug copy -------------------------------------------------------------------

class InTempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        m_old = buf;
        m_dir = testutil::TempPath(".cwd");
        ASSERT_EQ(mkdir(m_dir.c_str(), 0700), 0);
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
        CVXDebugCopy::Ps().Reset();
    }
    void TearDown() override
    {
        CVXDebugCopy::Ps().Reset();
        ASSERT_EQ(chdir(m_old.c_str()), 0);
    }
    std::string m_old, m_dir;
};

TEST_F(InTempDir, DebugCopyAppendsEveryPieceOwnerOnly)
{
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    const Bytes first = ConvertOpen(VX_PS, s.bytes, 4096, {{"write_enable", 1}});
    const Bytes second = ConvertOpen(VX_PS, s.bytes, 4096, {{"write_enable", 1}});
    const Bytes copy = Slurp("E:\\Convertps.ps");
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(copy == both);
    struct stat st;
    ASSERT_EQ(stat("E:\\Convertps.ps", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Switched off again: nothing more is appended.
    ConvertOpen(VX_PS, s.bytes, 4096, {{"write_enable", 0}});
    EXPECT_EQ(Slurp("E:\\Convertps.ps").size(), both.size());
}

TEST_F(InTempDir, DebugCopyDoesNotFollowALinkAndTheConversionGoesOn)
{
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    ASSERT_EQ(symlink("victim", "E:\\Convertps.ps"), 0);
    const Bytes plain = ConvertOpen(VX_PS, s.bytes, 4096);
    const Bytes withCopy = ConvertOpen(VX_PS, s.bytes, 4096, {{"write_enable", 1}});
    EXPECT_TRUE(withCopy == plain);
    struct stat st;
    EXPECT_NE(stat("victim", &st), 0) << "the link's target was created";
    EXPECT_FALSE(CVXDebugCopy::Ps().Usable());
}

TEST_F(InTempDir, DebugCopyWriteFailureTurnsItOffAndTheConversionGoesOn)
{
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    const Bytes plain = ConvertOpen(VX_PS, s.bytes, 4096);
    ASSERT_GT(plain.size(), 20000u);
    // Files of this process may grow to 8 KiB only while the conversion runs.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Bytes withCopy = ConvertOpen(VX_PS, s.bytes, 4096, {{"write_enable", 1}});
    const bool usable = CVXDebugCopy::Ps().Usable();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(withCopy == plain);
    EXPECT_FALSE(usable);
    EXPECT_LE(Slurp("E:\\Convertps.ps").size(), 8192u);
}

TEST(PsOptions, TheCallersCodecChoiceReachesTheWriter)
{
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    // AAC keeps the source's 8000 Hz; MP2 codes it at its lowest rate.
    for (const auto& c : {std::make_pair(26, 8000), std::make_pair(31, 16000)}) {
        SCOPED_TRACE(c.first);
        const auto audio = AudioOf(Demux(ConvertOpen(VX_PS, s.bytes, 4096, {{"Set_Audio_Encode", c.first}})));
        ASSERT_FALSE(audio.empty());
        for (const auto& f : audio) {
            EXPECT_EQ(f.codec, c.first);
            EXPECT_EQ(f.rate, c.second);
        }
    }
}

// ---- options and the converter's own rules ----------------------------------------

TEST(PsOptions, AnswersByVariant)
{
    struct Case {
        int type;
        const char* key;
        long value;
        int answer;
    } cases[] = {
        // A codec the output cannot carry answers 2 (the PS writer carries no G.711), a
        // value that is no such codec 11 where it is refused.
        {VX_PS, "Set_Audio_Encode", 22, 2},   {VX_PS, "Set_Audio_Encode", 31, 0},
        {VX_PS, "Set_Audio_Encode", 26, 0},   {VX_PS, "Set_Audio_Encode", 14, 2},
        {VX_PS, "Set_Audio_Encode", 99, 11},  {VX_KVPS, "Set_Audio_Encode", 99, 0},
        {VX_PELMPS, "Set_Audio_Encode", 14, 0}, {VX_PELMPS, "Set_Audio_Encode", 26, 2},
        {VX_KVPS, "Set_Audio_Encode", 22, 2}, {VX_PS, "audio_bitrate", 32000, 0},
        {VX_PS, "audio_offset", 2, 15},       {VX_PS, "target_bitrate", 1, 0},
        {VX_PS, "back_play", 0, 0},           {VX_RNOXPS, "write_enable", 0, 0},
    };
    for (const auto& c : cases) {
        CPSVolmex conv(c.type);
        EXPECT_EQ(conv.SetParam(c.key, c.value), c.answer) << c.type << " " << c.key << " " << c.value;
    }
}

TEST(PsOptions, TargetWithoutWriterAcceptsFramesAndWritesNothing)
{
    CPSVolmex conv(VX_PS_NEW, -1);
    EXPECT_EQ(conv.Writer(), nullptr);
    CConvert record;
    EXPECT_EQ(conv.CreateContxt(&record, 0), -1);
    QN_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.frameType = 1;
    int len = 0;
    EXPECT_EQ(conv.Volmex(nullptr, len, &f), 0);
    EXPECT_EQ(conv.TypeID(), VX_PS_NEW);
}

namespace {

// A converter wired to a plain packets callback, fed hand-made frames.
struct Direct {
    explicit Direct(int type) : conv(type)
    {
        record.fVXPacketsCallback = &OnPacket;
        record.pPacketUser = &out;
        EXPECT_EQ(conv.CreateContxt(&record, 0), 0);
    }
    int Feed(QN_FRAME_INFO f, Bytes payload)
    {
        f.streamPointer = payload.data();
        f.streamLen = static_cast<int>(payload.size());
        int len = 0;
        return conv.Volmex(nullptr, len, &f);
    }
    CConvert record;
    CPSVolmex conv;
    Bytes out;
};

QN_FRAME_INFO AudioFrame(int codec, int rate, int channels, int channel, int stamp)
{
    QN_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.frameType = 2;
    f.frameEncodeType = codec;
    f.samplesPerSec = rate;
    f.channels = channels;
    f.bitsPerSample = (codec == 7) ? 8 : 16;
    f.curChannel = static_cast<uint8_t>(channel);
    f.totalChannels = 2;
    f.timeStamp = stamp;
    return f;
}

size_t AudioPes(const Bytes& ps)
{
    size_t n = 0;
    for (size_t i = 0; i + 4 <= ps.size(); ++i)
        if (ps[i] == 0 && ps[i + 1] == 0 && ps[i + 2] == 1 && (ps[i + 3] == 0xC0 || ps[i + 3] == 0xBD))
            ++n;
    return n;
}

}  // namespace

TEST(PsRules, FirstAudioFrameSelectsItsChannelEvenWhenRefusedLater)
{
    const Bytes alaw = Tone("-c:a pcm_alaw -f alaw", 8000, 0.2);
    ASSERT_GE(alaw.size(), 800u);
    const auto pieces = Cut(alaw, 160);
    Direct d(VX_RNOXPS);
    // IMA ADPCM (no decoder) on channel 1 selects channel 1 and is then refused.
    EXPECT_EQ(d.Feed(AudioFrame(9, 8000, 1, 1, 1000), Bytes(160, 0x80)), 0);
    EXPECT_TRUE(d.out.empty());
    int stamp = 1020;
    for (const auto& p : pieces) {
        d.Feed(AudioFrame(14, 8000, 1, 0, stamp), p);  // dropped: not the selected channel
        d.Feed(AudioFrame(14, 8000, 1, 1, stamp), p);
        stamp += 20;
    }
    const auto audio = AudioOf(Demux(d.out));
    EXPECT_TRUE(Joined(audio) == alaw);
}

TEST(PsRules, PelmConvertsEveryChannelWithItsOwnTranscoder)
{
    const Bytes pcm = Tone("-c:a pcm_s16le -f s16le", 16000, 0.4);
    ASSERT_FALSE(pcm.empty());
    Direct d(VX_PELMPS);
    int stamp = 1000;
    for (const auto& p : Cut(pcm, 640)) {
        d.Feed(AudioFrame(16, 16000, 1, 0, stamp), p);
        d.Feed(AudioFrame(16, 16000, 1, 1, stamp), p);
        stamp += 20;
    }
    const auto audio = AudioOf(Demux(d.out));
    ASSERT_FALSE(audio.empty());
    // Both channels come out as A-law at 8000 Hz: twice the bytes of one channel.
    EXPECT_EQ(Joined(audio).size(), pcm.size() / 2);
    for (const auto& f : audio) {
        EXPECT_EQ(f.codec, 14);
        EXPECT_EQ(f.rate, 8000);
    }
}

TEST(PsRules, AFailedTranscodingSendsNothingOfAnEarlierFrame)
{
    Direct d(VX_PS);
    // 16-bit PCM: encoded (AAC, or MP2 where the codec suite has it).
    const Bytes pcm = Tone("-c:a pcm_s16le -f s16le", 8000, 1.0);
    ASSERT_FALSE(pcm.empty());
    d.Feed(AudioFrame(16, 8000, 1, 0, 1000), pcm);
    const size_t sent = AudioPes(d.out);
    ASSERT_GT(sent, 0u);
    // PCM cut inside a sample cannot be encoded: nothing may go out for it, and
    // certainly not the previous frame's list again.
    d.Feed(AudioFrame(16, 8000, 1, 0, 2000), Bytes(pcm.begin(), pcm.begin() + 3));
    EXPECT_EQ(AudioPes(d.out), sent);
}

TEST(PsRules, RefusedAudioRecordsReachNothing)
{
    Direct d(VX_RZPS);
    d.Feed(AudioFrame(14, 0, 1, 0, 1000), Bytes(160, 0xD5));
    d.Feed(AudioFrame(14, 8000, 0, 0, 1000), Bytes(160, 0xD5));
    EXPECT_TRUE(d.out.empty());
    d.Feed(AudioFrame(14, 8000, 1, 0, 1000), Bytes(160, 0xD5));
    EXPECT_FALSE(d.out.empty());
}

TEST(PsRules, FrameDescriptionCarriesTheWritersOutputInfo)
{
    struct Got {
        std::vector<VX_FRAME_INFO> descs;
    } got;
    CConvert record;
    record.fVXFrameDataCallback = [](VX_FRAME_INFO* info, unsigned char*, int, void* user) {
        static_cast<Got*>(user)->descs.push_back(*info);
    };
    record.pPacketUser = &got;
    CPSVolmex conv(VX_PS);
    ASSERT_EQ(conv.CreateContxt(&record, 0), 0);

    uint8_t bytes[4] = {1, 2, 3, 4};
    BLOutputData data;
    std::memset(&data, 0, sizeof data);
    data.data_pointer = bytes;
    data.data_size = 4;
    BLOutputInfo video;
    std::memset(&video, 0, sizeof video);
    video.valid = 1;
    video.frame_type = 1;
    video.frame_subtype = 2;
    video.pts = 123456789012LL;
    video.dts = -1;
    video.u.video.videoencode = 12;
    video.u.video.width = 1920;
    video.u.video.height = 1080;
    video.u.video.framerate = 30;
    BLOutputInfo audio;
    std::memset(&audio, 0, sizeof audio);
    audio.valid = 1;
    audio.frame_type = 2;
    audio.pts = 77;
    audio.u.audio.audioencode = 26;
    audio.u.audio.channels = 2;
    audio.u.audio.sampledepth = 16;
    audio.u.audio.samplerate = 44100;
    audio.u.audio.bitrate = 96000;
    EXPECT_EQ(conv.ProcessCallPackegeData(&data, &video), 0);
    EXPECT_EQ(conv.ProcessCallPackegeData(&data, &audio), 0);
    EXPECT_EQ(conv.ProcessCallPackegeData(&data, nullptr), 0);
    EXPECT_EQ(conv.ProcessCallPackegeData(nullptr, &audio), -1);
    ASSERT_EQ(got.descs.size(), 3u);

    const VX_FRAME_INFO& v = got.descs[0];
    const int64_t vpts = v.pts, vdts = v.dts;
    EXPECT_EQ(v.nValid, 1);
    EXPECT_EQ(v.nFrameType, 1);
    EXPECT_EQ(v.nFrameSubType, 2);
    EXPECT_EQ(vpts, 123456789012LL);
    EXPECT_EQ(vdts, -1);
    EXPECT_EQ(v.Info.video.nEncodeType, 12u);
    EXPECT_EQ(v.Info.video.nWidth, 1920u);
    EXPECT_EQ(v.Info.video.nHeight, 1080u);
    EXPECT_EQ(v.Info.video.nFrameRate, 30u);
    const VX_FRAME_INFO& a = got.descs[1];
    const int64_t apts = a.pts;
    EXPECT_EQ(a.nFrameType, 2);
    EXPECT_EQ(apts, 77);
    EXPECT_EQ(a.Info.audio.nEncodeType, 26u);
    EXPECT_EQ(a.Info.audio.nChannel, 2u);
    EXPECT_EQ(a.Info.audio.nSampleRate, 44100u);
    EXPECT_EQ(a.Info.audio.nBitPerSample, 16u);
    EXPECT_EQ(a.nYear + a.nMonth + a.nDay + a.nHour + a.nMinute + a.nSecond + a.nMilliSecond, 0);
    // Without an output description the whole description is zero.
    const VX_FRAME_INFO zero = {};
    EXPECT_EQ(std::memcmp(&got.descs[2], &zero, sizeof zero), 0);
}

TEST(PsRules, KvpsCarriesTheFramesCalendarTime)
{
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    int video = 0;
    for (const auto& f : Demux(ConvertOpen(VX_KVPS, s.bytes))) {
        if (f.type != QN_FRAME_TYPE_VIDEO)
            continue;
        ++video;
        EXPECT_EQ(f.time.nYear, 2026);
        EXPECT_EQ(f.time.nMonth, 12);
        EXPECT_EQ(f.time.nDay, 26);
        EXPECT_EQ(f.time.nHour, 8);
        EXPECT_EQ(f.time.nMinute, 30);
        EXPECT_EQ(f.time.nSecond, 0);
    }
    EXPECT_EQ(video, 50);
}

TEST(PsRules, VideoSubtypesAsTheWriterTakesThem)
{
    const int map[][2] = {{0, 0}, {18, 0}, {20, 0}, {1, 1}, {19, 1}, {2, 2}, {8, 8}, {15, 15}};
    for (const auto& m : map)
        EXPECT_EQ(Kavro::Volmex::MapVideoSubType(m[0]), m[1]) << m[0];
}
