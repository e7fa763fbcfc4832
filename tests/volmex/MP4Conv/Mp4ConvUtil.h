// Helpers of the MP4/MOV converter tests: sources made with ffmpeg (TS) or built frame by
// frame (KAV), conversions through VX_OpenFile and VX_OpenProc, and what ffprobe and
// ffmpeg read back from the output.
#ifndef KAVRO_TESTS_MP4CONVUTIL_H
#define KAVRO_TESTS_MP4CONVUTIL_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KavFixtures.h"
#include "TestUtil.h"
#include "Volmex/Volmex.h"

namespace mp4t {

using Bytes = std::vector<uint8_t>;

struct Target {
    VX_TYPE type;
    const char* ext;
};
inline const std::vector<Target>& Targets()
{
    static const std::vector<Target> t = {
        {VX_MP4, ".mp4"}, {VX_MP4_NOSEEK, ".mp4"}, {VX_MOV, ".mov"}, {VX_MP464, ".mp4"}, {VX_MOV64, ".mov"}};
    return t;
}

// ---- sources ------------------------------------------------------------------------

// A TS of 2 s, 160x120 at 25 fps, key frame every 10 pictures, no B pictures, one audio
// stream; made once per process.
inline std::string MakeTs(const std::string& video, const std::string& audio)
{
    static std::map<std::string, std::string> made;
    const std::string key = video + "/" + audio;
    auto it = made.find(key);
    if (it != made.end()) {
        return it->second;
    }
    const std::string path = testutil::TempPath(".ts");
    std::string v = video == "h264" ? "-c:v libx264 -preset ultrafast -bf 0 -g 10"
                                    : "-c:v libx265 -preset ultrafast -x265-params bframes=0:keyint=10:log-level=error";
    std::string a = audio == "aac" ? "-c:a aac -b:a 64k" : "-c:a mp2 -b:a 64k";
    const bool ok = testutil::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                                     "-t 2 -pix_fmt yuv420p " + v + " " + a + " -f mpegts " + path);
    made[key] = ok ? path : "";
    return made[key];
}

// Splits Annex B bytes into NAL units without their start codes.
inline std::vector<Bytes> Nals(const Bytes& s)
{
    std::vector<Bytes> out;
    size_t i = 0;
    size_t begin = std::string::npos;
    while (i + 2 < s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (begin != std::string::npos) {
                size_t end = i;
                while (end > begin && s[end - 1] == 0) {
                    --end;
                }
                out.emplace_back(s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
            }
            i += 3;
            begin = i;
            continue;
        }
        ++i;
    }
    if (begin != std::string::npos && begin < s.size()) {
        out.emplace_back(s.begin() + static_cast<long>(begin), s.end());
    }
    return out;
}

// ADTS frames of an AAC stream made by ffmpeg (mono, the given rate, 1 s).
inline std::vector<Bytes> AdtsFrames(int rate, double seconds)
{
    std::vector<Bytes> out;
    const std::string path = testutil::TempPath(".aac");
    if (!testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + " -t " +
                          std::to_string(seconds) + " -ac 1 -c:a aac -b:a 32k -f adts " + path)) {
        return out;
    }
    const Bytes s = testutil::ReadFile(path);
    size_t at = 0;
    while (at + 7 <= s.size() && s[at] == 0xFF && (s[at + 1] & 0xF0) == 0xF0) {
        const size_t len = ((s[at + 3] & 3u) << 11) | (size_t(s[at + 4]) << 3) | (s[at + 5] >> 5);
        if (len < 7 || at + len > s.size()) {
            break;
        }
        out.emplace_back(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + len));
        at += len;
    }
    return out;
}

