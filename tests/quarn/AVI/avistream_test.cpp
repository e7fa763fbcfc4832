// AVI stream reader: files made by ffmpeg against ffprobe's packets (and ffmpeg's ADTS
// output for AAC), an ffmpeg file patched into OpenDML form, and hand-made files for
// the header, chunk-size and index rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ContainerReaderFixtures.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;
using crfix::Bytes;
using crfix::Got;

namespace {

IStreamAnalzyer* MakeAvi() { return new CAVIStream; }

void Le32(Bytes& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void Le16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Fourcc(Bytes& b, const char* f) { b.insert(b.end(), f, f + 4); }

Bytes Chunk(const char* id, const Bytes& body, bool pad = true)
{
    Bytes b;
    Fourcc(b, id);
    Le32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) b.push_back(0);
    return b;
}

Bytes List(const char* type, const Bytes& body)
{
    Bytes inner;
    Fourcc(inner, type);
    inner.insert(inner.end(), body.begin(), body.end());
    return Chunk("LIST", inner);
}

Bytes StreamHeader(const char* type, const char* handler, uint32_t scale, uint32_t rate)
{
    Bytes b;
    Fourcc(b, type);
    Fourcc(b, handler);
    Le32(b, 0);
    Le32(b, 0);
    Le32(b, 0);
    Le32(b, scale);
    Le32(b, rate);
    for (int k = 0; k < 5; ++k) Le32(b, 0);
    Le32(b, 0);
    Le32(b, 0);
    return Chunk("strh", b);
}

Bytes VideoStrl(const char* compression, uint32_t scale, uint32_t rate, int w, int h)
{
    Bytes bih;
    Le32(bih, 40);
    Le32(bih, static_cast<uint32_t>(w));
    Le32(bih, static_cast<uint32_t>(h));
    Le16(bih, 1);
    Le16(bih, 24);
    if (compression == nullptr) {
        Le32(bih, 0);
    } else {
        Fourcc(bih, compression);
    }
    for (int k = 0; k < 5; ++k) Le32(bih, 0);
    Bytes body = StreamHeader("vids", "none", scale, rate);
    const Bytes strf = Chunk("strf", bih);
    body.insert(body.end(), strf.begin(), strf.end());
    return List("strl", body);
}

Bytes AudioStrl(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign, const Bytes& extra,
                bool withCbSize = true)
{
    Bytes wf;
    Le16(wf, tag);
    Le16(wf, channels);
    Le32(wf, rate);
    Le32(wf, rate * blockAlign);
    Le16(wf, blockAlign);
    Le16(wf, bits);
    if (withCbSize) {
        Le16(wf, static_cast<uint16_t>(extra.size()));
        wf.insert(wf.end(), extra.begin(), extra.end());
    }
    Bytes body = StreamHeader("auds", "\0\0\0\0", 1, rate);
    const Bytes strf = Chunk("strf", wf);
    body.insert(body.end(), strf.begin(), strf.end());
    return List("strl", body);
}

Bytes Avi(const std::vector<Bytes>& strls, const Bytes& movi, const Bytes& after = {})
{
    Bytes avih(56, 0);
    Bytes hdrl = Chunk("avih", avih);
    for (const Bytes& s : strls) hdrl.insert(hdrl.end(), s.begin(), s.end());
    Bytes body;
    Fourcc(body, "AVI ");
    const Bytes h = List("hdrl", hdrl);
    body.insert(body.end(), h.begin(), h.end());
    const Bytes m = List("movi", movi);
    body.insert(body.end(), m.begin(), m.end());
    Bytes idx;
    Fourcc(idx, "00dc");  // an index entry: never a frame
    Le32(idx, 0x10);
    Le32(idx, 4);
    Le32(idx, 8);
    const Bytes ix = Chunk("idx1", idx);
    body.insert(body.end(), ix.begin(), ix.end());
    body.insert(body.end(), after.begin(), after.end());
    return Chunk("RIFF", body);
}

using crfix::Cat;

}  // namespace

