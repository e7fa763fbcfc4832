// The MP4/MOV writer through the muxer interface: streams made by ffmpeg written in all
// five packagings and read back by ffprobe/ffmpeg and an independent box walker; the index
// placement, the no-seek layout, the header backup and the 32/64-bit offset limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Mp4TestFixtures.h"

using namespace mp4fix;

namespace {

enum : uint32_t { kMp4 = 0, kMov = 6, kNoSeek = 12, kMp4_64 = 14, kMov_64 = 15 };

struct Media {
    std::vector<Unit> units;
    std::vector<uint32_t> times;  // ms
    uint32_t encode = 0;
    uint32_t rate = 0;
};

Media LoadVideo(const std::string& kind) {
    Media m;
    const std::string path = psfix::MakeEs(kind);
    if (path.empty()) return m;
    m.units = psfix::SplitAnnexB(testutil::ReadFile(path), kind == "h265");
    m.encode = kind == "h265" ? BL_ENCODE_VIDEO_KV_H265 : BL_ENCODE_VIDEO_KV_H264;
    for (size_t i = 0; i < m.units.size(); ++i) m.times.push_back(1000 + 40 * static_cast<uint32_t>(i));
    return m;
}

Media LoadAudio(const std::string& kind) {
    Media m;
    const std::string path = psfix::MakeEs(kind);
    if (path.empty()) return m;
    const Bytes es = testutil::ReadFile(path);
    uint32_t samples = 0;
    if (kind == "aac") {
        m.units = psfix::SplitAdts(es);
        m.encode = BL_ENCODE_AUDIO_AAC;
        m.rate = 48000;
        samples = 1024;
    } else if (kind == "mp2") {
        m.units = psfix::SplitMpegAudio(es);
        m.encode = BL_ENCODE_AUDIO_MP2;
        m.rate = 48000;
        samples = 1152;
    } else {
        m.units = psfix::SplitFixed(es, 320);
        m.encode = BL_ENCODE_AUDIO_G711A;
        m.rate = 8000;
        samples = 320;
    }
    for (size_t i = 0; i < m.units.size(); ++i)
        m.times.push_back(1000 + static_cast<uint32_t>(uint64_t(i) * samples * 1000 / m.rate));
    return m;
}

// Feeds video and audio in time order (video first on equal times) and calls `after`
// after each frame with the number of frames given so far.
template <typename After>
void Feed(Sink& s, Media& v, Media& a, After after) {
    size_t vi = 0, ai = 0, n = 0;
    while (vi < v.units.size() || ai < a.units.size()) {
        const bool takeVideo = ai >= a.units.size() || (vi < v.units.size() && v.times[vi] <= a.times[ai]);
        if (takeVideo) {
            BLFrameInfo f = Video(v.units[vi].data, v.units[vi].key ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, v.encode,
                                  v.times[vi]);
            ASSERT_EQ(0, s.Input(f)) << "video " << vi;
            ++vi;
        } else {
            BLFrameInfo f = Audio(a.units[ai].data, a.encode, a.times[ai], a.rate);
            ASSERT_EQ(0, s.Input(f)) << "audio " << ai;
            ++ai;
        }
        after(++n);
    }
}

std::string Save(const Bytes& b, uint32_t type) {
    const std::string path = testutil::TempPath(type == kMov || type == kMov_64 ? ".mov" : ".mp4");
    testutil::WriteFile(path, b.data(), b.size());
    return path;
}

std::string FfmpegErrors(const std::string& path) {
    std::string out;
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &out);
    return out;
}

Node Moov(const Bytes& image, bool* ok) {
    bool top = false;
    for (const Box& b : Boxes(image.data(), image.size(), 0, &top)) {
        if (b.type == "moov") return ParseBox(Bytes(image.begin() + b.pos, image.begin() + b.pos + b.size), ok);
    }
    *ok = false;
    return {};
}

std::string TopLevel(const Bytes& image) {
    std::string s;
    bool ok = false;
    for (const Box& b : Boxes(image.data(), image.size(), 0, &ok)) s += b.type + " ";
    return s + (ok ? "" : "<cut>");
}

// ---------------------------------------------------------------------------------------
// Real streams in all five packagings.

struct Case {
    uint32_t type;
    const char* video;
    const char* audio;
    uint32_t reserve;  // pre_header_len
};

class WriterStreams : public ::testing::TestWithParam<Case> {};

