// Sources and checks shared by the PS and TS converter tests: KAV streams built from
// ffmpeg-made H.264 and a 440 Hz tone in several audio codecs, ffmpeg-made transport
// streams, conversions through the three open calls, a read-back of our own output with
// the demuxer, and the tone's signal-to-noise ratio.
#ifndef KAVRO_TESTS_CONVFIXTURES_H
#define KAVRO_TESTS_CONVFIXTURES_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "AudioTrans/AudioTrans.h"
#include "CodecFixtures.h"
#include "KavFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "TsFixtures.h"
#include "Volmex/Volmex.h"

namespace convfix {

using Bytes = std::vector<uint8_t>;

const double kToneHz = 440.0;

struct Source {
    std::string name;
    Bytes bytes;             // the container
    Bytes video;             // the video elementary stream as ffmpeg copies it out
    std::string videoFormat; // "h264" or "hevc"
    std::vector<bool> keys;  // key flag per video frame
    std::vector<double> videoTimes;  // seconds, relative to the first frame
    int audioCodec = 0;      // demuxer codec number of the source audio
    int audioRate = 0;
};

inline Bytes Slurp(const std::string& path)
{
    return testutil::ReadFile(path);
}

inline std::string Save(const Bytes& b, const std::string& suffix)
{
    const std::string p = testutil::TempPath(suffix);
    testutil::WriteFile(p, b.data(), b.size());
    return p;
}

// ffmpeg's copy of the video elementary stream of a file.
inline Bytes VideoCopy(const std::string& path, const std::string& format)
{
    const std::string out = testutil::TempPath("." + format);
    if (!testutil::Ffmpeg("-i " + path + " -map 0:v:0 -c:v copy -f " + format + " " + out))
        return {};
    return Slurp(out);
}

inline void VideoPackets(const std::string& path, std::vector<bool>& keys, std::vector<double>& times)
{
    keys.clear();
    times.clear();
    for (const auto& p : testutil::ProbePackets(path)) {
        if (p.codecType != "video")
            continue;
        keys.push_back(p.key);
        times.push_back(p.ptsTime);
    }
    if (!times.empty()) {
        const double t0 = times[0];
        for (double& t : times)
            t -= t0;
    }
}

// The 440 Hz tone in a raw ffmpeg format ("alaw", "mulaw", "s16le", "adts").
inline Bytes Tone(const std::string& codecArgs, int rate, double seconds)
{
    const std::string p = testutil::TempPath(".raw");
    if (!testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + " -t " +
                          std::to_string(seconds) + " -ac 1 " + codecArgs + " " + p))
        return {};
    return Slurp(p);
}

inline std::vector<Bytes> Cut(const Bytes& b, size_t n)
{
    std::vector<Bytes> out;
    for (size_t i = 0; i < b.size(); i += n)
        out.emplace_back(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(std::min(b.size(), i + n)));
    return out;
}

inline std::vector<Bytes> AdtsFrames(const Bytes& b)
{
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 7 <= b.size() && b[i] == 0xFF && (b[i + 1] & 0xF0) == 0xF0) {
        const size_t len = ((b[i + 3] & 3u) << 11) | (static_cast<size_t>(b[i + 4]) << 3) | (b[i + 5] >> 5);
        if (len < 7 || i + len > b.size())
            break;
        out.emplace_back(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + len));
        i += len;
    }
    return out;
}