TEST(AviStream, NullArgumentsAndType)
{
    CAVIStream reader;
    CLogicData logic;
    crfix::Collector col;
    EXPECT_EQ(reader.ParseData(nullptr, &col), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.ParseData(&logic, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(reader.GetType(), 14);
}

TEST(AviStream, FourccTables)
{
    auto fcc = [](const char* f) {
        return static_cast<uint32_t>(static_cast<uint8_t>(f[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(f[1])) << 8) |
               (static_cast<uint32_t>(static_cast<uint8_t>(f[2])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(f[3])) << 24);
    };
    const struct {
        const char* fourcc;
        int type;
    } video[] = {{"xvid", 1}, {"XviD", 1}, {"mp4v", 1}, {"MP4V", 1}, {"avc1", 2}, {"H264", 2}, {"mjpg", 3},
                 {"MJP2", 6}, {"hevc", 12}, {"MPG2", 9}, {"YV12", 52}, {"h263", 35}, {"DIV4", 39}, {"DIV2", 38},
                 {"MP41", 37}, {"GXVE", 41}, {"abcd", 0}, {"Y8  ", 52}};
    for (const auto& v : video) EXPECT_EQ(CAVIStream::GetVideoEncodeType(fcc(v.fourcc)), v.type) << v.fourcc;
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(0u), 52);
    char handler[] = "h264";
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(handler, 4), 2);
    EXPECT_STREQ(handler, "H264");
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(handler, 3), 0);
    EXPECT_EQ(CAVIStream::GetAudioEncodeType(0x0001), 16);
    EXPECT_EQ(CAVIStream::GetAudioEncodeType(0x00FF), 26);
    EXPECT_EQ(CAVIStream::GetAudioEncodeType(0x6C75), 22);
    EXPECT_EQ(CAVIStream::GetAudioEncodeType(0x1234), 0);
}

// Header values reach the frames: rate pair, rounded frame rate, time stamps, picture
// size for codecs without a parser, PCM sample-size rules; the index ends delivery.
TEST(AviStream, HandMadeFile)
{
    struct Case {
        const char* name;
        uint32_t scale, rate;
        int fps;
        uint16_t bits;
        int audioCodec;
    };
    const Case cases[] = {{"25 fps, 16-bit", 1, 25, 25, 16, QN_ENCODE_AUDIO_PCM16},
                          {"ntsc, 8-bit", 1001, 30000, 30, 8, QN_ENCODE_AUDIO_PCM},
                          {"24-bit", 1, 10, 10, 24, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes movi;
        for (int k = 0; k < 4; ++k) {
            movi = Cat({movi, Chunk("00dc", Bytes(31 + k, static_cast<uint8_t>(k))), Chunk("01wb", Bytes(160, 0x80))});
        }
        const Bytes file = Avi({VideoStrl("MJPG", c.scale, c.rate, 64, 48), AudioStrl(1, 1, 8000, c.bits, 2, {})}, movi,
                               Chunk("00dc", Bytes(20, 1)));  // after the index: not delivered
        const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, file);
        ASSERT_EQ(got.size(), 8u);
        double clock = 0;
        for (int k = 0; k < 4; ++k, clock += 1000.0 / c.fps) {
            const Got& v = got[2 * k];
            const Got& a = got[2 * k + 1];
            EXPECT_EQ(+v.f.frameType, 1);
            EXPECT_EQ(+v.f.frameSubType, 0);
            EXPECT_EQ(+v.f.frameEncodeType, QN_ENCODE_VIDEO_JPEG);
            EXPECT_EQ(v.payload, Bytes(31 + k, static_cast<uint8_t>(k)));
            EXPECT_EQ(+v.f.width, 64);
            EXPECT_EQ(+v.f.height, 48);
            EXPECT_EQ(+v.f.frameRate, c.fps);
            EXPECT_EQ(+v.f.rateValue, c.rate);
            EXPECT_EQ(+v.f.rateDenominator, c.scale);
            EXPECT_EQ(+v.f.timeStamp, static_cast<int>(clock));
            EXPECT_EQ(+v.f.frameSeq, k + 1);
            EXPECT_EQ(+v.f.errorFlags, 0);
            EXPECT_EQ(+a.f.frameType, 2);
            EXPECT_EQ(+a.f.frameEncodeType, c.audioCodec);
            EXPECT_EQ(a.payload.size(), 160u);
            EXPECT_EQ(+a.f.frameSeq, k + 1);
        }
    }
}