TEST_P(WriterStreams, ReadBackByFfmpegAsWritten) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const Case c = GetParam();
    Media v = LoadVideo(c.video), a = LoadAudio(c.audio);
    ASSERT_FALSE(v.units.empty());
    ASSERT_FALSE(a.units.empty());

    Sink s(c.type);
    ASSERT_NE(nullptr, s.handle);
    ASSERT_EQ(0, s.Header(c.reserve));
    Feed(s, v, a, [](size_t) {});
    ASSERT_EQ(0, s.Tail());
    EXPECT_TRUE(s.originOk);
    const std::string path = Save(s.Image(), c.type);

    EXPECT_EQ("", FfmpegErrors(path));

    // Layout: the index at the head when the reserved area holds it, else at the end; the
    // no-seek form has one mdat per sample.
    const std::string top = TopLevel(s.Image());
    const size_t moovAt = top.find("moov"), mdatAt = top.find("mdat");
    ASSERT_NE(std::string::npos, moovAt) << top;
    ASSERT_NE(std::string::npos, mdatAt) << top;
    EXPECT_EQ(c.reserve >= 4096, moovAt < mdatAt) << top;
    EXPECT_EQ(0u, top.find("ftyp free ")) << top;
    if (c.type == kNoSeek) {
        size_t mdats = 0;
        for (size_t p = top.find("mdat"); p != std::string::npos; p = top.find("mdat", p + 1)) ++mdats;
        EXPECT_EQ(v.units.size() + a.units.size(), mdats);
    }

    // Packets: counts, key flags, video times, audio sizes and times.
    const std::vector<testutil::ProbePacket> pk = testutil::ProbePackets(path);
    std::vector<testutil::ProbePacket> vp, ap;
    for (const auto& p : pk) (p.codecType == "video" ? vp : ap).push_back(p);
    ASSERT_EQ(v.units.size(), vp.size());
    ASSERT_EQ(a.units.size(), ap.size());
    std::vector<testutil::ProbePacket> vByPts = vp;
    std::sort(vByPts.begin(), vByPts.end(), [](const auto& x, const auto& y) { return x.pts < y.pts; });
    for (size_t i = 0; i < vp.size(); ++i) {
        EXPECT_EQ(v.units[i].key, vp[i].key) << "video " << i;
        EXPECT_NEAR(0.040 * i, vByPts[i].ptsTime - vByPts[0].ptsTime, 1e-6) << "video " << i;
    }
    const size_t adts = a.encode == BL_ENCODE_AUDIO_AAC ? 7 : 0;
    for (size_t i = 0; i < ap.size(); ++i) {
        EXPECT_EQ(static_cast<long long>(a.units[i].data.size() - adts), ap[i].size) << "audio " << i;
        EXPECT_NEAR((a.times[i] - a.times[0]) / 1000.0, ap[i].ptsTime - ap[0].ptsTime, 0.0015) << "audio " << i;
    }

    // Stream parameters as ffprobe sees them.
    const std::string streams = testutil::ProbeEntries(path, "stream=codec_name,width,height,sample_rate,channels");
    EXPECT_NE(std::string::npos, streams.find(std::string("codec_name=") + (v.encode == BL_ENCODE_VIDEO_KV_H265 ? "hevc" : "h264")));
    EXPECT_NE(std::string::npos, streams.find("width=160\nheight=120")) << streams;
    EXPECT_NE(std::string::npos, streams.find("sample_rate=" + std::to_string(a.rate))) << streams;
    EXPECT_NE(std::string::npos, streams.find("channels=1")) << streams;
    // MPEG audio in MP4 is one object type for all layers; ffprobe names it mp3.
    const char* acodec = a.encode == BL_ENCODE_AUDIO_AAC ? "aac" : a.encode == BL_ENCODE_AUDIO_MP2 ? "mp3" : "pcm_alaw";
    EXPECT_NE(std::string::npos, streams.find(std::string("codec_name=") + acodec)) << streams;

    // Codec configuration against the input's own parameter sets and ADTS header.
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    const Node* vt = Track(moov, "vide");
    const Node* at = Track(moov, "soun");
    ASSERT_NE(nullptr, vt);
    ASSERT_NE(nullptr, at);
    const std::vector<Bytes> inNals = NalUnits(v.units[0].data);
    auto firstOfType = [&](int type) {
        for (const Bytes& n : inNals)
            if ((v.encode == BL_ENCODE_VIDEO_KV_H265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F) == type) return n;
        return Bytes();
    };
    if (v.encode == BL_ENCODE_VIDEO_KV_H264) {
        const Node* avcC = vt->Find("mdia/minf/stbl/stsd/avc1/avcC");
        ASSERT_NE(nullptr, avcC);
        const Bytes& p = avcC->payload;
        const Bytes sps = firstOfType(7), pps = firstOfType(8);
        ASSERT_GE(p.size(), 11 + sps.size() + pps.size());
        EXPECT_EQ(Bytes(sps.begin() + 1, sps.begin() + 4), Bytes(p.begin() + 1, p.begin() + 4));
        EXPECT_EQ(0xE1, p[5]);
        EXPECT_EQ(sps, Bytes(p.begin() + 8, p.begin() + 8 + Be16(&p[6])));
        const size_t pp = 8 + sps.size();
        EXPECT_EQ(1, p[pp]);
        EXPECT_EQ(pps, Bytes(p.begin() + pp + 3, p.begin() + pp + 3 + Be16(&p[pp + 1])));
    } else {
        const Node* hvcC = vt->Find("mdia/minf/stbl/stsd/hvc1/hvcC");
        ASSERT_NE(nullptr, hvcC);
        const Bytes& p = hvcC->payload;
        ASSERT_GT(p.size(), 23u);
        EXPECT_EQ(3, p[22]);
        size_t k = 23;
        for (int type : {32, 33, 34}) {
            ASSERT_LE(k + 5, p.size());
            EXPECT_EQ(type, p[k]);
            EXPECT_EQ(1, Be16(&p[k + 1]));
            const size_t len = Be16(&p[k + 3]);
            EXPECT_EQ(firstOfType(type), Bytes(p.begin() + k + 5, p.begin() + k + 5 + len)) << type;
            k += 5 + len;
        }
        const Bytes sps = firstOfType(33);
        EXPECT_EQ(sps[3], p[1]);  // profile space, tier and profile after the 2-byte header and the VPS id byte
    }
    if (a.encode == BL_ENCODE_AUDIO_AAC) {
        const bool mov = c.type == kMov || c.type == kMov_64;
        const Node* esds = at->Find(mov ? "mdia/minf/stbl/stsd/mp4a/wave/esds" : "mdia/minf/stbl/stsd/mp4a/esds");
        ASSERT_NE(nullptr, esds);
        const Bytes& h = a.units[0].data;  // the ADTS header the AudioSpecificConfig comes from
        const int object = (h[2] >> 6) + 1, index = (h[2] >> 2) & 15, channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        const Bytes asc = {static_cast<uint8_t>((object << 3) | (index >> 1)),
                           static_cast<uint8_t>(((index & 1) << 7) | (channels << 3))};
        const Bytes& e = esds->payload;
        ASSERT_EQ(43u, e.size());
        EXPECT_EQ(asc, Bytes(e.end() - 8, e.end() - 6));
    }

    // The video bytes come back as the input stream.
    if (c.type == kMp4 || c.type == kMov || c.type == kNoSeek) {
        const std::string es = testutil::TempPath(".es");
        const char* bsf = v.encode == BL_ENCODE_VIDEO_KV_H265 ? "hevc_mp4toannexb -f hevc" : "h264_mp4toannexb -f h264";
        ASSERT_TRUE(testutil::Ffmpeg("-i '" + path + "' -map 0:v -c:v copy -bsf:v " + std::string(bsf) + " '" + es + "'"));
        // The HEVC filter repeats the parameter sets of the sample entry before key frames.
        auto content = [&](const Bytes& b) {
            std::vector<Bytes> out;
            for (Bytes& n : NalUnits(b)) {
                const int t = (n[0] >> 1) & 0x3F;
                if (v.encode != BL_ENCODE_VIDEO_KV_H265 || t < 32 || t > 34) out.push_back(std::move(n));
            }
            return out;
        };
        const std::vector<Bytes> in = content(psfix::Concat(v.units)), back = content(testutil::ReadFile(es));
        ASSERT_EQ(in.size(), back.size());
        for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(in[i] == back[i]) << "NAL unit " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packagings, WriterStreams,
    ::testing::Values(Case{kMp4, "h264", "aac", 65536}, Case{kMov, "h264", "aac", 65536}, Case{kNoSeek, "h264", "aac", 65536},
                      Case{kMp4_64, "h264", "aac", 65536}, Case{kMov_64, "h264", "aac", 0}, Case{kMp4, "h265", "mp2", 0},
                      Case{kMov, "h265", "alaw", 65536}, Case{kNoSeek, "h265", "aac", 0}, Case{kMp4_64, "h264", "alaw", 0},
                      Case{kMov_64, "h265", "mp2", 65536}),
    [](const ::testing::TestParamInfo<Case>& i) {
        return "type" + std::to_string(i.param.type) + "_" + i.param.video + "_" + i.param.audio +
               (i.param.reserve != 0 ? "_head" : "_tail");
    });

}  // namespace
