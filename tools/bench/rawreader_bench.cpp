// Cost of the raw elementary-stream readers and of format detection against the piece
// size the caller feeds: frames of about 4 MB (noise at 2560x1440, near-lossless) made once
// with ffmpeg, fed through QN_* in 1 KiB, 4 KiB and 64 KiB pieces. The time must not
// grow as the pieces shrink. ffmpeg reading the same file stands beside them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Quarn/Quarn.h"

namespace {

struct Source {
    const char* key;
    const char* ext;
    const char* muxer;    // ffmpeg's names for the raw format, writing and reading
    const char* demuxer;
    const char* encode;
    int streamType;
};

const char* const kNoise = "-f lavfi -i testsrc2=size=2560x1440:rate=25,noise=alls=60:allf=t -frames:v 4";

const Source kSources[] = {
    {"h264", ".h264", "h264", "h264", "-c:v libx264 -preset ultrafast -qp 0", QN_STREAM_TYPE_RAW_H264},
    {"h265", ".h265", "hevc", "hevc", "-c:v libx265 -preset ultrafast -x265-params lossless=1:log-level=error",
     QN_STREAM_TYPE_RAW_H265},
    {"mpeg2", ".m2v", "mpeg2video", "mpegvideo", "-c:v mpeg2video -q:v 1 -qmin 1 -g 1 -maxrate 900M -bufsize 900M",
     QN_STREAM_TYPE_RAW_MPEG2},
    {"mpeg4", ".m4v", "m4v", "m4v", "-c:v mpeg4 -q:v 1 -qmin 1 -g 1", QN_STREAM_TYPE_RAW_MPEG4},
    {"mjpeg", ".mjpeg", "mjpeg", "mjpeg", "-c:v mjpeg -q:v 1 -qmin 1", QN_STREAM_TYPE_RAW_MJPEG},
};

std::string PathOf(const Source& s) { return std::string("/tmp/kavro_rawbench_") + s.key + s.ext; }

const std::vector<unsigned char>& Load(const Source& s) {
    static std::vector<unsigned char> data[sizeof(kSources) / sizeof(kSources[0])];
    std::vector<unsigned char>& d = data[&s - kSources];
    if (d.empty()) {
        const std::string path = PathOf(s);
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            const std::string cmd = std::string("ffmpeg -v error -y ") + kNoise + " " + s.encode + " -f " +
                                    s.muxer + " " + path;
            if (std::system(cmd.c_str()) != 0) return d;
        }
        std::ifstream in(path, std::ios::binary);
        d.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return d;
}

// Feeds the whole source in pieces through one handle; answers the frames read.
int FeedPieces(int streamType, std::vector<unsigned char>& data, size_t piece) {
    void* h = QN_CreateQuarnEx(streamType, 0);
    QN_FRAME_INFO f;
    int frames = 0;
    for (size_t off = 0; off < data.size(); off += piece) {
        const size_t n = data.size() - off < piece ? data.size() - off : piece;
        QN_ParseData(h, data.data() + off, static_cast<int>(n));
        while (QN_GetOneFrame(h, &f) == QN_SUCCESS) ++frames;
    }
    QN_FlushBuffer(h);
    while (QN_GetOneFrame(h, &f) == QN_SUCCESS) ++frames;
    QN_Destroy(h);
    return frames;
}

void BM_RawReader(benchmark::State& state) {
    const Source& s = kSources[state.range(0)];
    std::vector<unsigned char> data = Load(s);
    if (data.empty()) {
        state.SkipWithError("ffmpeg could not make the source");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(1));
    int frames = 0;
    for (auto _ : state) frames = FeedPieces(s.streamType, data, piece);
    state.SetLabel(std::string(s.key) + " " + std::to_string(data.size() / 1024) + " KiB, " +
                   std::to_string(frames) + " frames");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// Raw SVAC, which no encoder here makes: four key pictures of one slice of 4 MiB each,
// built from the start-code layout (header byte, first_mb_in_slice 0, noise without zeros).
std::vector<unsigned char> MakeSvac() {
    std::vector<unsigned char> out;
    unsigned v = 2024;
    for (unsigned n = 0; n < 4; ++n) {
        const unsigned char head[] = {0, 0, 0, 1, 2 << 2,
                                      // pps_id 0, frame_num n, idr_pic_id 0, a frame (no
                                      // sequence header says progressive), first_mb 0,
                                      // slice_type 2
                                      static_cast<unsigned char>(0x80 | (n >> 1)),
                                      static_cast<unsigned char>(((n & 1) << 7) | 0x56)};
        out.insert(out.end(), head, head + sizeof(head));
        for (int i = 0; i < 4 * 1024 * 1024; ++i) {
            v = v * 1103515245u + 12345u;
            out.push_back(static_cast<unsigned char>(4 | (v >> 24)));
        }
    }
    return out;
}

void BM_RawSvac(benchmark::State& state) {
    static std::vector<unsigned char> data = MakeSvac();
    const size_t piece = static_cast<size_t>(state.range(0));
    int frames = 0;
    for (auto _ : state) frames = FeedPieces(QN_STREAM_TYPE_RAW_SVAC, data, piece);
    state.SetLabel("svac " + std::to_string(data.size() / 1024) + " KiB, " + std::to_string(frames) + " frames");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// ffmpeg demuxing the same file, whole process.
void BM_FfmpegCopy(benchmark::State& state) {
    const Source& s = kSources[state.range(0)];
    if (Load(s).empty()) {
        state.SkipWithError("ffmpeg could not make the source");
        return;
    }
    const std::string cmd =
        std::string("ffmpeg -v error -f ") + s.demuxer + " -i " + PathOf(s) + " -c copy -f null - </dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
    state.SetLabel(s.key);
}

// Detection of input it cannot type (noise with no start code or magic), 32 KiB fed whole
// or a byte at a time.
void BM_DetectUndetectable(benchmark::State& state) {
    std::vector<unsigned char> data(32 * 1024);
    unsigned v = 12345;
    for (auto& b : data) {
        v = v * 1103515245u + 12345u;
        b = static_cast<unsigned char>(0x80 | (v >> 24));  // never 00 or 01: no start code
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* h = QN_CreateQuarn(0);
        for (size_t off = 0; off < data.size(); off += piece) {
            const size_t n = data.size() - off < piece ? data.size() - off : piece;
            QN_ParseData(h, data.data() + off, static_cast<int>(n));
        }
        QN_Destroy(h);
    }
}

}  // namespace

BENCHMARK(BM_RawReader)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1024, 4096, 65536}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK(BM_RawSvac)->Arg(1024)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_FfmpegCopy)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_DetectUndetectable)->Arg(1)->Arg(32 * 1024)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
