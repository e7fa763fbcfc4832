// The audio-only converters fed frame by frame: what reaches the positioned callback for
// video, for codecs a target does not take, for G.711 decoded into WAV and for AAC written
// back to back; and a write error of the own file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AAC/AACVolmex.h"
#include "TestUtil.h"
#include "VolmexManager/IVolmex.h"
#include "Volmex/Volmex.h"

using namespace Kavro::Volmex;

namespace {

// The file image the positioned callback builds.
struct Image {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> positions;
    static void Put(unsigned char* p, int n, int64_t at, int64_t origin, void* user)
    {
        Image* im = static_cast<Image*>(user);
        EXPECT_EQ(0, origin);
        im->positions.push_back(at);
        if (im->bytes.size() < size_t(at + n)) im->bytes.resize(size_t(at + n));
        std::memcpy(im->bytes.data() + at, p, size_t(n));
    }
};

struct Converter {
    IVolmex* conv;
    Image image;
    explicit Converter(int type) : conv(CreateVolmexObj(type))
    {
        EXPECT_NE(nullptr, conv);
        conv->SetFileCallBack(&Image::Put, &image);
        conv->CreateContxt(nullptr, 0);
    }
    ~Converter() { delete conv; }
    int Feed(QN_FRAME_INFO f)
    {
        int len = 0;
        return conv->Volmex(nullptr, len, &f);
    }
};

QN_FRAME_INFO Audio(std::vector<uint8_t>& data, int codec, int rate, int channels, int bits)
{
    QN_FRAME_INFO f;
    std::memset(&f, 0, sizeof(f));
    f.frameType = QN_FRAME_TYPE_AUDIO;
    f.frameEncodeType = codec;
    f.streamPointer = data.data();
    f.streamLen = static_cast<int>(data.size());
    f.samplesPerSec = rate;
    f.channels = channels;
    f.bitsPerSample = bits;
    return f;
}

// Header bytes each target writes before any frame.
const std::map<int, size_t> kHeader = {{VX_WAV_FILE, 44}, {VX_AAC, 0}, {VX_MP3, 10}};

TEST(AudioOnlyConverters, VideoFramesWriteNothing)
{
    for (const auto& [type, header] : kHeader) {
        SCOPED_TRACE(type);
        Converter c(type);
        std::vector<uint8_t> picture(3000, 0x11);
        QN_FRAME_INFO f;
        std::memset(&f, 0, sizeof(f));
        f.frameType = QN_FRAME_TYPE_VIDEO;
        f.frameEncodeType = 1;
        f.streamPointer = picture.data();
        f.streamLen = 3000;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(0, c.Feed(f));
        EXPECT_EQ(header, c.image.bytes.size());
    }
}

TEST(AudioOnlyConverters, WavAnswers2ForG729AndWritesNothing)
{
    Converter c(VX_WAV_FILE);
    std::vector<uint8_t> g729(20, 0x5A);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(2, c.Feed(Audio(g729, 8, 8000, 1, 16)));
    EXPECT_EQ(44u, c.image.bytes.size());
}

// With "Set_Audio_Encode" 16 the WAV holds the 16-bit PCM that ffmpeg decodes from the A-law.
TEST(AudioOnlyConverters, WavOfDecodedAlawEqualsFfmpegsDecode)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string al = testutil::TempPath(".al"), raw = testutil::TempPath(".raw");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=300:duration=1:sample_rate=8000 -c:a pcm_alaw -f alaw " + al));
    ASSERT_TRUE(testutil::Ffmpeg("-f alaw -ar 8000 -ac 1 -i " + al + " -f s16le " + raw));
    const auto alaw = testutil::ReadFile(al);
    Converter c(VX_WAV_FILE);
    EXPECT_EQ(2, c.conv->SetParam("Set_Audio_Encode", 31));
    ASSERT_EQ(0, c.conv->SetParam("Set_Audio_Encode", 16));
    for (size_t pos = 0; pos < alaw.size(); pos += 320) {
        std::vector<uint8_t> piece(alaw.begin() + pos, alaw.begin() + std::min(alaw.size(), pos + 320));
        ASSERT_EQ(0, c.Feed(Audio(piece, 14, 8000, 1, 8)));
    }
    ASSERT_EQ(0, c.conv->EndInput());
    const auto& w = c.image.bytes;
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(1, w[20] | w[21] << 8) << "PCM";
    EXPECT_EQ(16, w[34] | w[35] << 8);
    EXPECT_EQ(testutil::ReadFile(raw), std::vector<uint8_t>(w.begin() + 44, w.end()));
}