// A chunk size that cannot be right is measured to the next chunk id and delivered
// flagged; an empty chunk gives no frame; the chunks after them come out as usual. Index and padding chunks are skipped
// whole, also when they arrive in pieces.
TEST(AviStream, BadSizesResyncAndSkippedChunks)
{
    Bytes ix;
    Fourcc(ix, "01wb");
    Le32(ix, 4);
    Fourcc(ix, "00dc");
    Le32(ix, 2);
    Bytes huge;
    Fourcc(huge, "00dc");
    Le32(huge, 0x7FFFFFF0u);
    huge.insert(huge.end(), 12, 0x11);
    Bytes zero;
    Fourcc(zero, "01wb");
    Le32(zero, 0);
    zero.insert(zero.end(), 6, 0x22);
    Bytes shortSize = Chunk("00dc", Bytes(10, 0x33));
    shortSize[4] = 6;  // four bytes short of the next id
    const Bytes movi = Cat({Chunk("00dc", Bytes(9, 1)), Chunk("JUNK", ix), Chunk("ix00", ix), huge,
                            Chunk("01wb", Bytes(4, 2)), zero, shortSize, Chunk("00dc", Bytes(8, 4))});
    const Bytes file = Avi({VideoStrl("MJPG", 1, 25, 16, 16), AudioStrl(6, 1, 8000, 8, 1, {})}, movi);
    const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, file);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].payload, Bytes(9, 1));
    EXPECT_EQ(+got[0].f.errorFlags, 0);
    EXPECT_EQ(+got[1].f.errorFlags, QN_ERROR_FLAGS_LENGTH);  // the huge size
    EXPECT_EQ(got[1].payload, Cat({Bytes(huge.begin(), huge.begin() + 8), Bytes(12, 0x11)}));
    EXPECT_EQ(got[2].payload, Bytes(4, 2));
    EXPECT_EQ(+got[2].f.frameEncodeType, QN_ENCODE_AUDIO_G711A);
    // The empty chunk gives nothing; the bytes after it are no chunk.
    EXPECT_EQ(+got[3].f.errorFlags, QN_ERROR_FLAGS_LENGTH);  // size too small
    EXPECT_EQ(got[3].payload.size(), 18u);
    EXPECT_EQ(got[4].payload, Bytes(8, 4));
    EXPECT_EQ(+got[4].f.frameSeq, 3);  // a chunk cut at the next id has no number
}

// Without any header: frames from the first chunk id, codec unknown, all I frames.
TEST(AviStream, ChunksWithoutHeader)
{
    const Bytes s = Cat({Bytes{1, 2, 3}, Chunk("00dc", Bytes(12, 7)), Chunk("00dc", Bytes(5, 8)), Chunk("JUNK", {})});
    const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(+got[0].f.frameEncodeType, 0);
    EXPECT_EQ(+got[0].f.frameSubType, 0);
    EXPECT_EQ(got[1].payload, Bytes(5, 8));
}

// AAC chunks come out as ADTS frames built from the format's AudioSpecificConfig; with
// a config shorter than 2 bytes the payload goes out bare.
TEST(AviStream, AacChunks)
{
    const Bytes raw = {0x21, 0x10, 0x05};
    for (const bool withConfig : {true, false}) {
        SCOPED_TRACE(withConfig);
        const Bytes config = withConfig ? Bytes{0x14, 0x08} : Bytes{0x14};
        const Bytes file = Avi({VideoStrl("MJPG", 1, 25, 16, 16), AudioStrl(0xFF, 1, 16000, 16, 1, config)},
                               Cat({Chunk("01wb", raw), Chunk("01wb", raw)}));
        const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, file);
        ASSERT_EQ(got.size(), 2u);
        const Bytes expect = withConfig ? Bytes{0xFF, 0xF1, 0x60, 0x40, 0x01, 0x5F, 0xFC, 0x21, 0x10, 0x05} : raw;
        EXPECT_EQ(got[0].payload, expect);
        EXPECT_EQ(+got[0].f.frameEncodeType, QN_ENCODE_AUDIO_AAC);
        EXPECT_EQ(+got[1].f.timeStamp, withConfig ? 64 : 0);  // 1024 samples at 16 kHz
    }
}

