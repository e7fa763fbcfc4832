// How the AVI targets are opened and where their bytes go: the live stream through the
// plain callback, the file through the positioned callback or its own file, the refused
// pairings, failed writes, options, inputs without a key frame and audio the suite
// cannot transcode.
#include <gtest/gtest.h>

#include "../MP4Conv/Mp4ConvUtil.h"
#include "AviConvUtil.h"
#include "AVI/AVIVolmex.h"
#include "FsFixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Makes the shared source on the first call and keeps it for the later tests: 50 H.264 frames
// without B frames, with A-law audio at 8000 Hz. If ffmpeg fails, the buffer stays empty and the
// next call tries again, so tests assert that it is not empty before using it.
const Bytes& Source()
{
    static Bytes b;
    if (b.empty()) {
        const std::string p = testutil::TempPath(".avi");
        if (testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=sample_rate=8000 -t 2 "
                             "-pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -c:a pcm_alaw -f avi " + p)) {
            b = testutil::ReadFile(p);
        }
    }
    return b;
}

// Receiver for the plain callback, which passes no position: bytes can only be appended in the
// order they arrive. The object is handed over as the user pointer, so it has to outlive the
// handle.
struct Plain {
    Bytes data;
    static void Cb(unsigned char* p, int n, void* user) { static_cast<Plain*>(user)->data.insert(static_cast<Plain*>(user)->data.end(), p, p + n); }
};

// Empty when both the copying and the strict decoding pass are silent and the decode exits with 0.
std::string Messages(const std::string& path)
{
    std::string a, b;
    testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &a);
    const int rc = testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + path + "' -f null - 2>&1", &b);
    return mp4t::WithoutLayoutNote(a + b) + (rc != 0 ? "exit" : "");
}

size_t Count(const std::string& path, const std::string& type)
{
    // The comparison counts as 0 or 1, so the sum is the number of packets of that type.
    size_t n = 0;
    for (const auto& p : testutil::ProbePackets(path)) n += p.codecType == type;
    return n;
}

std::string RawCopyMd5(const std::string& path, const std::string& map, const std::string& fmt)
{
    std::string out;
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' -map " + map + " -c copy -f " + fmt + " - | md5sum", &out);
    return out;
}

}  // namespace

TEST(AviWiring, StreamThroughThePlainCallbackPlays)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_FALSE(Source().empty());
    Plain sink;
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_Open(VX_AVI_STREAM, &Plain::Cb, &sink, &h), VXERR_NoError);
    // VX_InputData takes a pointer to non-const bytes, so the shared source is copied rather than
    // handed over.
    Bytes copy = Source();
    EXPECT_EQ(VX_InputData(h, copy.data(), static_cast<int>(copy.size())), VXERR_NoError);
    VX_EndInput(h);
    VX_Close(h);
    // The file is written only after VX_EndInput and VX_Close, so that anything the converter
    // sends while finishing is part of it.
    const std::string path = testutil::TempPath(".avi");
    ASSERT_TRUE(testutil::WriteFile(path, sink.data.data(), sink.data.size()));
    EXPECT_EQ(Messages(path), "");
    EXPECT_EQ(Count(path, "video"), 50u);
    EXPECT_GT(Count(path, "audio"), 0u);

    const std::string file = testutil::TempPath(".avi");
    // The file target serves as the reference. Only the raw A-law bytes are compared, as the two
    // containers need not be laid out alike.
    mp4t::ConvertFile(VX_AVI_FILE, Source(), file);
    EXPECT_EQ(RawCopyMd5(path, "0:a", "alaw"), RawCopyMd5(file, "0:a", "alaw"));
}

TEST(AviWiring, ShortStreamWithoutAudioIsSentWhole)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = testutil::TempPath(".avi");
    // 20 frames at 25 a second are just 0.8 s, and there is no audio input. Whatever the converter
    // holds back while it waits for more input has to come out when the input ends, or the count
    // of 20 below falls short.
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 20 -pix_fmt yuv420p -c:v libx264 "
                                 "-bf 0 -f avi " + src));
    Plain sink;
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_Open(VX_AVI_STREAM, &Plain::Cb, &sink, &h), VXERR_NoError);
    Bytes copy = testutil::ReadFile(src);
    EXPECT_EQ(VX_InputData(h, copy.data(), static_cast<int>(copy.size())), VXERR_NoError);
    EXPECT_EQ(VX_EndInput(h), VXERR_NoError);
    VX_Close(h);
    const std::string path = testutil::TempPath(".avi");
    ASSERT_TRUE(testutil::WriteFile(path, sink.data.data(), sink.data.size()));
    EXPECT_EQ(Messages(path), "");
    EXPECT_EQ(Count(path, "video"), 20u);
}

