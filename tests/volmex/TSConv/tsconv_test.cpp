// The TS converter end to end: KAV and ffmpeg-made TS sources converted to every TS
// target and checked like the PS targets; the open calls giving the same bytes; the
// file sink preferred to the positioned callback; write failures; the debug copy; the
// time-stamp base; option answers and the target without a writer.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../PSConv/ConvFixtures.h"
#include "FsFixtures.h"
#include "TS/TSVolmex.h"
#include "VolmexManager/Convert.h"

using namespace convfix;
using Kavro::Volmex::CConvert;
using Kavro::Volmex::CTSVolmex;
using Kavro::Volmex::CVXDebugCopy;

// Feeds KAV and TS sources through the TS targets and judges the results by bytes, callback
// records, probed times and return codes. The matrix cases hand a source name and a target to the
// shared checker, while the sink tests take one plain conversion as the reference for the others.
// Tests that drive CTSVolmex directly set callbacks or parameters first, then call CreateContxt,
// Volmex and EndInput in that order. The debug-copy test changes process-wide state, the working
// directory and the shared CVXDebugCopy object, and resets both at its end.
class TsMatrix : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(TsMatrix, VideoFramesKeysTimesAndAudio)
{
    SKIP_WITHOUT("ffprobe");
    CheckConversion(Src(std::get<0>(GetParam())), std::get<1>(GetParam()), ".ts");
}

// Combine pairs each source with each target, giving 4 x 4 = 16 cases here and 3 x 4 = 12 in the
// next suite.
INSTANTIATE_TEST_SUITE_P(KavSources, TsMatrix,
                         ::testing::Combine(::testing::Values("kav14", "kav22", "kav16", "kav26"),
                                            ::testing::Values(VX_TS, VX_RNOXTS, VX_FIMBTS, VX_KVTS)));
INSTANTIATE_TEST_SUITE_P(TsSources, TsMatrix,
                         ::testing::Combine(::testing::Values("ts_h264_aac", "ts_h264_mp2", "ts_h265_aac"),
                                            ::testing::Values(VX_TS, VX_RNOXTS, VX_FIMBTS, VX_KVTS)));

TEST(TsSinks, OpenOpenProcAndOpenFileGiveTheSameBytes)
{
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    for (int target : {VX_TS, VX_RNOXTS, VX_FIMBTS, VX_KVTS}) {
        SCOPED_TRACE("target " + std::to_string(target));
        const Bytes plain = ConvertOpen(target, s.bytes, 999);
        ASSERT_FALSE(plain.empty());
        EXPECT_TRUE(ConvertFile(target, s.bytes) == plain);
        if (target == VX_KVTS)
            continue;  // VX_OpenProc wires the Kv variant to no sink
        EXPECT_TRUE(ConvertProc(target, s.bytes, false, 3000).positioned == plain);
        // With the flag true the same bytes must arrive through the framed route and nothing
        // through the positioned one, so a writer feeding both sinks at once fails here.
        const ProcOut framed = ConvertProc(target, s.bytes, true, 12345);
        EXPECT_TRUE(framed.bytes == plain);
        EXPECT_TRUE(framed.positioned.empty());
        // The Fimb writer describes kind and time only; the others also the attributes.
        // The plain variant carries the A-law as MP2, at its lowest rate.
        const bool attributes = target != VX_FIMBTS;
        const unsigned rate = target == VX_TS ? 16000u : 8000u;
        int video = 0, audio = 0;
        for (const auto& d : framed.descs) {
            EXPECT_EQ(d.nYear + d.nMonth + d.nDay + d.nHour + d.nMinute + d.nSecond + d.nMilliSecond, 0);
            if (d.nFrameType == 1) {
                ++video;
                EXPECT_EQ(d.Info.video.nWidth, attributes ? 160u : 0u);
                EXPECT_EQ(d.Info.video.nHeight, attributes ? 120u : 0u);
            } else if (d.nFrameType == 2) {
                ++audio;
                EXPECT_EQ(d.Info.audio.nChannel, attributes ? 1u : 0u);
                EXPECT_EQ(d.Info.audio.nSampleRate, attributes ? rate : 0u);
            }
        }
        // Only lower bounds: the counts are of callback descriptions, so a frame delivered in
        // several pieces would still pass.
        EXPECT_GE(video, 50);
        EXPECT_GT(audio, 0);
    }
}