namespace {

struct FfmpegCase {
    const char* name;
    const char* args;
    int videoCodec;
    int audioCodec;
};

const FfmpegCase kFfmpegCases[] = {
    {"h264 alaw", "-c:v libx264 -preset ultrafast -g 10 -c:a pcm_alaw -ar 8000", 2, QN_ENCODE_AUDIO_G711A},
    {"mjpeg pcm16", "-c:v mjpeg -c:a pcm_s16le -ar 16000", 3, QN_ENCODE_AUDIO_PCM16},
    {"mpeg4 alaw", "-c:v mpeg4 -g 10 -c:a pcm_alaw -ar 8000", 1, QN_ENCODE_AUDIO_G711A},
    {"h264 aac", "-c:v libx264 -preset ultrafast -bf 2 -c:a aac -ar 16000", 2, QN_ENCODE_AUDIO_AAC},
    {"mjpeg pcm16 stereo", "-c:v mjpeg -c:a pcm_s16le -ar 44100 -ac 2", 3, QN_ENCODE_AUDIO_PCM16},
    {"mjpeg alaw stereo", "-c:v mjpeg -c:a pcm_alaw -ar 8000 -ac 2", 3, QN_ENCODE_AUDIO_G711A},
};

std::string MakeFfmpegAvi(const FfmpegCase& c, const char* rate = "25")
{
    const std::string path = testutil::TempPath(".avi");
    const bool ok = testutil::Ffmpeg(std::string("-f lavfi -i testsrc2=size=160x120:rate=") + rate +
                                     " -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 " + c.args + " " + path);
    return ok ? path : std::string();
}

}  // namespace

// Counts and sizes equal ffprobe's; AAC frames equal ffmpeg's ADTS output.
TEST(AviStream, FfmpegFiles)
{
    SKIP_WITHOUT("ffmpeg");
    for (const FfmpegCase& c : kFfmpegCases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFfmpegAvi(c);
        ASSERT_FALSE(path.empty());
        const Bytes file = testutil::ReadFile(path);
        const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, file);
        const auto probe = testutil::ProbePackets(path);
        ASSERT_EQ(got.size(), probe.size());
        Bytes adts;
        int video = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const bool isVideo = probe[i].codecType == "video";
            EXPECT_EQ(+got[i].f.frameType, isVideo ? 1 : 2);
            EXPECT_EQ(+got[i].f.errorFlags, 0);
            EXPECT_EQ(+got[i].f.frameEncodeType, isVideo ? c.videoCodec : c.audioCodec);
            const size_t adtsHead = !isVideo && c.audioCodec == QN_ENCODE_AUDIO_AAC ? 7 : 0;
            EXPECT_EQ(static_cast<long long>(got[i].payload.size() - adtsHead), probe[i].size);
            if (adtsHead) adts.insert(adts.end(), got[i].payload.begin(), got[i].payload.end());
            if (!isVideo) {
                // Audio times follow the samples of every channel, as ffprobe counts them.
                EXPECT_NEAR(+got[i].f.timeStamp, probe[i].ptsTime * 1000.0, 1.0);
            }
            if (isVideo) {
                EXPECT_EQ(+got[i].f.timeStamp, video * 40);
                EXPECT_EQ(+got[i].f.width, 160);
                EXPECT_EQ(+got[i].f.height, 120);
                ++video;
            }
        }
        if (c.audioCodec == QN_ENCODE_AUDIO_AAC) {
            std::string theirs;
            ASSERT_EQ(testutil::Run("ffmpeg -v error -i " + path + " -map 0:a -c:a copy -f adts -", &theirs), 0);
            EXPECT_EQ(adts, Bytes(theirs.begin(), theirs.end()));
        }
    }
}