// The tone coded by the codec suite's G.729 encoder (10 octets per 10 ms).
inline Bytes EncodeG729(const Bytes& pcm)
{
    Bytes coded;
    Audio_Handle h = nullptr;
    if (Audio_Codecs_Init(&h) != 0)
        return coded;
    AUDIO_CODEC_Config cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.type = Audio_G729_Enc;
    cfg.frequency = 8000;
    cfg.channels = 1;
    cfg.depth = 16;
    cfg.offset = 2;
    cfg.bitrate = 8000;
    cfg.malloc_mode = 1;
    cfg.inbuf_len = 160;
    if (Audio_Codecs_Config(&h, &cfg) == 0) {
        for (size_t pos = 0; pos + 160 <= pcm.size(); pos += 160) {
            AudioBuf in;
            std::memset(&in, 0, sizeof(in));
            in.pData = const_cast<uint8_t*>(pcm.data() + pos);
            in.datalen = 160;
            in.fs = 8000;
            in.channels = 1;
            in.depth = 16;
            in.offset = 2;
            Audio_FrameInfo out;
            std::memset(&out, 0, sizeof(out));
            out.pData = cfg.outbuf;
            if (Audio_Codecs_Main(&h, &in, &out) != 0)
                break;
            const uint8_t* p = static_cast<const uint8_t*>(out.pData);
            coded.insert(coded.end(), p, p + out.datalen);
        }
    }
    Audio_Codecs_DeInit(&h);
    return coded;
}

// The tone coded by the codec suite's Opus encoder at 16000 Hz mono: one 20 ms packet each.
inline std::vector<Bytes> EncodeOpus(const Bytes& pcm)
{
    std::vector<Bytes> packets;
    Audio_Handle h = nullptr;
    if (Audio_Codecs_Init(&h) != 0)
        return packets;
    AUDIO_CODEC_Config cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.type = Audio_OPUS_Enc;
    cfg.frequency = 16000;
    cfg.channels = 1;
    cfg.depth = 16;
    cfg.offset = 2;
    cfg.bitrate = 24000;
    cfg.frame_size = 200;
    cfg.max_payload = 1024;
    cfg.complexity = 10;
    cfg.bandwidth = 5;
    cfg.malloc_mode = 1;
    cfg.inbuf_len = 640;
    if (Audio_Codecs_Config(&h, &cfg) == 0) {
        for (size_t pos = 0; pos + 640 <= pcm.size(); pos += 640) {
            AudioBuf in;
            std::memset(&in, 0, sizeof(in));
            in.pData = const_cast<uint8_t*>(pcm.data() + pos);
            in.datalen = 640;
            in.fs = 16000;
            in.channels = 1;
            in.depth = 16;
            in.offset = 2;
            Audio_FrameInfo out;
            std::memset(&out, 0, sizeof(out));
            out.pData = cfg.outbuf;
            if (Audio_Codecs_Main(&h, &in, &out) != 0)
                break;
            const uint8_t* p = static_cast<const uint8_t*>(out.pData);
            for (int i = 0; i < out.frame_number; ++i) {
                packets.emplace_back(p, p + out.eachframe_length[i]);
                p += out.eachframe_length[i];
            }
        }
    }
    Audio_Codecs_DeInit(&h);
    return packets;
}