// Raw audio of one ffmpeg PCM-family encoder ("pcm_alaw", "pcm_mulaw") cut into frames.
inline std::vector<Bytes> PcmFamilyFrames(const std::string& codec, int rate, double seconds, size_t frameBytes)
{
    std::vector<Bytes> out;
    const std::string path = testutil::TempPath(".raw");
    const std::string fmt = codec == "pcm_alaw" ? "alaw" : codec == "pcm_mulaw" ? "mulaw" : "s16le";
    if (!testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + " -t " +
                          std::to_string(seconds) + " -ac 1 -c:a " + codec + " -f " + fmt + " " + path)) {
        return out;
    }
    const Bytes s = testutil::ReadFile(path);
    for (size_t i = 0; i + frameBytes <= s.size(); i += frameBytes) {
        out.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + frameBytes));
    }
    return out;
}

// A KAV stream: H.264 pictures (KAV codec 8) at 25 fps and audio frames interleaved by
// time. audioCodec and rateIndex are the KAV audio head values; audioMs the length of one
// audio frame.
struct KavSource {
    Bytes bytes;
    std::vector<kavfix::AccessUnit> video;
    std::vector<Bytes> audio;
};

struct KavPart {
    int width = 160, height = 120, rate = 25, frames = 25;
    uint8_t kavVideoCodec = 8;
    int stampStep = 0;  // milliseconds between pictures; 0 follows the rate
};

// With audio2 given, each audio frame of channel 0 is followed by the same-numbered frame
// of channel 1 (codec audioCodec2), both marked as two of two channels.
inline KavSource MakeKav(const std::vector<KavPart>& parts, const std::vector<Bytes>& audio, uint8_t audioCodec,
                         uint8_t rateIndex, int audioMs, const std::vector<Bytes>& audio2 = {},
                         uint8_t audioCodec2 = 0)
{
    using namespace kavfix;
    KavSource src;
    src.audio = audio;
    std::vector<Bytes> frames;
    uint32_t vseq = 0, aseq = 0;
    size_t ai = 0;
    int vtime = 0;
    for (const KavPart& p : parts) {
        std::vector<AccessUnit> aus = H264AccessUnits(p.width, p.height, p.frames, 10);
        for (const AccessUnit& au : aus) {
            while (ai < audio.size() && static_cast<int>(ai) * audioMs < vtime) {
                Frame f;
                f.type = kAudio;
                f.seq = ++aseq;
                f.timeStamp = static_cast<uint16_t>(ai * audioMs);
                f.date = PackDate(2024, 5, 17, 10, 20, 30);
                f.ext = E83(1, audioCodec, rateIndex);
                f.payload = audio[ai];
                if (!audio2.empty()) {
                    f.ext = Concat({f.ext, E96(2, 0)});
                }
                frames.push_back(Build(f));
                if (ai < audio2.size()) {
                    f.seq = ++aseq;
                    f.ext = Concat({E83(1, audioCodec2, rateIndex), E96(2, 1)});
                    f.payload = audio2[ai];
                    frames.push_back(Build(f));
                }
                ++ai;
            }
            Frame f;
            f.type = au.key ? kVideoI : kVideoP;
            f.seq = ++vseq;
            f.timeStamp = static_cast<uint16_t>(vtime);
            f.date = PackDate(2024, 5, 17, 10, 20, 30);
            if (au.key) {
                f.ext = Concat({E81(10, p.kavVideoCodec, static_cast<uint8_t>(p.rate)),
                                E82(2, static_cast<uint16_t>(p.width), static_cast<uint16_t>(p.height))});
            }
            f.payload = au.data;
            frames.push_back(Build(f));
            src.video.push_back(au);
            vtime += p.stampStep != 0 ? p.stampStep : 1000 / p.rate;
        }
    }
    src.audio.resize(ai);
    src.bytes = Concat(frames);
    return src;
}

// ---- conversions --------------------------------------------------------------------

struct Setting {
    std::string key;
    int value;
};

struct Result {
    int open = -1;
    std::vector<int> inputs;  // answers of VX_InputData
    int end = -1;
    Bytes out;        // the callback output (VX_OpenProc)
    Bytes frameData;  // what came through the frame-data callback, in order
};