TEST(AviWiring, PositionedCallbackEqualsOwnFileAndOptionsChangeNothing)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_FALSE(Source().empty());
    const std::string file = testutil::TempPath(".avi");
    const mp4t::Result f = mp4t::ConvertFile(VX_AVI_FILE, Source(), file);
    ASSERT_EQ(f.open, VXERR_NoError);
    EXPECT_EQ(f.end, VXERR_NoError);
    // Runs the same source through the positioned callback with two options set, so a single
    // comparison covers both the other output path and the options having no effect.
    const mp4t::Result p = mp4t::ConvertProc(VX_AVI_FILE, Source(), {{"audio_encode_aac", 1}, {"write_enable", 1}});
    ASSERT_EQ(p.open, VXERR_NoError);
    EXPECT_EQ(p.end, VXERR_NoError);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print two whole files.
    EXPECT_TRUE(p.out == testutil::ReadFile(file));
    EXPECT_EQ(Messages(file), "");

    VXHANDLE h = nullptr;
    // Opens the same path again, which may overwrite it as a head is written at open; this
    // therefore comes after the checks that read the file.
    ASSERT_EQ(VX_OpenFile(VX_AVI_FILE, file.c_str(), static_cast<int>(file.size()), &h), VXERR_NoError);
    // A writable array, because VX_SetParam takes its key as a non-const char pointer.
    char key[] = "Set_Audio_Encode";
    EXPECT_EQ(VX_SetParam(h, key, 26), VXERR_NoError);
    VX_Close(h);
}

// The target fixes the way of opening: the stream goes with VX_Open, the file with VX_OpenProc or
// VX_OpenFile. Every crossing of the two must answer VXERR_NoSupport at open, before any input is
// given.
TEST(AviWiring, RefusedPairings)
{
    Plain sink;
    VXHANDLE h = nullptr;
    EXPECT_EQ(VX_Open(VX_AVI_FILE, &Plain::Cb, &sink, &h), VXERR_NoSupport);
    EXPECT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_AVI_STREAM, &mp4t::PositionedSink::Cb,
                          &mp4t::PositionedSink::Frames, &sink, &h),
              VXERR_NoSupport);
    const std::string file = testutil::TempPath(".avi");
    EXPECT_EQ(VX_OpenFile(VX_AVI_STREAM, file.c_str(), static_cast<int>(file.size()), &h), VXERR_NoSupport);
}

TEST(AviWiring, FullDiskAnswersSevenForEveryFrame)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_FALSE(Source().empty());
    const std::string ts = testutil::TempPath(".ts");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
                                 "-pix_fmt yuv420p -c:v libx264 -c:a aac -f mpegts " + ts));
    // Room for the head written at open, not for the frames.
    fsfix::SmallTmpfs fs(8192);
    // Ends the test as skipped where the small file system is not available; the output path below
    // depends on it.
    SKIP_WITHOUT_TMPFS(fs);
    const std::string full = fs.dir() + "/out.avi";
    VXHANDLE h = nullptr;
    // The open must still succeed. An output without frames takes 4136 bytes, as the key frame
    // test below shows, so it fits into the 8192 bytes and the shortage appears only once frames
    // arrive.
    ASSERT_EQ(VX_OpenFile(VX_AVI_FILE, full.c_str(), static_cast<int>(full.size()), &h), VXERR_NoError);
    Bytes copy = testutil::ReadFile(ts);
    // Each quarter holds frames: every call answers 7, the first one included.
    const size_t step = copy.size() / 4;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(VX_InputData(h, copy.data() + i * step, static_cast<int>(step)), VXERR_FileWrite) << i;
    }
    // The write error sticks: ending the input reports it again instead of success.
    EXPECT_EQ(VX_EndInput(h), VXERR_FileWrite);
    VX_Close(h);
}

TEST(AviWiring, NoKeyFrameGivesTheEmptyLayoutAndAnswersNoIdr)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = testutil::TempPath(".avi");
    // Audio is the only input, so no video frame, and no key frame, ever reaches the converter.
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=sample_rate=8000 -t 1 -c:a pcm_alaw -f avi " + src));
    const std::string file = testutil::TempPath(".avi");
    const mp4t::Result r = mp4t::ConvertFile(VX_AVI_FILE, testutil::ReadFile(src), file);
    ASSERT_EQ(r.open, VXERR_NoError);
    EXPECT_EQ(r.end, VXERR_NoIDRFrame);
    // Pins the exact size of an output without frames. A change to the head or to the closing
    // parts of the layout has to change this number too.
    EXPECT_EQ(testutil::ReadFile(file).size(), 4136u);
}