// A KAV stream of 50 H.264 frames (160x120, 25 fps, key frame every 25) and 2 s of the
// tone: 14 G.711 A-law, 22 mu-law, 16 16-bit PCM, 28 G.726 at 32 kbit/s or 8 G.729 at
// 8000 Hz, 26 AAC, 35 G.722 or 38 Opus at 16000 Hz.
// The video stamps step by videoStep milliseconds.
inline Source KavSource(int audioCodec, int videoStep = 40)
{
    Source s;
    s.name = "kav" + std::to_string(audioCodec);
    s.videoFormat = "h264";
    s.audioCodec = audioCodec;
    const auto units = kavfix::H264AccessUnits(160, 120, 50, 25);
    std::vector<Bytes> audio;
    int rateIndex = 0, step = 20;
    s.audioRate = 8000;
    switch (audioCodec) {
    case 14: audio = Cut(Tone("-c:a pcm_alaw -f alaw", 8000, 2.0), 160); break;
    case 22: audio = Cut(Tone("-c:a pcm_mulaw -f mulaw", 8000, 2.0), 160); break;
    case 16: audio = Cut(Tone("-c:a pcm_s16le -f s16le", 8000, 2.0), 320); break;
    case 28: audio = Cut(Tone("-c:a g726 -b:a 32k -f g726", 8000, 2.0), 80); break;
    case 8: audio = Cut(EncodeG729(Tone("-c:a pcm_s16le -f s16le", 8000, 2.0)), 20); break;
    case 35:
        audio = Cut(Tone("-c:a g722 -f g722", 16000, 2.0), 160);
        rateIndex = 4;
        s.audioRate = 16000;
        break;
    case 38:
        audio = EncodeOpus(Tone("-c:a pcm_s16le -f s16le", 16000, 2.0));
        rateIndex = 4;
        s.audioRate = 16000;
        break;
    case 26:
        audio = AdtsFrames(Tone("-c:a aac -b:a 32k -f adts", 16000, 2.0));
        rateIndex = 4;
        step = 64;
        s.audioRate = 16000;
        break;
    default: break;
    }
    if (units.empty() || audio.empty())
        return s;
    const uint32_t date = kavfix::PackDate(2026, 12, 26, 8, 30, 0);
    const int base = 1000;  // stamps start above 0, as a camera's do
    std::vector<std::pair<int, Bytes>> frames;
    uint32_t seq = 1;
    for (size_t i = 0; i < units.size(); ++i) {
        kavfix::Frame f;
        f.type = units[i].key ? kavfix::kVideoI : kavfix::kVideoP;
        f.seq = seq++;
        f.date = date;
        f.timeStamp = static_cast<uint16_t>(base + videoStep * static_cast<int>(i));
        f.ext = kavfix::E81(25, 8, 25);
        kavfix::Append(f.ext, kavfix::E82(0, 160, 120));
        f.payload = units[i].data;
        frames.emplace_back(static_cast<int>(f.timeStamp) * 2, kavfix::Build(f));
        s.video.insert(s.video.end(), units[i].data.begin(), units[i].data.end());
        s.keys.push_back(units[i].key);
        s.videoTimes.push_back(0.001 * videoStep * static_cast<double>(i));
    }
    uint32_t aseq = 1;
    for (size_t j = 0; j < audio.size(); ++j) {
        kavfix::Frame f;
        f.type = kavfix::kAudio;
        f.seq = aseq++;
        f.date = date;
        f.timeStamp = static_cast<uint16_t>(base + step * j);
        f.ext = kavfix::E83(1, static_cast<uint8_t>(audioCodec), static_cast<uint8_t>(rateIndex));
        f.payload = audio[j];
        frames.emplace_back(static_cast<int>(f.timeStamp) * 2 + 1, kavfix::Build(f));
    }
    std::stable_sort(frames.begin(), frames.end(),
                     [](const std::pair<int, Bytes>& a, const std::pair<int, Bytes>& b) { return a.first < b.first; });
    for (const auto& f : frames)
        kavfix::Append(s.bytes, f.second);
    return s;
}

// An ffmpeg-made transport stream (video "h264" or "h265", audio "aac" or "mp2" at
// 48 kHz mono, 2 s).
inline Source TsSource(const std::string& video, const std::string& audio)
{
    Source s;
    s.name = "ts_" + video + "_" + audio;
    s.videoFormat = video == "h265" ? "hevc" : "h264";
    s.audioCodec = audio == "aac" ? 26 : 31;
    s.audioRate = 48000;
    const std::string path = tsfix::MakeTs(video, audio, false);
    if (path.empty())
        return s;
    s.bytes = Slurp(path);
    s.video = VideoCopy(path, s.videoFormat);
    VideoPackets(path, s.keys, s.videoTimes);
    return s;
}

// ---- conversions ------------------------------------------------------------------

inline void OnPacket(unsigned char* data, int len, void* user)
{
    Bytes& out = *static_cast<Bytes*>(user);
    out.insert(out.end(), data, data + len);
}

struct ProcOut {
    Bytes bytes;          // what the frame-data callback received, in order
    Bytes positioned;     // what the positioned callback wrote, at its positions
    std::vector<VX_FRAME_INFO> descs;
    std::vector<int> sizes;
};