namespace {

// The user pointer must be an int that outlives the converter's calls; the data is ignored, as the
// test only asks whether a call happened.
void OnPositionedCount(unsigned char*, int, int64_t, int64_t, void* user)
{
    ++*static_cast<int*>(user);
}

QN_FRAME_INFO VideoFrame(int stamp)
{
    QN_FRAME_INFO f;
    // Zeroing first leaves the stream pointer null and its length 0, so a caller that wants a
    // payload must set both afterwards.
    std::memset(&f, 0, sizeof f);
    f.frameType = 1;
    f.frameSubType = 0;
    f.frameEncodeType = 4;
    f.width = 160;
    f.height = 120;
    f.frameRate = 25;
    f.timeStamp = stamp;
    f.frameSeq = 1;
    return f;
}

}  // namespace

TEST(TsSinks, TheOwnFileIsPreferredToThePositionedCallback)
{
    // A four-byte start code, then 0x65, whose low five bits are 5: an H.264 IDR slice, matching
    // the key-frame subtype 0 set by VideoFrame.
    static uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    const std::string path = testutil::TempPath(".ts");
    int calls = 0;
    CTSVolmex conv(VX_TS);
    EXPECT_EQ(conv.SetFileCallBack(&OnPositionedCount, &calls), 0);
    // With 1 as second argument the first is a file path; the options test passes 0 with a
    // CConvert record instead. Both sinks are now set, so the converter has to choose.
    ASSERT_EQ(conv.CreateContxt(const_cast<char*>(path.c_str()), 1), 0);
    QN_FRAME_INFO f = VideoFrame(1000);
    f.streamPointer = idr;
    f.streamLen = sizeof idr;
    int len = 0;
    EXPECT_EQ(conv.Volmex(nullptr, len, &f), 0);
    EXPECT_EQ(conv.EndInput(), 0);  // video waiting for audio goes out by the end
    EXPECT_EQ(calls, 0);
    // The converter is still alive here, so the bytes must have reached the file by EndInput and
    // not only on destruction.
    EXPECT_FALSE(Slurp(path).empty());
}

TEST(TsSinks, AFailedFileWriteAnswersFileWrite)
{
    fsfix::SmallTmpfs fs(16384);  // a full disk; a device is no output file
    SKIP_WITHOUT_TMPFS(fs);
    const std::string out = fs.dir() + "/out";
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenFile(VX_TS, out.c_str(), static_cast<int>(out.size()), &h), 0);
    // VX_InputData takes a writable pointer, so it gets a copy and the const source stays
    // untouched.
    Bytes copy = s.bytes;
    // The whole source goes in with one call, so the write error has to come back from this call,
    // not from a later one or from the close.
    EXPECT_EQ(VX_InputData(h, copy.data(), static_cast<int>(copy.size())), VXERR_FileWrite);
    VX_Close(h);
}

TEST(TsSinks, DebugCopyIsOwnerOnlyAndRefusesALink)
{
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    // On a POSIX system the "E:\\" name below is a plain relative file name containing a
    // backslash, so the copy lands in the working directory. A fresh temporary directory keeps it
    // apart from other files.
    const std::string old = buf, dir = testutil::TempPath(".cwd");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());

    CVXDebugCopy::Ts().Reset();
    const Bytes out = ConvertOpen(VX_TS, s.bytes, 4096, {{"write_enable", 1}});
    EXPECT_TRUE(Slurp("E:\\ConvertTs.ts") == out);
    struct stat st;
    ASSERT_EQ(stat("E:\\ConvertTs.ts", &st), 0);
    // The mask drops the file-type bits, leaving read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CVXDebugCopy::Ts().Reset();
    // symlink fails when the name already exists, so the copy from the first run has to go first.
    ASSERT_EQ(unlink("E:\\ConvertTs.ts"), 0);
    // The link dangles on purpose: opening it for creation and following it would bring "victim"
    // into being, which the stat below would notice. The conversion itself must still give the
    // same output.
    ASSERT_EQ(symlink("victim", "E:\\ConvertTs.ts"), 0);
    EXPECT_TRUE(ConvertOpen(VX_TS, s.bytes, 4096, {{"write_enable", 1}}) == out);
    EXPECT_NE(stat("victim", &st), 0);
    CVXDebugCopy::Ts().Reset();
    ASSERT_EQ(chdir(old.c_str()), 0);
}

