// The maker's PS variant reader: our VX_KVPS output of ffmpeg-made transport streams read
// pack by pack against ffprobe's packets of the same file; cut in pieces; the last pack
// at flush; hand-made packs for the map rules; damaged input.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "Ostel/KvesDescriptor.h"
#include "StreamAnalzyer/KVPS/KVPSStream.h"
#include "TestUtil.h"
#include "TsFixtures.h"
#include "Volmex/Volmex.h"

using namespace Kavro::Quarn;
using crfix::Bytes;
using crfix::Got;

namespace {

IStreamAnalzyer* MakeKvps() { return new CKVPSStream; }

// A field of the packed frame record as a value (gtest takes its arguments by reference).
template <class T>
long long V(T v)
{
    return static_cast<long long>(v);
}

// The source converted to VX_KVPS through a file.
Bytes Kvps(const std::string& video)
{
    const std::string ts = tsfix::MakeTs(video, "aac", false);
    if (ts.empty())
        return {};
    Bytes in = testutil::ReadFile(ts);
    const std::string out = testutil::TempPath(".kvps");
    VXHANDLE h = nullptr;
    if (VX_OpenFile(VX_KVPS, out.c_str(), static_cast<int>(out.size()), &h) != 0)
        return {};
    VX_InputData(h, in.data(), static_cast<int>(in.size()));
    VX_EndInput(h);
    VX_Close(h);
    return testutil::ReadFile(out);
}

// Fed in the given pieces, then flushed (unless told not to).
std::vector<Got> Read(const Bytes& input, const std::vector<size_t>& pieces, bool flush = true)
{
    CKVPSStream reader;
    Bytes data = input;
    CLogicData logic;
    crfix::Collector col;
    size_t at = 0;
    for (size_t n : pieces) {
        logic.JoinData(data.data() + at, static_cast<int>(n));
        EXPECT_EQ(reader.ParseData(&logic, &col), 0);
        at += n;
    }
    if (flush)
        EXPECT_EQ(reader.FlushBuffer(&logic, &col), 0);
    return col.got;
}

struct Case {
    const char* video;
    int codec;
};

class KvpsReader : public ::testing::TestWithParam<Case> {};

TEST_P(KvpsReader, OnePackOneFrameAsFfprobeSeesThem)
{
    SKIP_WITHOUT("ffprobe");
    const Case c = GetParam();
    const Bytes kvps = Kvps(c.video);
    ASSERT_FALSE(kvps.empty());
    const std::string path = testutil::TempPath(".mpg");
    ASSERT_TRUE(testutil::WriteFile(path, kvps.data(), kvps.size()));
    const auto packets = testutil::ProbePackets(path, "-f mpeg");
    const auto got = Read(kvps, testutil::PiecesWhole(kvps.size()));
    // The writer puts one picture or one run of audio frames in a pack; ffprobe splits
    // the audio into its frames.
    std::vector<testutil::ProbePacket> pictures;
    std::set<long long> audioStamps;
    long long audioBytes = 0;
    for (const auto& p : packets) {
        if (p.codecType == "video") {
            pictures.push_back(p);
        } else {
            audioStamps.insert((static_cast<unsigned long long>(p.pts) >> 1) / 45);
            audioBytes += p.size;
        }
    }
    size_t video = 0, audio = 0;
    long long gotAudioBytes = 0, videoBytes = 0, probedVideoBytes = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const FrameInfo& f = got[i].f;
        EXPECT_EQ(V(f.streamType), QN_STREAM_TYPE_KVPS);
        EXPECT_GE(f.frameTime.nYear, 2000);
        EXPECT_TRUE(got[i].frame.size() > got[i].payload.size());
        if (f.frameType == QN_FRAME_TYPE_VIDEO) {
            ASSERT_LT(video, pictures.size());
            const auto& p = pictures[video++];
            // ffprobe's H.265 parser may move a byte of a start code between pictures.
            EXPECT_NEAR(static_cast<double>(got[i].payload.size()), static_cast<double>(p.size), c.codec == QN_ENCODE_VIDEO_KV_H265 ? 1 : 0);
            videoBytes += static_cast<long long>(got[i].payload.size());
            probedVideoBytes += p.size;
            // The halved 90 kHz stamp in milliseconds.
            EXPECT_EQ(V(f.timeStamp), static_cast<int32_t>((static_cast<unsigned long long>(p.pts) >> 1) / 45));
            EXPECT_EQ(V(f.frameEncodeType), c.codec);
            EXPECT_EQ(V(f.width), 160);
            EXPECT_EQ(V(f.height), 120);
            EXPECT_EQ(V(f.frameRate), 25);
            // Key frames are the pictures whose pack carries a stream map.
            const Bytes& pack = got[i].frame;
            const Bytes mapCode = {0, 0, 1, 0xBC};
            const bool mapped = std::search(pack.begin(), pack.end(), mapCode.begin(), mapCode.end()) != pack.end();
            EXPECT_EQ(V(f.frameSubType) == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, mapped);
            if (p.key)
                EXPECT_TRUE(mapped);
        } else {
            ASSERT_EQ(V(f.frameType), QN_FRAME_TYPE_AUDIO);
            ++audio;
            gotAudioBytes += static_cast<long long>(got[i].payload.size());
            EXPECT_EQ(audioStamps.count(V(f.timeStamp)), 1u) << V(f.timeStamp);
            EXPECT_EQ(V(f.frameEncodeType), QN_ENCODE_AUDIO_AAC);
            EXPECT_EQ(V(f.samplesPerSec), 48000);
            EXPECT_EQ(V(f.channels), 1);
        }
    }
    EXPECT_EQ(gotAudioBytes, audioBytes);
    EXPECT_EQ(videoBytes, probedVideoBytes);
    EXPECT_EQ(video, 50u);
    EXPECT_GT(audio, 0u);

