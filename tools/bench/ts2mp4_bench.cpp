// TS to MP4 through the exported conversion functions, beside ffmpeg's own remux of the
// same file ("ffmpeg -i in.ts -c copy out.mp4") timed in the same run. The source is one
// minute of 1080p H.264 at 25 fps with AAC, made by ffmpeg when the benchmark starts.
// Both report the input bytes per second (wall clock, since ffmpeg runs as a child).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Volmex/Volmex.h"

namespace {

struct Source {
    std::string dir;
    std::string ts;
    std::vector<unsigned char> bytes;
    bool ok = false;
};

const Source& TheSource()
{
    static Source s = [] {
        Source r;
        char tmpl[] = "/tmp/ts2mp4_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return r;
        }
        r.dir = tmpl;
        r.ts = r.dir + "/in.ts";
        const std::string cmd =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi "
            "-i sine=frequency=440:sample_rate=48000 -t 60 -pix_fmt yuv420p -c:v libx264 -preset ultrafast "
            "-g 50 -c:a aac -b:a 128k -f mpegts '" + r.ts + "'";
        if (std::system(cmd.c_str()) != 0) {
            return r;
        }
        if (FILE* f = std::fopen(r.ts.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            const long n = std::ftell(f);
            std::fseek(f, 0, SEEK_SET);
            if (n > 0) {
                r.bytes.resize(static_cast<size_t>(n));
                r.ok = std::fread(r.bytes.data(), 1, r.bytes.size(), f) == r.bytes.size();
            }
            std::fclose(f);
        }
        return r;
    }();
    return s;
}

// The converter: the file pushed in 64 KiB pieces into a VX_OpenFile conversion.
void BM_VolmexTsToMp4(benchmark::State& state)
{
    const Source& src = TheSource();
    if (!src.ok) {
        state.SkipWithError("ffmpeg could not make the source");
        return;
    }
    const std::string out = src.dir + "/volmex.mp4";
    std::vector<unsigned char> buffer(src.bytes.size());
    for (auto _ : state) {
        state.PauseTiming();
        buffer = src.bytes;  // the library may rewrite its input in place
        state.ResumeTiming();
        VXHANDLE h = nullptr;
        if (VX_OpenFile(VX_MP4, out.c_str(), static_cast<int>(out.size()), &h) != VXERR_NoError) {
            state.SkipWithError("VX_OpenFile failed");
            return;
        }
        const size_t piece = 64 * 1024;
        for (size_t at = 0; at < buffer.size(); at += piece) {
            const size_t n = buffer.size() - at < piece ? buffer.size() - at : piece;
            VX_InputData(h, buffer.data() + at, static_cast<int>(n));
        }
        VX_EndInput(h);
        VX_Close(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.bytes.size()));
}

// ffmpeg's stream copy of the same file into MP4.
void BM_FfmpegTsToMp4(benchmark::State& state)
{
    const Source& src = TheSource();
    if (!src.ok) {
        state.SkipWithError("ffmpeg could not make the source");
        return;
    }
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + src.ts + "' -c copy '" + src.dir + "/ffmpeg.mp4'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.bytes.size()));
}

}  // namespace

BENCHMARK(BM_VolmexTsToMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FfmpegTsToMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TheSource();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Source& src = TheSource();
    if (!src.dir.empty()) {
        std::remove((src.dir + "/volmex.mp4").c_str());
        std::remove((src.dir + "/ffmpeg.mp4").c_str());
        std::remove(src.ts.c_str());
        rmdir(src.dir.c_str());
    }
    return 0;
}