TEST(TsRules, EveryVariantTimesVideoByTheStamps)
{
    SKIP_WITHOUT("ffprobe");
    // Stamps 80 ms apart at 25 frames/s: the stamps hold, not the frame rate.
    const Source s = KavSource(14, 80);
    ASSERT_FALSE(s.bytes.empty());
    for (int target : {VX_TS, VX_FIMBTS}) {
        std::vector<bool> keys;
        std::vector<double> times;
        VideoPackets(Save(ConvertOpen(target, s.bytes), ".ts"), keys, times);
        ASSERT_EQ(times.size(), 50u);
        // Frame i is compared with its absolute time, so small errors cannot add up unseen. The
        // last frame, i = 49, belongs at 3.92 s; timing by 25 frames/s would put it at 1.96 s.
        const double step = 0.08;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], step * static_cast<double>(i), 0.002) << "target " << target << " frame " << i;
    }
}

TEST(TsOptions, AnswersAndTheWaitingTimeStampBase)
{
    CTSVolmex conv(VX_TS);
    // The answer depends on the value as well as the name: 99 gives 11 and 14 gives 2, while 26
    // and 31 give 0.
    EXPECT_EQ(conv.SetParam("Set_Audio_Encode", 99), 11);
    EXPECT_EQ(conv.SetParam("Set_Audio_Encode", 14), 2);
    EXPECT_EQ(conv.SetParam("Set_Audio_Encode", 26), 0);
    EXPECT_EQ(conv.SetParam("Set_Audio_Encode", 31), 0);
    EXPECT_EQ(conv.SetParam("audio_offset", 2), 15);
    EXPECT_EQ(conv.SetParam("audio_frequency", 8000), 0);
    // -1 stands for no base waiting, both before one is set and after a frame has used it.
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base"), -1);
    EXPECT_EQ(conv.SetParam("package_ts_timestamp_base", 1000), 0);
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base"), 1000);
    // The next frame's header step takes the base; afterwards none waits.
    static uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    Bytes out;
    CConvert record;
    record.fVXPacketsCallback = &OnPacket;
    record.pPacketUser = &out;
    ASSERT_EQ(conv.CreateContxt(&record, 0), 0);
    QN_FRAME_INFO f = VideoFrame(1000);
    f.streamPointer = idr;
    f.streamLen = sizeof idr;
    int len = 0;
    conv.Volmex(nullptr, len, &f);
    // Checked before EndInput, so the base must be used up by the frame itself even if its output
    // is still held back.
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base"), -1);
    conv.EndInput();  // video waiting for audio goes out by the end
    EXPECT_FALSE(out.empty());
}

TEST(TsOptions, TargetWithoutWriterAnswersOneToEveryFrame)
{
    // A converter without a writer can still be built and asked for its type; only feeding it (1)
    // and ending it (-1) report that nothing can be written.
    CTSVolmex conv(VX_TS_NEW, -1);
    EXPECT_EQ(conv.Writer(), nullptr);
    QN_FRAME_INFO f = VideoFrame(1000);
    int len = 0;
    EXPECT_EQ(conv.Volmex(nullptr, len, &f), 1);
    EXPECT_EQ(conv.EndInput(), -1);
    EXPECT_EQ(conv.TypeID(), VX_TS_NEW);
}
