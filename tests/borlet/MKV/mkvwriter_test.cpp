// The Matroska writer through BL_CreateHandle(13): sources made by ffmpeg, cut into frames
// by our demuxer and written through the positioned sink, then read by mkvinfo, mkvmerge,
// ffprobe and ffmpeg and compared with the source; and the layout rules on small fixtures.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "MkvTestFixtures.h"
#include "PsFixtures.h"

using namespace mkvfix;

namespace {

// ---- Sources ----------------------------------------------------------------------------

// x264 quantiser matrices that vary strongly, so that the PPS carrying them is large.
std::string CqmFile() {
    std::ostringstream s;
    int listNo = 0;
    auto list = [&](const char* name, int n) {  // lists that differ, so none is sent as a copy
        s << name << " =\n";
        // Neighbours jump by 128, and a PPS stores such lists as differences, which makes for long
        // codes. The list number shifts the values: list 0 alternates 16 and 144, list 7
        // alternates 23 and 151, all within the 8-bit range.
        for (int i = 0; i < n; ++i) s << (i % 2 ? 144 : 16) + listNo << (i + 1 < n ? "," : "\n");
        ++listNo;
    };
    for (const char* n : {"INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV", "INTER4X4_LUMA", "INTER4X4_CHROMAU",
                          "INTER4X4_CHROMAV"})
        list(n, 16);
    list("INTRA8X8_LUMA", 64);
    list("INTER8X8_LUMA", 64);
    const std::string path = testutil::TempPath(".cqm");
    const std::string text = s.str();
    testutil::WriteFile(path, text.data(), text.size());
    return path;
}

// One row of the test table. The name does triple duty: MakeSource picks the ffmpeg arguments by
// it, the test looks for "mono" and "44.1k" in it to choose expected values, and gtest derives the
// case name from it. Renaming a row therefore means changing those places too.
struct Source {
    const char* name;
    int qnType;
    bool audio;
    bool h264;
    bool bframes;
    bool largePps;
};

// Made once per process; "" when ffmpeg fails.
std::string MakeSource(const std::string& name) {
    static std::mutex mu;
    static std::map<std::string, std::string> made;
    // Held while ffmpeg runs as well, so two callers asking for the same name cannot both make the
    // file.
    std::lock_guard<std::mutex> lock(mu);
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    // 4 s at 25 fps are 100 pictures, and the test later expects packet i at i * 40 ms. Another
    // rate here would break that check.
    const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 ";
    auto tone = [](int rate) {
        return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=4 ";
    };
    std::string path, args;
    if (name == "h264 3-byte start codes") {
        path = testutil::TempPath(".h264");
        // Four slices a frame put 3-byte start codes in every frame. Without B frames: our raw
        // reader joins a skip-only B frame to the next one; B frames come through TS below.
        args = video + "-pix_fmt yuv420p -c:v libx264 -bf 0 -g 50 -x264-params slices=4 -f h264 ";
    } else if (name == "ts h264 b-frames aac 48k stereo") {
        path = testutil::TempPath(".ts");
        args = video + tone(48000) + "-pix_fmt yuv420p -c:v libx264 -g 50 -c:a aac -ac 2 -ar 48000 -f mpegts ";
    } else if (name == "ts mpeg4 aac 44.1k mono") {
        path = testutil::TempPath(".ts");
        args = video + tone(44100) + "-c:v mpeg4 -g 25 -c:a aac -ac 1 -ar 44100 -f mpegts ";
    } else if (name == "ts h264 custom matrix") {
        path = testutil::TempPath(".ts");
        args = video + "-pix_fmt yuv420p -c:v libx264 -g 50 -x264-params cqmfile=" + CqmFile() + " -f mpegts ";
    }
    // An unknown name leaves the path empty and never starts ffmpeg. The empty result is stored as
    // well, so a failed source is not tried again in this process.
    if (path.empty() || !testutil::Ffmpeg(args + path)) path.clear();
    made[name] = path;
    return path;
}

Bytes Extract(const std::string& in, const std::string& args, const std::string& suffix) {
    const std::string out = testutil::TempPath(suffix);
    if (!testutil::Ffmpeg("-i '" + in + "' " + args + " '" + out + "'")) return {};
    return testutil::ReadFile(out);
}

std::vector<Bytes> AdtsPayloads(const Bytes& adts) {
    std::vector<Bytes> out;
    for (const psfix::Unit& u : psfix::SplitAdts(adts)) {
        // Bit 0 of the second ADTS byte is set when no CRC follows, which makes the header 7 bytes
        // instead of 9. Only the raw AAC data is kept, because headers written by different muxers
        // need not agree.
        const size_t head = (u.data[1] & 0x01) ? 7 : 9;
        out.emplace_back(u.data.begin() + static_cast<long>(head), u.data.end());
    }
    return out;
}

std::vector<std::string> FrameMd5(const std::string& path) {
    std::string out;
    // With passthrough ffmpeg neither repeats nor drops pictures to fit a rate, so the list has
    // one entry per decoded picture.
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -fps_mode passthrough -f framemd5 - 2>/dev/null",
                  &out);
    std::vector<std::string> md5;
    std::istringstream ls(out);
    std::string line;
    while (std::getline(ls, line))
        if (!line.empty() && line[0] != '#') md5.push_back(line.substr(line.rfind(',') + 1));
    return md5;
}