// copy is the caller's buffer: the library may rewrite it, and it stays alive until the
// conversion has ended.
inline void Feed(VXHANDLE h, Bytes& copy, const std::vector<size_t>& pieces, Result& r)
{
    size_t at = 0;
    for (size_t n : pieces) {
        r.inputs.push_back(VX_InputData(h, copy.data() + at, static_cast<int>(n)));
        at += n;
    }
}

inline void SetAll(VXHANDLE h, const std::vector<Setting>& settings)
{
    for (const Setting& s : settings) {
        std::vector<char> key(s.key.begin(), s.key.end());
        key.push_back('\0');
        VX_SetParam(h, key.data(), s.value);
    }
}

// Applies the settings to an open handle, feeds the input (whole, or in the given pieces),
// ends the input and closes the handle.
inline void FeedAndClose(VXHANDLE h, const Bytes& input, const std::vector<Setting>& settings,
                           const std::vector<size_t>& pieces, Result& r)
{
    SetAll(h, settings);
    Bytes copy = input;
    Feed(h, copy, pieces.empty() ? testutil::PiecesWhole(input.size()) : pieces, r);
    r.end = VX_EndInput(h);
    VX_Close(h);
}

inline Result ConvertFile(VX_TYPE target, const Bytes& input, const std::string& path,
                          const std::vector<Setting>& settings = {}, const std::vector<size_t>& pieces = {})
{
    Result r;
    VXHANDLE h = nullptr;
    r.open = VX_OpenFile(target, path.c_str(), static_cast<int>(path.size()), &h);
    if (r.open != VXERR_NoError) {
        return r;
    }
    FeedAndClose(h, input, settings, pieces, r);
    return r;
}

// Writes positioned pieces into a growing buffer, as a file would take them.
struct PositionedSink {
    Bytes data;
    int64_t pos = 0;
    int headerWrites = 0;  // pieces written at offset 0 of the output
    static void Cb(unsigned char* p, int n, int64_t offset, int64_t origin, void* user)
    {
        PositionedSink& s = *static_cast<PositionedSink*>(user);
        int64_t at = origin == 0 ? offset : origin == 1 ? s.pos + offset : static_cast<int64_t>(s.data.size()) + offset;
        if (at == 0) {
            ++s.headerWrites;
        }
        if (at < 0 || n < 0) {
            return;
        }
        if (s.data.size() < static_cast<size_t>(at + n)) {
            s.data.resize(static_cast<size_t>(at + n));
        }
        if (n > 0) {
            std::memcpy(s.data.data() + at, p, static_cast<size_t>(n));
        }
        s.pos = at + n;
    }
    static void Frames(VX_FRAME_INFO*, unsigned char* p, int n, void* user)
    {
        PositionedSink& s = *static_cast<PositionedSink*>(user);
        if (p != nullptr && n > 0) s.frameData.insert(s.frameData.end(), p, p + n);
    }
    Bytes frameData;
};

// source names the input's format (0 detects it from the data).
inline Result ConvertProc(VX_TYPE target, const Bytes& input, const std::vector<Setting>& settings = {},
                          const std::vector<size_t>& pieces = {}, int* headerWrites = nullptr,
                          int source = VX_SRC_STREAM_TYPE_UNKNOWN)
{
    Result r;
    PositionedSink sink;
    VXHANDLE h = nullptr;
    r.open = VX_OpenProc(static_cast<VX_SRC_STREAM_TYPE>(source), target, &PositionedSink::Cb, &PositionedSink::Frames,
                         &sink, &h);
    if (r.open != VXERR_NoError) {
        return r;
    }
    FeedAndClose(h, input, settings, pieces, r);
    r.out = sink.data;
    r.frameData = sink.frameData;
    if (headerWrites != nullptr) {
        *headerWrites = sink.headerWrites;
    }
    return r;
}

// ---- reading the output back --------------------------------------------------------

