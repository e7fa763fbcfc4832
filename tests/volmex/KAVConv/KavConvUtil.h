// Sources and read-back of the KAV converter tests: ffmpeg-made TS, FLV, raw H.265 and
// AVI inputs with the defaults users feed (B-frames), a KAV stream, and the frames the
// demuxer cuts from a source or from our output.
#ifndef KAVRO_TESTS_KAVCONVUTIL_H
#define KAVRO_TESTS_KAVCONVUTIL_H

#include "../PSConv/ConvFixtures.h"

namespace kavconv {

using convfix::Bytes;

// An ffmpeg-made source by name: "ts" (H.264 + AAC), "flv" (H.264 + G.711 A-law),
// "h265" (raw), "avi" (MJPEG + PCM16) or "kav" (a KAV stream). Empty when ffmpeg fails.
inline const Bytes& Source(const std::string& name)
{
    static std::map<std::string, Bytes> made;
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    Bytes b;
    const std::string v = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
    const std::string a = "-f lavfi -i sine=frequency=440:sample_rate=";
    std::string path;
    if (name == "ts") {
        path = testutil::TempPath(".ts");
        if (testutil::Ffmpeg(v + a + "48000:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -f mpegts " + path))
            b = convfix::Slurp(path);
    } else if (name == "flv") {
        path = testutil::TempPath(".flv");
        if (testutil::Ffmpeg(v + a + "8000:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a pcm_alaw -f flv " + path))
            b = convfix::Slurp(path);
    } else if (name == "h265") {
        path = testutil::TempPath(".hevc");
        if (testutil::Ffmpeg(v + "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error -f hevc " + path))
            b = convfix::Slurp(path);
    } else if (name == "avi") {
        path = testutil::TempPath(".avi");
        if (testutil::Ffmpeg(v + a + "16000:duration=2 -c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le -f avi " + path))
            b = convfix::Slurp(path);
    } else if (name == "kav") {
        b = convfix::KavSource(14).bytes;
    }
    return made[name] = b;
}

struct Frame {
    int type = 0, subType = 0, codec = 0, width = 0, height = 0, rate = 0;
    int channels = 0, sampleRate = 0, bits = 0, errors = 0, streamType = 0;
    int64_t timeStamp = 0;
    QN_TIME time = {};
    Bytes payload;
    Bytes whole;  // the frame in its container
};

// The frames our demuxer cuts from the bytes (detected unless a stream type is given),
// pushed in pieces of the given size and flushed at the end.
inline std::vector<Frame> Demux(const Bytes& container, size_t piece = 65536, int srcType = 0)
{
    std::vector<Frame> out;
    void* h = srcType != 0 ? QN_CreateQuarnEx(srcType, 1048576) : QN_CreateQuarn(1048576);
    if (h == nullptr || container.empty()) {
        if (h != nullptr)
            QN_Destroy(h);
        return out;
    }
    Bytes copy = container;
    auto take = [&]() {
        QN_FRAME_INFO f;
        while (std::memset(&f, 0, sizeof f), QN_GetOneFrame(h, &f) == 0) {
            Frame r;
            r.type = f.frameType, r.subType = f.frameSubType, r.codec = f.frameEncodeType;
            r.width = f.width, r.height = f.height, r.rate = f.frameRate;
            r.channels = f.channels, r.sampleRate = f.samplesPerSec, r.bits = f.bitsPerSample;
            r.errors = f.errorFlags, r.streamType = f.streamType;
            r.timeStamp = f.timeStamp;
            r.time = f.frameTime;
            if (f.streamPointer != nullptr && f.streamLen > 0)
                r.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
            if (f.framePointer != nullptr && f.frameLen > 0)
                r.whole.assign(f.framePointer, f.framePointer + f.frameLen);
            out.push_back(r);
        }
    };
    for (size_t at = 0; at < copy.size(); at += piece) {
        QN_ParseData(h, copy.data() + at, static_cast<int>(std::min(piece, copy.size() - at)));
        take();
    }
    if (QN_FlushBuffer(h) == 0)
        take();
    QN_Destroy(h);
    return out;
}

inline std::vector<Frame> OfType(const std::vector<Frame>& frames, int type)
{
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (f.type == type)
            out.push_back(f);
    return out;
}

}  // namespace kavconv

#endif