    // Cut any way, the same frames; the last pack only at flush.
    const std::string whole = crfix::Summary(got);
    EXPECT_EQ(crfix::Summary(Read(kvps, testutil::PiecesFixed(kvps.size(), 1))), whole) << "byte by byte";
    for (unsigned seed : {1u, 2u})
        EXPECT_EQ(crfix::Summary(Read(kvps, testutil::PiecesRandom(kvps.size(), seed, 3000))), whole) << seed;
    EXPECT_EQ(Read(kvps, testutil::PiecesWhole(kvps.size()), false).size(), got.size() - 1);

    crfix::MutationRun(&MakeKvps, kvps, 40);
}

INSTANTIATE_TEST_SUITE_P(Codecs, KvpsReader,
                         ::testing::Values(Case{"h264", QN_ENCODE_VIDEO_KV_H264}, Case{"h265", QN_ENCODE_VIDEO_KV_H265},
                                           Case{"mpeg2", QN_ENCODE_VIDEO_MPEG2}, Case{"mpeg4", QN_ENCODE_VIDEO_MPEG4}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.video); });

// Hand-made packs: a map with a video block before a video PES gives an I frame, an
// audio PES between them cancels it, a pack without PES gives nothing.
Bytes PackHeader() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8}; }

Bytes Map(uint16_t encodeType)
{
    Bytes kves = {'K', 'V', 'E', 'S', 0, 1, static_cast<uint8_t>(encodeType >> 8), static_cast<uint8_t>(encodeType)};
    auto be16 = [&](uint16_t v) {
        kves.push_back(static_cast<uint8_t>(v >> 8));
        kves.push_back(static_cast<uint8_t>(v));
    };
    be16(static_cast<uint16_t>(320 + Kavro::kKvesBias));
    be16(static_cast<uint16_t>(240 + Kavro::kKvesBias));
    be16(30);
    be16(1);
    kves.insert(kves.end(), {0, 0, 0, 0});
    Bytes entries = {0x1B, 0xE0, 0, static_cast<uint8_t>(kves.size())};
    entries.insert(entries.end(), kves.begin(), kves.end());
    Bytes body = {0xE0, 0xFF, 0, 0, 0, static_cast<uint8_t>(entries.size())};
    body.insert(body.end(), entries.begin(), entries.end());
    body.insert(body.end(), {0, 0, 0, 0});  // CRC
    Bytes m = {0, 0, 1, 0xBC, 0, static_cast<uint8_t>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes Pes(uint8_t id, const Bytes& payload)
{
    Bytes p = {0, 0, 1, id, 0, static_cast<uint8_t>(payload.size() + 3), 0x80, 0, 0};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(KvpsReaderRules, MapsMarkKeyFramesAndGiveTheirAttributes)
{
    const Bytes pic = {0, 0, 0, 1, 0x65, 1, 2, 3};
    const Bytes input = Join({PackHeader(), Map(9), Pes(0xE0, pic),           // I frame
                              PackHeader(), Pes(0xE0, pic),                     // P frame
                              PackHeader(), Map(9), Pes(0xC0, {1, 2}), Pes(0xE0, pic),  // audio cancels the mark
                              PackHeader(), Map(8),                             // no PES: no frame,
                              PackHeader(), Pes(0xE0, pic)});                   // but a key frame next
    const auto got = Read(input, testutil::PiecesWhole(input.size()));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(V(got[0].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_I_FRAME);
    EXPECT_EQ(V(got[1].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_P_FRAME);
    EXPECT_EQ(V(got[2].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_P_FRAME);  // the last PES is video
    EXPECT_EQ(V(got[3].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_I_FRAME);
    EXPECT_EQ(V(got[3].f.frameEncodeType), QN_ENCODE_VIDEO_KV_H264);
    for (size_t i = 0; i < 3; ++i) {
        const Got& g = got[i];
        EXPECT_EQ(V(g.f.frameEncodeType), QN_ENCODE_VIDEO_MPEG2);
        EXPECT_EQ(V(g.f.width), 320);
        EXPECT_EQ(V(g.f.height), 240);
        EXPECT_EQ(V(g.f.frameRate), 30);
    }
    EXPECT_EQ(got[0].payload, pic);
    EXPECT_EQ(got[2].payload, Join({{1, 2}, pic}));
    // Before any map: codec 0, rate 25, P frames.
    const Bytes bare = Join({PackHeader(), Pes(0xE0, pic), PackHeader()});
    const auto first = Read(bare, testutil::PiecesWhole(bare.size()), false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(V(first[0].f.frameEncodeType), 0);
    EXPECT_EQ(V(first[0].f.frameRate), 25);
    EXPECT_EQ(V(first[0].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_P_FRAME);
}

}  // namespace