inline void OnFrameData(VX_FRAME_INFO* info, unsigned char* data, int len, void* user)
{
    ProcOut& out = *static_cast<ProcOut*>(user);
    out.bytes.insert(out.bytes.end(), data, data + len);
    out.descs.push_back(*info);
    out.sizes.push_back(len);
}

inline void OnPositioned(unsigned char* data, int len, int64_t offset, int64_t origin, void* user)
{
    ProcOut& out = *static_cast<ProcOut*>(user);
    size_t at = origin == 0 ? static_cast<size_t>(offset) : out.positioned.size() + static_cast<size_t>(offset);
    if (out.positioned.size() < at + static_cast<size_t>(len))
        out.positioned.resize(at + static_cast<size_t>(len));
    std::memcpy(out.positioned.data() + at, data, static_cast<size_t>(len));
}

// Pushes the source in pieces of the given size into an open conversion, ends and
// closes it. Answers the first non-zero answer of VX_InputData after recognition.
inline int Push(VXHANDLE h, const Bytes& src, size_t piece)
{
    Bytes copy = src;  // input is rewritten in place
    int first = 0;
    for (size_t at = 0; at < copy.size(); at += piece) {
        const int n = static_cast<int>(std::min(piece, copy.size() - at));
        const int r = VX_InputData(h, copy.data() + at, n);
        if (r != 0 && r != VXERR_Param && first == 0)
            first = r;
    }
    VX_EndInput(h);
    VX_Close(h);
    return first;
}

inline Bytes ConvertOpen(int target, const Bytes& src, size_t piece = 65536,
                         const std::map<std::string, int>& params = {})
{
    Bytes out;
    VXHANDLE h = nullptr;
    EXPECT_EQ(VX_Open(static_cast<VX_TYPE>(target), &OnPacket, &out, &h), 0) << "target " << target;
    if (h == nullptr)
        return out;
    for (const auto& kv : params)
        VX_SetParam(h, const_cast<char*>(kv.first.c_str()), kv.second);
    Push(h, src, piece);
    return out;
}

inline ProcOut ConvertProc(int target, const Bytes& src, bool frameData, size_t piece = 65536)
{
    ProcOut out;
    VXHANDLE h = nullptr;
    EXPECT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, static_cast<VX_TYPE>(target), &OnPositioned,
                          frameData ? &OnFrameData : nullptr, &out, &h),
              0)
        << "target " << target;
    if (h != nullptr)
        Push(h, src, piece);
    return out;
}

inline Bytes ConvertFile(int target, const Bytes& src, size_t piece = 65536)
{
    const std::string path = testutil::TempPath(".out");
    VXHANDLE h = nullptr;
    EXPECT_EQ(VX_OpenFile(static_cast<VX_TYPE>(target), path.c_str(), static_cast<int>(path.size()), &h), 0);
    if (h != nullptr)
        Push(h, src, piece);
    return Slurp(path);
}

// ---- read-back --------------------------------------------------------------------

struct Frame {
    int type = 0, subType = 0, codec = 0, rate = 0, channels = 0, bits = 0;
    int64_t timeStamp = 0;
    QN_TIME time = {};
    Bytes payload;
};

// Our own demuxer over a container we wrote.
inline std::vector<Frame> Demux(const Bytes& container)
{
    std::vector<Frame> out;
    if (container.empty())
        return out;
    void* h = QN_CreateQuarn(1048576);
    if (h == nullptr)
        return out;
    Bytes copy = container;
    auto take = [&]() {
        QN_FRAME_INFO f;
        while (QN_GetOneFrame(h, &f) == 0) {
            Frame r;
            r.type = f.frameType;
            r.subType = f.frameSubType;
            r.codec = f.frameEncodeType;
            r.rate = f.samplesPerSec;
            r.channels = f.channels;
            r.bits = f.bitsPerSample;
            r.timeStamp = f.timeStamp;
            r.time = f.frameTime;
            if (f.streamPointer != nullptr && f.streamLen > 0)
                r.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
            out.push_back(r);
        }
    };
    const size_t piece = 65536;
    for (size_t at = 0; at < copy.size(); at += piece) {
        QN_ParseData(h, copy.data() + at, static_cast<int>(std::min(piece, copy.size() - at)));
        take();
    }
    if (QN_FlushBuffer(h) == 0)
        take();
    QN_Destroy(h);
    return out;
}