std::vector<testutil::ProbePacket> OfType(const std::vector<testutil::ProbePacket>& all, const std::string& type) {
    std::vector<testutil::ProbePacket> v;
    for (const auto& p : all)
        if (p.codecType == type) v.push_back(p);
    return v;
}

// Accepts a file only if it has exactly two top-level elements with the Segment second. The result
// points into the caller's vector, which has to outlive it.
const Element* Segment(const std::vector<Element>& top) {
    return top.size() == 2 && top[1].id == 0x18538067 ? &top[1] : nullptr;
}

// ---- Real sources -----------------------------------------------------------------------

class RealSources : public ::testing::TestWithParam<Source> {};

TEST_P(RealSources, PeersReadTheFileAndItMatchesTheSource) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("mkvinfo");
    const Source& c = GetParam();
    const std::string src = MakeSource(c.name);
    ASSERT_FALSE(src.empty());
    // The same cut frames feed the writer that the checks below compare with the source, so an
    // error in either the demuxer or the writer fails this test.
    std::vector<SrcFrame> frames = Demux(src, c.qnType);
    ASSERT_FALSE(frames.empty());
    Sink s(kMkv);
    WriteAll(s, frames);
    ASSERT_TRUE(s.originOk);
    const std::string out = SaveMkv(s.Image());

    // Peers.
    const std::string info = Mkvinfo(out, "-a -P");
    EXPECT_TRUE(MkvinfoClean(info)) << info.substr(0, 2000);
    EXPECT_EQ(FfmpegCopyWarnings(out), "");
    // Blocks carry nominal times in decode order, so with B frames the decoder hands out
    // pictures whose times go back; the strict run then takes a constant output rate.
    EXPECT_EQ(FfmpegStrict(out, c.bframes ? "-fps_mode cfr" : ""), "");

    bool ok = false;
    const std::vector<Element> top = WalkFile(ImageReader(s.Image()), s.Image().size(), &ok);
    ASSERT_TRUE(ok);
    const Element* seg = Segment(top);
    ASSERT_NE(seg, nullptr);
    const Element* tracks = seg->Find(0x1654AE6B);
    ASSERT_NE(tracks, nullptr);
    const auto entries = tracks->All(0xAE);
    ASSERT_EQ(entries.size(), c.audio ? 2u : 1u);
    const Element* priv = entries[0]->Find(0x63A2);
    ASSERT_NE(priv, nullptr);
    // Track entries larger than their area go behind the Cues; the area is one Void.
    const Element* cues = seg->Find(0x1C53BB6B);
    ASSERT_NE(cues, nullptr);
    EXPECT_EQ(tracks->pos > cues->pos, c.largePps);
    if (c.largePps) {
        // The decoder configuration has 11 bytes besides the parameter sets: 6 fixed ones, two
        // 2-byte lengths and the PPS count. More than 255 bytes must remain for the SPS and PPS,
        // which proves that the custom matrices made it into the source.
        EXPECT_GT(priv->size, 11u + 255u);
        ASSERT_GE(seg->children.size(), 4u);
        EXPECT_EQ(seg->children[3].id, 0xECu);
        EXPECT_EQ(seg->children[3].pos, 621u);
        // The Void fills the whole 438 bytes from 621 to the first cluster at 1059, so moving the
        // tracks does not shift anything behind them.
        EXPECT_EQ(seg->children[3].head + seg->children[3].size, 1059u - 621u);
    }
    const std::string json = MkvmergeJ(out);
    EXPECT_NE(json.find("\"codec_private_length\": " + std::to_string(priv->size)), std::string::npos) << json;
    EXPECT_NE(json.find("\"pixel_dimensions\": \"160x120\""), std::string::npos) << json;
    EXPECT_NE(json.find(c.h264 ? "\"codec_id\": \"V_MPEG4/ISO/AVC\"" : "\"codec_id\": \"V_MPEG4/ISO/ASP\""),
              std::string::npos) << json;
    if (c.audio) {
        const bool mono = std::string(c.name).find("mono") != std::string::npos;
        EXPECT_NE(json.find("\"codec_id\": \"A_AAC\""), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"audio_sampling_frequency\": ") + (mono ? "44100" : "48000")),
                  std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"audio_channels\": ") + (mono ? "1" : "2")), std::string::npos) << json;
    }

    // Against the source: packets, key flags and times.
    const auto srcPk = testutil::ProbePackets(src), outPk = testutil::ProbePackets(out);
    const auto sv = OfType(srcPk, "video"), ov = OfType(outPk, "video");
    ASSERT_EQ(ov.size(), sv.size());
    for (size_t i = 0; i < ov.size(); ++i) {
        EXPECT_EQ(ov[i].key, sv[i].key) << "video " << i;
        // Packet i is expected at i * 40 ms in file order, whatever time the source gave it. With
        // B frames the source's own times differ, so they are not compared.
        EXPECT_EQ(ov[i].pts, static_cast<long long>(i * 1000 / 25)) << "video " << i;
    }
    const auto sa = OfType(srcPk, "audio"), oa = OfType(outPk, "audio");
    ASSERT_EQ(oa.size(), sa.size());
    const long long rate = std::string(c.name).find("44.1k") != std::string::npos ? 44100 : 48000;
    for (size_t k = 0; k < oa.size(); ++k)
        EXPECT_LE(std::llabs(oa[k].pts - (oa[0].pts + static_cast<long long>(k) * 1024000 / rate)), 1) << "audio " << k;

    // Payloads.
    if (c.h264) {
        // A raw source is already an elementary stream and is read as it is; from TS the video has
        // to be copied out first.
        const Bytes srcEs = c.qnType == QN_STREAM_TYPE_TS ? Extract(src, "-map 0:v -c copy -f h264", ".h264")
                                                          : testutil::ReadFile(src);
        // The filter turns the length prefixes in the file back into start codes. Comparing whole
        // NAL units then makes it irrelevant whether a start code had 3 or 4 bytes.
        const Bytes outEs = Extract(out, "-map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264", ".h264");
        const auto a = blfix::NalUnits(srcEs), b = blfix::NalUnits(outEs);
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i]) << "NAL " << i;
        // The decoder configuration holds the source's first SPS and PPS whole.
        const auto sps = std::find_if(a.begin(), a.end(), [](const Bytes& n) { return (n[0] & 0x1F) == 7; });
        const auto pps = std::find_if(a.begin(), a.end(), [](const Bytes& n) { return (n[0] & 0x1F) == 8; });
        ASSERT_TRUE(sps != a.end() && pps != a.end());
        // Built by hand from the source instead of by the writer's code: version, three bytes from
        // the SPS, 4-byte lengths, one SPS. The 16-bit sizes are stored high byte first.
        Bytes avcc = {1, (*sps)[1], (*sps)[2], (*sps)[3], 0xFF, 0xE1, uint8_t(sps->size() >> 8), uint8_t(sps->size())};
        avcc.insert(avcc.end(), sps->begin(), sps->end());
        avcc.insert(avcc.end(), {1, uint8_t(pps->size() >> 8), uint8_t(pps->size())});
        avcc.insert(avcc.end(), pps->begin(), pps->end());
        EXPECT_EQ(priv->data, avcc);
    }
    if (c.audio) {
        const auto a = AdtsPayloads(Extract(src, "-map 0:a -c copy -f adts", ".aac"));
        const auto b = AdtsPayloads(Extract(out, "-map 0:a -c copy -f adts", ".aac"));
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i]) << "AAC frame " << i;
    }
    const auto md5Src = FrameMd5(src), md5Out = FrameMd5(out);
    EXPECT_FALSE(md5Src.empty());
    // Equal hashes in equal order show that the decoder produces the same pictures from both
    // files, which covers the decoder configuration as well as the frame data.
    EXPECT_EQ(md5Out, md5Src);
}

INSTANTIATE_TEST_SUITE_P(
    Mkv, RealSources,
    ::testing::Values(Source{"h264 3-byte start codes", QN_STREAM_TYPE_RAW_H264, false, true, false, false},
                      Source{"ts h264 b-frames aac 48k stereo", QN_STREAM_TYPE_TS, true, true, true, false},
                      Source{"ts mpeg4 aac 44.1k mono", QN_STREAM_TYPE_TS, true, false, false, false},
                      Source{"ts h264 custom matrix", QN_STREAM_TYPE_TS, false, true, true, true}),
    [](const ::testing::TestParamInfo<Source>& i) {
        // gtest allows only letters, digits and underscores in case names, so "h264 3-byte start
        // codes" becomes h264_3_byte_start_codes. Names must still differ after this replacement.
        std::string n = i.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