// Everything `ffmpeg -v error` says while decoding the whole file.
inline std::string DecodeErrors(const std::string& path)
{
    std::string out;
    const int rc = testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &out);
    if (rc != 0 && out.empty()) {
        out = "exit status " + std::to_string(rc);
    }
    return out;
}

// The value of key in ffprobe "key=value" lines of one stream kind.
inline std::string StreamField(const std::string& path, const std::string& sel, const std::string& field)
{
    std::string v = testutil::ProbeEntries(path, "stream=" + field, "-select_streams " + sel);
    const std::string prefix = field + "=";
    const size_t at = v.find(prefix);
    if (at == std::string::npos) {
        return "";
    }
    v = v.substr(at + prefix.size());
    const size_t nl = v.find('\n');
    return nl == std::string::npos ? v : v.substr(0, nl);
}

// The extradata of the first stream of one kind, from ffprobe's hex dump.
inline Bytes Extradata(const std::string& path, const std::string& sel)
{
    std::string text;
    testutil::Run("ffprobe -v error -show_streams -show_data -select_streams " + sel + " '" + path + "'", &text);
    Bytes b;
    std::istringstream in(text);
    std::string line;
    bool inData = false;
    while (std::getline(in, line)) {
        if (line.rfind("extradata=", 0) == 0) {
            inData = true;
            continue;
        }
        if (!inData) {
            continue;
        }
        if (line.size() < 10 || line[8] != ':') {
            break;
        }
        // "00000000: 1188 2233 ...  text": up to 8 groups of 4 hex digits.
        std::istringstream groups(line.substr(10, 40));
        std::string g;
        while (groups >> g) {
            for (size_t i = 0; i + 1 < g.size(); i += 2) {
                b.push_back(static_cast<uint8_t>(std::stoi(g.substr(i, 2), nullptr, 16)));
            }
        }
    }
    return b;
}

// The parameter-set NAL units listed in an avcC (h264) or hvcC (h265) record.
inline std::vector<Bytes> ConfigNals(const Bytes& c, bool hevc)
{
    std::vector<Bytes> out;
    auto take = [&](size_t& at) {
        if (at + 2 > c.size()) {
            at = c.size();
            return;
        }
        const size_t n = (size_t(c[at]) << 8) | c[at + 1];
        at += 2;
        if (at + n > c.size()) {
            at = c.size();
            return;
        }
        out.emplace_back(c.begin() + static_cast<long>(at), c.begin() + static_cast<long>(at + n));
        at += n;
    };
    if (!hevc) {
        if (c.size() < 7) {
            return out;
        }
        size_t at = 5;
        const int sps = c[at++] & 0x1F;
        for (int i = 0; i < sps && at < c.size(); ++i) {
            take(at);
        }
        if (at >= c.size()) {
            return out;
        }
        const int pps = c[at++];
        for (int i = 0; i < pps && at < c.size(); ++i) {
            take(at);
        }
        return out;
    }
    if (c.size() < 23) {
        return out;
    }
    size_t at = 22;
    const int arrays = c[at++];
    for (int a = 0; a < arrays && at + 3 <= c.size(); ++a) {
        at += 1;
        const int n = (c[at] << 8) | c[at + 1];
        at += 2;
        for (int i = 0; i < n && at < c.size(); ++i) {
            take(at);
        }
    }
    return out;
}

// Video of a file as NAL units, through the Annex B bitstream filter.
inline std::vector<Bytes> VideoNals(const std::string& path, bool hevc)
{
    const std::string raw = testutil::TempPath(hevc ? ".h265" : ".h264");
    const std::string bsf = hevc ? "hevc_mp4toannexb" : "h264_mp4toannexb";
    if (!testutil::Ffmpeg("-i '" + path + "' -map 0:v -c:v copy -bsf:v " + bsf + " -f " + (hevc ? "hevc " : "h264 ") + raw)) {
        return {};
    }
    std::vector<Bytes> nals = Nals(testutil::ReadFile(raw));
    std::remove(raw.c_str());
    return nals;
}

}  // namespace mp4t

#endif