inline std::vector<Frame> AudioOf(const std::vector<Frame>& frames)
{
    std::vector<Frame> a;
    for (const auto& f : frames)
        if (f.type == QN_FRAME_TYPE_AUDIO)
            a.push_back(f);
    return a;
}

// ---- tone -------------------------------------------------------------------------

// Signal-to-noise ratio (dB) of a tone in PCM: the least-squares fit of a sine and
// cosine at the frequency (with DC) over the middle 80 % against what is left.
inline double ToneSnr(const std::vector<int16_t>& pcm, int rate, double hz)
{
    return codecfix::ToneSnrDb(pcm, rate, hz);
}

// G.711 decoded with the codec suite.
inline std::vector<int16_t> DecodeG711(const Bytes& coded, bool alaw)
{
    std::vector<int16_t> pcm;
    Audio_Handle h = nullptr;
    if (Audio_Codecs_Init(&h) != 0)
        return pcm;
    AUDIO_CODEC_Config cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.type = alaw ? Audio_G711a_Dec : Audio_G711u_Dec;
    cfg.frequency = 8000;
    cfg.channels = 1;
    cfg.depth = 16;
    cfg.offset = 2;
    cfg.malloc_mode = 1;
    cfg.inbuf_len = static_cast<UWORD32>(coded.size());
    if (Audio_Codecs_Config(&h, &cfg) == 0 && !coded.empty()) {
        AudioBuf in;
        std::memset(&in, 0, sizeof(in));
        in.pData = const_cast<uint8_t*>(coded.data());
        in.datalen = static_cast<int32_t>(coded.size());
        Audio_FrameInfo out;
        std::memset(&out, 0, sizeof(out));
        out.pData = cfg.outbuf;
        const int r = Audio_Codecs_Main(&h, &in, &out);
        if ((r == 0 || r == 2) && out.datalen > 0) {
            const int16_t* p = static_cast<const int16_t*>(out.pData);
            pcm.assign(p, p + out.datalen / 2);
        }
    }
    Audio_Codecs_DeInit(&h);
    return pcm;
}

// The first audio stream of a file decoded by ffmpeg to mono 16-bit PCM at rate.
inline std::vector<int16_t> FfmpegAudio(const std::string& path, int rate)
{
    const std::string out = testutil::TempPath(".pcm");
    std::vector<int16_t> pcm;
    if (!testutil::Ffmpeg("-i " + path + " -map 0:a:0 -ac 1 -ar " + std::to_string(rate) + " -f s16le " + out))
        return pcm;
    const Bytes b = Slurp(out);
    pcm.resize(b.size() / 2);
    std::memcpy(pcm.data(), b.data(), pcm.size() * 2);
    return pcm;
}

inline Bytes Joined(const std::vector<Frame>& frames)
{
    Bytes b;
    for (const auto& f : frames)
        b.insert(b.end(), f.payload.begin(), f.payload.end());
    return b;
}

// ---- the conversion matrix ----------------------------------------------------

inline const Source& Src(const std::string& name)
{
    static std::map<std::string, Source> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    Source s;
    if (name == "kav14") s = KavSource(14);
    else if (name == "kav22") s = KavSource(22);
    else if (name == "kav16") s = KavSource(16);
    else if (name == "kav26") s = KavSource(26);
    else if (name == "ts_h264_aac") s = TsSource("h264", "aac");
    else if (name == "ts_h264_mp2") s = TsSource("h264", "mp2");
    else if (name == "ts_h265_aac") s = TsSource("h265", "aac");
    return cache.emplace(name, s).first->second;
}

