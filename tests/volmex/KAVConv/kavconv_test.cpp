// The KAV converter end to end: every source kind converted to the KAV targets through
// each open call and read back by the demuxer; the output checked by an independent
// peer after a second conversion; the one output of a KAV-to-KAV conversion with its
// JSON frames; sinks without a converter wiring and write failures.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FsFixtures.h"
#include "KavConvUtil.h"

using namespace kavconv;

namespace {

// How a conversion is opened and where its output is collected.
enum Open { kProcFile, kOpenFile, kOpenStream, kProcStreamFrames, kProcStreamPositioned };

const char* OpenName(Open o)
{
    static const char* names[] = {"OpenProcFile", "OpenFileFile", "OpenStream", "OpenProcStreamFrames",
                                  "OpenProcStreamPositioned"};
    return names[o];
}

struct KavRun {
    int open = -1;
    int firstInput = 0;
    Bytes out;
    std::vector<VX_FRAME_INFO> descs;
};

KavRun Convert(Open how, const Bytes& src, const std::string& json = "")
{
    KavRun run;
    convfix::ProcOut proc;
    Bytes plain;
    VXHANDLE h = nullptr;
    const std::string path = testutil::TempPath(".kav");
    switch (how) {
    case kProcFile:
        run.open = VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_KAV_FILE, &convfix::OnPositioned, nullptr, &proc, &h);
        break;
    case kOpenFile:
        run.open = VX_OpenFile(VX_KAV_FILE, path.c_str(), static_cast<int>(path.size()), &h);
        break;
    case kOpenStream:
        run.open = VX_Open(VX_KAV_STREAM, &convfix::OnPacket, &plain, &h);
        break;
    case kProcStreamFrames:
    case kProcStreamPositioned:
        run.open = VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_KAV_STREAM, &convfix::OnPositioned,
                               how == kProcStreamFrames ? &convfix::OnFrameData : nullptr, &proc, &h);
        break;
    }
    if (run.open != 0)
        return run;
    if (!json.empty())
        VX_SetExtInfo(h, const_cast<char*>("package_kav_json_custom_data"), json.data(),
                      static_cast<int>(json.size()));
    run.firstInput = convfix::Push(h, src, 65536);
    switch (how) {
    case kProcFile:
    case kProcStreamPositioned: run.out = proc.positioned; break;
    case kOpenFile: run.out = convfix::Slurp(path); break;
    case kOpenStream: run.out = plain; break;
    case kProcStreamFrames:
        // Passed-through frames go to the positioned callback, the converter's to the
        // frame-data one.
        run.out = proc.bytes.empty() ? proc.positioned : proc.bytes;
        run.descs = proc.descs;
        break;
    }
    return run;
}

// The writer marks every picture of a JPEG codec as a JPEG frame.
int MappedSubType(int sub, int codec)
{
    if (codec == QN_ENCODE_VIDEO_JPEG)
        return QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME;
    if (sub == 0 || sub == 18 || sub == 20)
        return 0;
    if (sub == 1 || sub == 19)
        return 1;
    return sub;
}

// Every video and audio frame of the source comes back in order with its kind, subtype,
// codec, attributes, payload and time stamp; nothing carries an error flag.
void ExpectSameFrames(const std::vector<Frame>& src, const std::vector<Frame>& out)
{
    for (int type : {1, 2}) {
        const auto a = OfType(src, type), b = OfType(out, type);
        ASSERT_EQ(b.size(), a.size()) << "frames of type " << type;
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE("type " + std::to_string(type) + " frame " + std::to_string(i));
            EXPECT_EQ(b[i].subType, type == 1 ? MappedSubType(a[i].subType, a[i].codec) : 0);
            EXPECT_EQ(b[i].codec, a[i].codec);
            // A frame without a stamp gets one from the frame rate.
            const int64_t stamp = a[i].timeStamp != 0 || a[i].rate == 0 ? a[i].timeStamp
                                                                        : static_cast<int64_t>(i) * 1000 / a[i].rate;
            EXPECT_EQ(b[i].timeStamp, stamp);
            EXPECT_EQ(b[i].errors, 0);
            EXPECT_TRUE(b[i].payload == a[i].payload);
            if (type == 1) {
                EXPECT_EQ(b[i].width, a[i].width);
                EXPECT_EQ(b[i].height, a[i].height);
                EXPECT_EQ(b[i].rate, a[i].rate);
            } else {
                EXPECT_EQ(b[i].channels, a[i].channels);
                EXPECT_EQ(b[i].sampleRate, a[i].sampleRate);
                EXPECT_EQ(b[i].bits, a[i].bits);
            }
        }
    }
}