// AAC from AAC: the source's frames back to back, each at the end of the one before.
TEST(AudioOnlyConverters, AdtsFromAacIsTheSourceFramesBackToBack)
{
    Converter c(VX_AAC);
    std::vector<uint8_t> expected;
    std::vector<int64_t> starts;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> frame(100 + 10 * i, static_cast<uint8_t>(i));
        frame[0] = 0xFF;
        frame[1] = 0xF1;
        starts.push_back(static_cast<int64_t>(expected.size()));
        expected.insert(expected.end(), frame.begin(), frame.end());
        ASSERT_EQ(0, c.Feed(Audio(frame, 26, 44100, 2, 16)));
    }
    EXPECT_EQ(expected, c.image.bytes);
    EXPECT_EQ(starts, c.image.positions);
}

// AAC and MP3 from another codec hold only the encoder's frames; a frame the transcoder cannot
// take is dropped and counted, never written.
TEST(AudioOnlyConverters, TranscodedTargetsHoldOnlyTheirCodecsFrames)
{
    for (int type : {VX_AAC, VX_MP3}) {
        SCOPED_TRACE(type);
        Converter c(type);
        std::vector<uint8_t> alaw(160, 0xD5);
        ASSERT_EQ(0, c.Feed(Audio(alaw, 14, 8000, 1, 8)));
        EXPECT_EQ(kHeader.at(type), c.image.bytes.size()) << "one G.711 frame completes no frame";
        for (int i = 0; i < 50; ++i) ASSERT_EQ(0, c.Feed(Audio(alaw, 14, 8000, 1, 8)));
        std::vector<uint8_t> g723(24, 0x33);
        EXPECT_NE(0, c.Feed(Audio(g723, 25, 8000, 1, 16)));
        ASSERT_EQ(0, c.conv->EndInput());
        const auto& w = c.image.bytes;
        ASSERT_GT(w.size(), kHeader.at(type) + 100);
        // Every frame starts with the codec's sync.
        size_t at = kHeader.at(type);
        int frames = 0;
        while (at + 4 <= w.size() && !(type == VX_MP3 && w[at] == 'T')) {
            ASSERT_EQ(0xFF, w[at]) << at;
            const size_t len = type == VX_AAC ? size_t(((w[at + 3] & 3) << 11) | (w[at + 4] << 3) | (w[at + 5] >> 5))
                                              : size_t(72000 * 32 / 8000 + ((w[at + 2] >> 1) & 1));
            ASSERT_GT(len, 7u);
            at += len;
            ++frames;
        }
        EXPECT_GT(frames, 5);
        EXPECT_EQ(type == VX_MP3 ? w.size() - 128 : w.size(), at);
    }
    Converter aac(VX_AAC);
    std::vector<uint8_t> g723(24, 0x33);
    EXPECT_NE(0, aac.Feed(Audio(g723, 25, 8000, 1, 16)));
    EXPECT_EQ(1u, static_cast<CAACVolmex*>(aac.conv)->DroppedFrames());
    EXPECT_TRUE(aac.image.bytes.empty());
}

// The own output file cannot grow (a file size limit stands in for a full disk; the open
// refuses devices): the first write that fails answers 7.
TEST(AudioOnlyConverters, AFailedWriteOfTheOwnFileAnswers7)
{
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    for (int type : {VX_WAV_FILE, VX_AAC, VX_MP3}) {
        SCOPED_TRACE(type);
        IVolmex* conv = CreateVolmexObj(type);
        ASSERT_NE(nullptr, conv);
        std::string path = testutil::TempPath(".out");
        EXPECT_EQ(0, conv->CreateContxt(&path[0], 0));
        struct rlimit small = saved;
        small.rlim_cur = 600;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        std::vector<uint8_t> pcm(3200, 0x10);
        int len = 0;
        int r = 0;
        int frames = 0;
        while (frames < 40 && r == 0) {
            QN_FRAME_INFO f = Audio(pcm, 16, 16000, 1, 16);
            r = conv->Volmex(nullptr, len, &f);
            ++frames;
        }
        EXPECT_EQ(VXERR_FileWrite, r);
        EXPECT_LT(frames, 40);
        conv->EndInput();
        setrlimit(RLIMIT_FSIZE, &saved);
        delete conv;
    }
    std::signal(SIGXFSZ, previous);
}

}  // namespace