TEST(AviStream, FfmpegNtscRate)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string path = MakeFfmpegAvi(kFfmpegCases[1], "30000/1001");
    ASSERT_FALSE(path.empty());
    const std::vector<Got> got = crfix::Feed(*std::unique_ptr<IStreamAnalzyer>(MakeAvi()), testutil::ReadFile(path),
                                             testutil::PiecesWhole(testutil::ReadFile(path).size()))
                                     .got;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(+got[0].f.frameRate, 30);
    EXPECT_EQ(+got[0].f.rateValue, 30000);
    EXPECT_EQ(+got[0].f.rateDenominator, 1001);
}

// An ffmpeg file patched into OpenDML form: an "indx" in the header, and an AVIX
// segment after the first RIFF. The first index no longer ends delivery; the AVIX
// frames follow, and its own standard index is skipped.
TEST(AviStream, OpenDmlContinuesIntoAvix)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string path = MakeFfmpegAvi(kFfmpegCases[0]);
    ASSERT_FALSE(path.empty());
    Bytes file = testutil::ReadFile(path);
    const std::vector<Got> plain =
        crfix::Feed(*std::unique_ptr<IStreamAnalzyer>(MakeAvi()), file, testutil::PiecesWhole(file.size())).got;
    ASSERT_FALSE(plain.empty());

    // The first padding chunk inside a stream list becomes the video super index.
    const std::string s(file.begin(), file.end());
    const size_t strf = s.find("strf");
    const size_t junk = s.find("JUNK", strf);
    ASSERT_NE(junk, std::string::npos);
    std::memcpy(&file[junk], "indx", 4);
    file[junk + 8] = 4;                          // wLongsPerEntry
    std::memcpy(&file[junk + 16], "00dc", 4);    // dwChunkId

    Bytes ix;
    Le16(ix, 2);
    ix.push_back(0);
    ix.push_back(1);
    Le32(ix, 2);
    Fourcc(ix, "00dc");
    Le32(ix, 0);
    Le32(ix, 0);
    Le32(ix, 0);
    Le32(ix, 8);
    Le32(ix, 6);
    Le32(ix, 22);
    Le32(ix, 6);
    const Bytes segmentMovi = Cat({Chunk("00dc", Bytes(6, 0xA1)), Chunk("01wb", Bytes(6, 0xA2)),
                                   Chunk("00dc", Bytes(7, 0xA3)), Chunk("ix00", ix)});
    Bytes avix;
    Fourcc(avix, "AVIX");
    avix = Cat({avix, List("movi", segmentMovi)});
    file = Cat({file, Chunk("RIFF", avix)});

    const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, file);
    ASSERT_EQ(got.size(), plain.size() + 3);
    EXPECT_EQ(crfix::Summary(std::vector<Got>(got.begin(), got.begin() + plain.size())), crfix::Summary(plain));
    EXPECT_EQ(got[plain.size()].payload, Bytes(6, 0xA1));
    EXPECT_EQ(got[plain.size() + 1].payload, Bytes(6, 0xA2));
    EXPECT_EQ(got[plain.size() + 2].payload, Bytes(7, 0xA3));
    for (const Got& g : got) EXPECT_EQ(+g.f.errorFlags, 0);
}

TEST(AviStream, DamagedInput)
{
    SKIP_WITHOUT("ffmpeg");
    for (const FfmpegCase& c : {kFfmpegCases[0], kFfmpegCases[3]}) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFfmpegAvi(c);
        ASSERT_FALSE(path.empty());
        crfix::MutationRun(MakeAvi, testutil::ReadFile(path), 100);
    }
}