class KavTargets : public ::testing::TestWithParam<std::tuple<std::string, Open>> {};

TEST_P(KavTargets, ReadBackGivesTheSourceFrames)
{
    SKIP_WITHOUT("ffmpeg");
    const Bytes& src = Source(std::get<0>(GetParam()));
    ASSERT_FALSE(src.empty());
    const KavRun run = Convert(std::get<1>(GetParam()), src);
    ASSERT_EQ(run.open, 0);
    EXPECT_EQ(run.firstInput, 0);
    const auto in = Demux(src);
    const auto out = Demux(run.out);
    ASSERT_FALSE(OfType(in, 1).empty());
    for (const Frame& f : out)
        EXPECT_EQ(f.streamType, QN_STREAM_TYPE_KVSTD);
    ExpectSameFrames(in, out);
    if (std::get<0>(GetParam()) == "kav") {
        // Passed through: the frames as they stood.
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_TRUE(out[i].whole == in[i].whole) << "frame " << i;
    }
    if (std::get<1>(GetParam()) == kProcStreamFrames && std::get<0>(GetParam()) != "kav") {
        // One description per frame, of its kind, with the writer's zero times.
        ASSERT_EQ(run.descs.size(), OfType(out, 1).size() + OfType(out, 2).size());
        for (const VX_FRAME_INFO& d : run.descs) {
            EXPECT_TRUE(d.nFrameType == 1 || d.nFrameType == 2);
            EXPECT_EQ(static_cast<int>(d.nYear), 0);
            EXPECT_EQ(static_cast<int64_t>(d.pts), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllSources, KavTargets,
    ::testing::Combine(::testing::Values("ts", "flv", "h265", "avi", "kav"),
                       ::testing::Values(kProcFile, kOpenFile, kOpenStream, kProcStreamFrames, kProcStreamPositioned)),
    [](const ::testing::TestParamInfo<std::tuple<std::string, Open>>& info) {
        return std::get<0>(info.param) + "_" + OpenName(std::get<1>(info.param));
    });

}  // namespace

namespace {

// The hash column of ffmpeg's framemd5 lines (decoded frames) for one stream.
std::vector<std::string> FrameHashes(const std::string& path, const std::string& map)
{
    std::string out;
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' -map " + map + " -f framemd5 - 2>/dev/null", &out);
    std::vector<std::string> hashes;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

Bytes AdtsOf(const std::string& path)
{
    const std::string out = testutil::TempPath(".aac");
    if (!testutil::Ffmpeg("-i '" + path + "' -map 0:a -c copy -f adts " + out))
        return {};
    return convfix::Slurp(out);
}

}  // namespace

// Our KAV output converted on to PS and TS satisfies ffmpeg: nothing to complain about,
// the same pictures and the same AAC frames as the source.
TEST(KavPeer, TsThroughKavToPsAndTsKeepsPicturesAndAudio)
{
    SKIP_WITHOUT("ffmpeg");
    const Bytes& src = Source("ts");
    ASSERT_FALSE(src.empty());
    const std::string srcPath = convfix::Save(src, ".ts");
    const KavRun kav = Convert(kOpenFile, src);
    ASSERT_EQ(kav.open, 0);
    const auto wantVideo = FrameHashes(srcPath, "0:v");
    const Bytes wantAudio = AdtsOf(srcPath);
    ASSERT_FALSE(wantVideo.empty());
    ASSERT_FALSE(wantAudio.empty());
    for (int target : {VX_PS, VX_TS}) {
        SCOPED_TRACE("target " + std::to_string(target));
        const std::string path = convfix::Save(convfix::ConvertFile(target, kav.out), target == VX_PS ? ".ps" : ".ts");
        std::string complaints;
        testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &complaints);
        EXPECT_EQ(complaints, "");
        const auto got = FrameHashes(path, "0:v");
        if (target == VX_PS) {
            EXPECT_EQ(got, wantVideo);
        } else {
            // KAV frames carry one time each, so the TS writer derives their decode times
            // and ffmpeg may drop one reordered picture near the end; every picture it
            // decodes is the source's, in order.
            EXPECT_GE(got.size() + 1, wantVideo.size());
            size_t at = 0;
            for (const auto& h : got) {
                while (at < wantVideo.size() && wantVideo[at] != h) ++at;
                EXPECT_LT(at, wantVideo.size());
            }
        }
        EXPECT_TRUE(AdtsOf(path) == wantAudio);
    }
}

// A KAV source written to a file: the frames unchanged and, after each key frame, the
// JSON frame, one after another in one file that reads back whole.
TEST(KavPassThrough, OneFileHoldsTheFramesAndTheJsonFramesInOrder)
{
    const Bytes& src = Source("kav");
    ASSERT_FALSE(src.empty());
    const std::string json = "{\"camera\":\"gate\"}";
    const KavRun run = Convert(kOpenFile, src, json);
    ASSERT_EQ(run.open, 0);
    EXPECT_EQ(run.firstInput, 0);
    const auto in = Demux(src);
    const auto out = Demux(run.out);
    size_t at = 0, jsonFrames = 0;
    for (const Frame& f : in) {
        ASSERT_LT(at, out.size());
        EXPECT_TRUE(out[at].whole == f.whole) << "frame " << at;
        ++at;
        if (f.type == 1 && f.subType == 0) {
            ASSERT_LT(at, out.size());
            EXPECT_EQ(out[at].type, QN_FRAME_TYPE_DATA);
            EXPECT_EQ(std::string(out[at].payload.begin(), out[at].payload.end()), json);
            ++at, ++jsonFrames;
        }
    }
    EXPECT_EQ(at, out.size());
    EXPECT_EQ(jsonFrames, 2u);  // 50 pictures, a key frame every 25
    // Nothing but whole frames: the file is the frames end to end.
    size_t total = 0;
    for (const Frame& f : out)
        total += f.whole.size();
    EXPECT_EQ(total, run.out.size());
}

// Opens whose wiring gives the converter no sink of its own write through the
// conversion's sink; the packet target stays refused.
TEST(KavSinks, UnwiredOpensWriteThroughTheConversion)
{
    SKIP_WITHOUT("ffmpeg");
    const Bytes& src = Source("ts");
    ASSERT_FALSE(src.empty());
    const auto want = Demux(src);

    const Bytes plain = convfix::ConvertOpen(VX_KAV_FILE, src);
    ExpectSameFrames(want, Demux(plain));

    const std::string path = testutil::TempPath(".kav");
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenFile(VX_KAV_STREAM, path.c_str(), static_cast<int>(path.size()), &h), 0);
    convfix::Push(h, src, 65536);
    ExpectSameFrames(want, Demux(convfix::Slurp(path)));

    Bytes sink;
    h = nullptr;
    EXPECT_EQ(VX_Open(VX_KAV_PACKET, &convfix::OnPacket, &sink, &h), VXERR_NoSupport);
    EXPECT_EQ(h, nullptr);
}

// A write that runs out of room answers 7 for the frame and at the end.
TEST(KavSinks, AFullDiskIsReported)
{
    SKIP_WITHOUT("ffmpeg");
    const Bytes& src = Source("ts");
    ASSERT_FALSE(src.empty());
    fsfix::SmallTmpfs fs(16384);  // a device is no output file
    SKIP_WITHOUT_TMPFS(fs);
    const std::string full = fs.dir() + "/out.kav";
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenFile(VX_KAV_FILE, full.c_str(), static_cast<int>(full.size()), &h), 0);
    Bytes copy = src;
    EXPECT_EQ(VX_InputData(h, copy.data(), static_cast<int>(copy.size())), VXERR_FileWrite);
    // The frames still queued are lost the same way.
    EXPECT_EQ(VX_EndInput(h), VXERR_FileWrite);
    EXPECT_EQ(VX_Close(h), 0);
}