struct AudioExpect {
    int codec = 0;       // 0: no audio
    int rate = 0;        // 0: not checked
    bool unchanged = false;  // the source's audio bytes, unchanged
};

inline bool Mp2Line(int t)
{
    return t == VX_PS || t == VX_KVPS || t == VX_KVPS_STREAM || t == VX_TS || t == VX_FIMBTS;
}

inline AudioExpect Expected(int target, int srcCodec)
{
    AudioExpect e;
    if (Mp2Line(target)) {
        if (srcCodec == 26 || (srcCodec == 31 && target != VX_FIMBTS))
            return {srcCodec, 0, true};
        if (srcCodec == 31)  // the Fimb writer carries AAC only: decoded and encoded
            return Kavro::Volmex::CodecBuilt(Audio_MP2_Dec) ? AudioExpect{26, 0, false} : e;
        if (target == VX_FIMBTS)  // AAC only, at the source's 8000 Hz
            return {26, 8000, false};
        // 8000 Hz speech audio becomes MP2 at its lowest rate.
        return {31, 16000, false};
    }
    if (target == VX_RZPS)  // the variant declares A-law at 8000 Hz only
        return {14, 8000, srcCodec == 14};
    if (target == VX_PELMPS) {
        if (srcCodec == 31 && !Kavro::Volmex::CodecBuilt(Audio_MP2_Dec))
            return e;  // MP2 cannot be decoded: nothing is sent
        return {14, 8000, srcCodec == 14};
    }
    // The G.711 lines of RNOXPS, RNOXTS and KVTS.
    if (srcCodec == 26 || srcCodec == 31 || srcCodec == 22 || srcCodec == 14)
        return {srcCodec, srcCodec == 26 || srcCodec == 31 ? 0 : 8000, true};
    return {14, 8000, false};
}

// Converts a source with VX_Open and checks video and audio of the result.
inline void CheckConversion(const Source& s, int target, const std::string& suffix)
{
    SCOPED_TRACE(s.name + " to target " + std::to_string(target));
    ASSERT_FALSE(s.bytes.empty());
    const Bytes out = ConvertOpen(target, s.bytes, 4096);
    ASSERT_FALSE(out.empty());
    const std::string path = Save(out, suffix);

    // Every video frame, with its key flag and time, and the video stream unchanged.
    std::vector<bool> keys;
    std::vector<double> times;
    VideoPackets(path, keys, times);
    ASSERT_EQ(keys.size(), s.keys.size());
    EXPECT_EQ(keys, s.keys);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], s.videoTimes[i], 0.002) << "frame " << i;
    EXPECT_TRUE(VideoCopy(path, s.videoFormat) == s.video);

    // The audio as our own reader finds it.
    const AudioExpect e = Expected(target, s.audioCodec);
    const auto audio = AudioOf(Demux(out));
    if (e.codec == 0 && !e.unchanged) {
        EXPECT_TRUE(audio.empty());
        return;
    }
    ASSERT_FALSE(audio.empty());
    for (const auto& f : audio) {
        if (e.codec != 0) {
            EXPECT_EQ(f.codec, e.codec);
        }
        if (e.rate != 0) {
            EXPECT_EQ(f.rate, e.rate);
        }
    }
    const Bytes coded = Joined(audio);
    if (e.unchanged) {
        EXPECT_TRUE(coded == Joined(AudioOf(Demux(s.bytes)))) << "audio bytes changed";
    }
    const int codec = e.codec != 0 ? e.codec : s.audioCodec;
    double snr = 0;
    if (codec == 14 || codec == 22)
        snr = ToneSnr(DecodeG711(coded, codec == 14), 8000, kToneHz);
    else
        snr = ToneSnr(FfmpegAudio(path, 8000), 8000, kToneHz);
    EXPECT_GT(snr, codec == 14 || codec == 22 ? 30.0 : 25.0);
}

}  // namespace convfix

#endif
