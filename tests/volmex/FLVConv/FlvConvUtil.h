// Helpers of the FLV converter tests: sources made once per process with ffmpeg, the
// plain-callback conversion, and what ffprobe and ffmpeg read back from the output.
#ifndef KAVRO_TESTS_FLVCONVUTIL_H
#define KAVRO_TESTS_FLVCONVUTIL_H

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../MP4Conv/Mp4ConvUtil.h"
#include "FlvFixtures.h"
#include "PsFixtures.h"
#include "TestUtil.h"

namespace flvt {

using Bytes = std::vector<uint8_t>;
using mp4t::Result;
using mp4t::Setting;

// A source file made by ffmpeg from the given arguments (inputs, codecs, format), once
// per process; "" when ffmpeg fails.
inline std::string Make(const std::string& args, const std::string& ext)
{
    static std::map<std::string, std::string> made;
    auto it = made.find(args);
    if (it != made.end()) {
        return it->second;
    }
    const std::string path = testutil::TempPath(ext);
    made[args] = testutil::Ffmpeg(args + " " + path) ? path : "";
    return made[args];
}

inline std::string Video(int seconds, const std::string& rate = "25", const std::string& size = "160x120")
{
    return "-f lavfi -i testsrc=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds) + " ";
}
inline std::string Tone(int seconds, int rate, int channels = 1)
{
    return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" +
           std::to_string(seconds) + " -ac " + std::to_string(channels) + " ";
}

// Plain packets appended in the order they come.
struct PlainSink {
    Bytes data;
    static void Cb(unsigned char* p, int n, void* user)
    {
        PlainSink& s = *static_cast<PlainSink*>(user);
        s.data.insert(s.data.end(), p, p + n);
    }
};

inline Result ConvertOpen(VX_TYPE target, const Bytes& input, const std::vector<Setting>& settings = {})
{
    Result r;
    PlainSink sink;
    VXHANDLE h = nullptr;
    r.open = VX_Open(target, &PlainSink::Cb, &sink, &h);
    if (r.open != VXERR_NoError) {
        return r;
    }
    mp4t::FeedAndClose(h, input, settings, {}, r);
    r.out = sink.data;
    return r;
}

inline std::string Save(const Bytes& b, const std::string& ext = ".flv")
{
    const std::string path = testutil::TempPath(ext);
    testutil::WriteFile(path, b.data(), b.size());
    return path;
}

inline std::vector<testutil::ProbePacket> Packets(const std::string& path, const std::string& kind)
{
    std::vector<testutil::ProbePacket> out;
    for (const auto& p : testutil::ProbePackets(path)) {
        if (p.codecType == kind) {
            out.push_back(p);
        }
    }
    return out;
}

// The MD5 column of ffmpeg's framemd5 of the first video stream.
inline std::vector<std::string> FrameMd5(const std::string& path, const std::string& in = "")
{
    std::string text;
    testutil::Run("ffmpeg -nostdin -v error " + in + " -i '" + path + "' -map 0:v:0 -f framemd5 - 2>/dev/null", &text);
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        out.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return out;
}

// The video of a file as Annex B (stream copy through h264_mp4toannexb for FLV).
inline Bytes AnnexBOf(const std::string& path, bool flv)
{
    const std::string out = testutil::TempPath(".h264");
    testutil::Ffmpeg("-i " + path + " -map 0:v:0 -c:v copy" + std::string(flv ? " -bsf:v h264_mp4toannexb" : "") +
                     " -f h264 " + out);
    return testutil::ReadFile(out);
}

// The audio of a file as it is copied out in the given raw format ("adts", "alaw", ...).
inline Bytes AudioOf(const std::string& path, const std::string& format)
{
    const std::string out = testutil::TempPath("." + format);
    testutil::Ffmpeg("-i " + path + " -map 0:a:0 -c:a copy -f " + format + " " + out);
    return testutil::ReadFile(out);
}

inline long long Ms(double seconds)
{
    return std::llround(seconds * 1000.0);
}

}  // namespace flvt

#endif