TEST(AviWiring, AudioTheSuiteCannotDecodeIsDroppedAndCounted)
{
    // The converter class is driven directly with hand-made frames, so an audio codec can be named
    // without needing a source file that carries it.
    Kavro::Volmex::CAVIVolmex conv(VX_AVI_FILE, BL_STREAM_TYPE_AVI);
    mp4t::PositionedSink sink;
    conv.SetFileCallBack(&mp4t::PositionedSink::Cb, &sink);
    ASSERT_EQ(conv.CreateContxt(nullptr, 0), 0);
    Bytes video(200, 0), audio(300, 0x33);
    // Bytes 0, 0, 1 form the start code that opens an H.264 unit in a byte stream; the rest stays
    // zero.
    video[2] = 1;
    QN_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.frameType = QN_FRAME_TYPE_VIDEO;
    f.frameSubType = 0;
    f.frameEncodeType = BL_ENCODE_VIDEO_KV_H264;
    f.frameRate = 25;
    f.streamPointer = video.data();
    f.streamLen = 200;
    int n = 0;
    EXPECT_EQ(conv.Volmex(nullptr, n, &f), 0);
    // Each refused audio frame is answered with 0, not with an error, so that unusable audio does
    // not stop the video. The loss shows only in DroppedAudioFrames.
    for (int i = 0; i < 5; ++i) {
        QN_FRAME_INFO a;
        std::memset(&a, 0, sizeof a);
        a.frameType = QN_FRAME_TYPE_AUDIO;
        a.frameEncodeType = BL_ENCODE_AUDIO_AMR;  // the suite has no AMR decoder
        a.samplesPerSec = 8000;
        a.channels = 1;
        a.bitsPerSample = 16;
        a.streamPointer = audio.data();
        // The frame is just the first 7 bytes of the 300-byte buffer.
        a.streamLen = 7;
        EXPECT_EQ(conv.Volmex(nullptr, n, &a), 0);
    }
    EXPECT_EQ(conv.EndInput(), 0);
    EXPECT_GT(conv.DroppedAudioFrames(), 0u);
    // No audio stream list: nothing unplayable was written.
    const std::string s(sink.data.begin(), sink.data.end());
    // "auds" marks an audio stream header in AVI, and "01wb" an audio chunk of the second stream.
    // A plain search through the whole output works because the payloads hold only zeros, a 1 and
    // 0x33, the digit 3, and so cannot form either text.
    EXPECT_EQ(s.find("auds"), std::string::npos);
    EXPECT_EQ(s.find("01wb"), std::string::npos);
}

TEST(AviWiring, ConverterAnswersRefusedCodecsAndAMissingPacketsCallback)
{
    Bytes video(200, 0);
    video[2] = 1;
    // One record serves all calls below; only the codec, and at the end the subtype, changes
    // between them.
    QN_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.frameType = QN_FRAME_TYPE_VIDEO;
    f.frameRate = 25;
    f.streamPointer = video.data();
    f.streamLen = 200;
    int n = 0;

    Kavro::Volmex::CAVIVolmex file(VX_AVI_FILE, BL_STREAM_TYPE_AVI);
    mp4t::PositionedSink sink;
    file.SetFileCallBack(&mp4t::PositionedSink::Cb, &sink);
    ASSERT_EQ(file.CreateContxt(nullptr, 0), 0);
    f.frameEncodeType = BL_ENCODE_VIDEO_SVAC;
    // The refusal must leave the converter usable: the H.264 frame that follows is accepted.
    EXPECT_EQ(file.Volmex(nullptr, n, &f), VXERR_NoSupport);
    f.frameEncodeType = BL_ENCODE_VIDEO_KV_H264;
    // The first accepted frame settles the video codec of the output, which is why the H.265 frame
    // after it is refused.
    EXPECT_EQ(file.Volmex(nullptr, n, &f), VXERR_NoError);
    f.frameEncodeType = BL_ENCODE_VIDEO_KV_H265;  // a second video codec
    EXPECT_EQ(file.Volmex(nullptr, n, &f), VXERR_NoSupport);

    // A stream with nowhere to send its bytes fails at the first output and stays failed.
    Kavro::Volmex::CAVIVolmex stream(VX_AVI_STREAM, BL_STREAM_TYPE_AVI);
    // Creating the context succeeds without a packets callback; the lack shows up only when there
    // are bytes to send.
    ASSERT_EQ(stream.CreateContxt(nullptr, 0), 0);
    f.frameEncodeType = BL_ENCODE_VIDEO_KV_H264;
    EXPECT_EQ(stream.Volmex(nullptr, n, &f), VXERR_FileWrite);
    // A different subtype makes this a second, distinct frame, and it must meet the same error.
    f.frameSubType = 1;
    EXPECT_EQ(stream.Volmex(nullptr, n, &f), VXERR_FileWrite);
}