// A header list too large to be one, and a chunk whose end never shows a chunk id: the
// reader gives up on them after a bounded amount of input and goes on with the chunks
// that follow.
TEST(AviStream, HeaderAndChunkCaps)
{
    Bytes riff;
    Fourcc(riff, "RIFF");
    Le32(riff, 0x7FFFFFF0u);
    Fourcc(riff, "AVI ");
    Fourcc(riff, "LIST");
    Le32(riff, 0x7FFFFFF0u);
    Fourcc(riff, "hdrl");
    const Bytes a = Cat({riff, Chunk("00dc", Bytes(10, 1)), Chunk("00dc", Bytes(10, 2)), Chunk("JUNK", {})});
    const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, a);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].payload, Bytes(10, 2));

    Bytes b = Chunk("00dc", Bytes(100, 3));
    b.insert(b.end(), static_cast<size_t>(CStreamParseBase::kDefaultMaxFrameLen) + 64, 0x55);
    b = Cat({b, Chunk("00dc", Bytes(10, 4)), Chunk("JUNK", {})});
    CAVIStream reader;
    const crfix::FeedResult r = crfix::Feed(reader, b, testutil::PiecesFixed(b.size(), 1 << 20));
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].payload, Bytes(10, 4));
}

// Sizes inside the header list that point past it: the walk stops inside the list,
// the codecs found so far stay, and the chunks still come out.
TEST(AviStream, HeaderListSizesBeyondTheList)
{
    for (const int which : {0, 1, 2}) {
        SCOPED_TRACE(which);
        Bytes video = VideoStrl("MJPG", 1, 25, 32, 32);
        Bytes audio = AudioStrl(6, 1, 8000, 8, 1, {});
        if (which == 0) video[4] = 0xF0;  // the video list's size
        if (which == 1) {
            // The audio format chunk: its size far beyond the list.
            const size_t strf = std::string(audio.begin(), audio.end()).find("strf");
            audio[strf + 6] = 0x7F;
        }
        if (which == 2) audio.resize(audio.size() - 10);  // the list ends inside strf
        const Bytes file = Avi({video, audio}, Cat({Chunk("00dc", Bytes(12, 5)), Chunk("01wb", Bytes(8, 6))}));
        const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, file);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].payload, Bytes(12, 5));
        EXPECT_EQ(+got[0].f.frameEncodeType, QN_ENCODE_VIDEO_JPEG);
        EXPECT_EQ(got[1].payload, Bytes(8, 6));
    }
}

// The last stream list of a header that ends the input claims two bytes more than the
// header holds: the walk must not read past the header.
TEST(AviStream, LastStreamListPastTheEnd)
{
    Bytes audio = AudioStrl(6, 1, 8000, 8, 1, {});
    audio[4] = static_cast<uint8_t>(audio[4] + 2);
    Bytes hdrl = Chunk("avih", Bytes(56, 0));
    hdrl = Cat({hdrl, VideoStrl("MJPG", 1, 25, 32, 32), audio});
    CAVIStream reader;
    const crfix::FeedResult r = crfix::Feed(reader, List("hdrl", hdrl), {List("hdrl", hdrl).size()});
    EXPECT_TRUE(r.got.empty());
    EXPECT_EQ(r.results.at(0), QN_SUCCESS);
}

// ffmpeg fills a gap in the video times with an empty chunk: it still stands for one
// frame of time, so the video frames after it keep their place against the audio.
TEST(AviStream, EmptyChunkKeepsTheVideoTimes)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string path = testutil::TempPath(".avi");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=300:sample_rate=8000 "
                                 "-t 2 -vf \"select='not(eq(n\\,10))'\" -fps_mode passthrough -c:v mpeg4 -c:a pcm_s16le " +
                                 path));
    const Bytes file = testutil::ReadFile(path);
    const std::vector<Got> got = crfix::FeedAllWays(MakeAvi, file, false);
    std::vector<double> probed;
    for (const auto& p : testutil::ProbePackets(path))
        if (p.codecType == "video") probed.push_back(p.ptsTime);
    std::vector<int> times;
    for (const Got& g : got)
        if (g.f.frameType == QN_FRAME_TYPE_VIDEO) times.push_back(g.f.timeStamp);
    ASSERT_EQ(times.size(), probed.size());
    ASSERT_GT(times.size(), 20u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], probed[i] * 1000.0, 1.0) << i;
}
