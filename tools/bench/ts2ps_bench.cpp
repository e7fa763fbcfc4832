// Throughput of the main road: a 60 s 1080p H.264 + AAC transport stream, made by ffmpeg
// when the benchmark starts, pushed in 64 KiB pieces through one VX_PS conversion.
// Reports MB/s of input and frames/s; the same file remuxed by ffmpeg's stream copy to
// VOB is timed in the same run for comparison. ffmpeg's program-stream muxers refuse AAC
// ("-c copy -f vob" fails), so that copy leaves the audio out ("-c:v copy -an -f vob").
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Volmex/Volmex.h"

namespace {

// An empty bytes vector is the mark of failure that both benchmarks test before they start. The
// frame counts are doubles because they go straight into rate counters.
struct Sample {
    std::string dir;
    std::string ts;
    std::vector<uint8_t> bytes;
    double videoFrames = 0;
    double audioFrames = 0;
};

// Runs a shell command and joins its standard output from chunks of up to 255 characters, so a
// long line arrives whole. If the pipe can't be opened the result is empty, which Packets turns
// into 0.
std::string Capture(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    pclose(p);
    return out;
}

// Has ffprobe read through the file and count the packets of one stream; the csv options leave a
// bare number for atof. Text without a leading number gives 0, so a failed probe zeroes the frame
// rates but does not stop the benchmark.
double Packets(const std::string& path, const char* stream)
{
    const std::string n = Capture(std::string("ffprobe -v error -select_streams ") + stream +
                                  " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'");
    return std::atof(n.c_str());
}

const Sample& TheSample()
{
    // The static is filled once, by the first caller, and both benchmarks then share the same
    // bytes. They call this ahead of their timed loops, so making the file isn't measured.
    static Sample s = []() {
        Sample r;
        char tmpl[] = "/tmp/ts2ps_bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return r;
        }
        r.dir = tmpl;
        r.ts = r.dir + "/in.ts";
        const std::string cmd =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast -g 50 -bf 0 "
            "-pix_fmt yuv420p -c:a aac -ac 1 -f mpegts '" +
            r.ts + "'";
        if (std::system(cmd.c_str()) != 0) {
            return r;
        }
        FILE* f = std::fopen(r.ts.c_str(), "rb");
        if (f == nullptr) {
            return r;
        }
        std::fseek(f, 0, SEEK_END);
        r.bytes.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(r.bytes.data(), 1, r.bytes.size(), f) != r.bytes.size()) {
            // A short read leaves nothing behind, so a partial file can't be benchmarked as if it
            // were whole.
            r.bytes.clear();
        }
        std::fclose(f);
        r.videoFrames = Packets(r.ts, "v:0");
        r.audioFrames = Packets(r.ts, "a:0");
        return r;
    }();
    return s;
}

void CountBytes(unsigned char*, int len, void* user)
{
    *static_cast<int64_t*>(user) += len;
}

// Both benchmarks report through here, so their rates rest on the same input size and frame
// counts. kIsRate divides the total by the elapsed time: 1500 video frames over 4 iterations in 2
// s show as 3000 video_frames/s.
void Report(benchmark::State& state, const Sample& s)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.bytes.size()));
    state.counters["video_frames/s"] =
        benchmark::Counter(s.videoFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter((s.videoFrames + s.audioFrames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_VolmexTsToPs(benchmark::State& state)
{
    const Sample& s = TheSample();
    if (s.bytes.empty()) {
        state.SkipWithError("ffmpeg could not make the sample");
        return;
    }
    std::vector<uint8_t> work(s.bytes.size());
    const size_t piece = 64 * 1024;
    int64_t out = 0;
    for (auto _ : state) {
        // Restoring the input is kept off the clock. Each iteration needs a fresh copy, or it
        // would convert what the previous one left.
        state.PauseTiming();
        work = s.bytes;  // the input is rewritten in place
        // Starting from zero each time makes out_MB the size of one conversion, not the sum over
        // the iterations.
        out = 0;
        state.ResumeTiming();
        VXHANDLE h = nullptr;
        if (VX_Open(VX_PS, &CountBytes, &out, &h) != 0) {
            state.SkipWithError("VX_Open failed");
            return;
        }
        for (size_t at = 0; at < work.size(); at += piece) {
            // The last piece is whatever remains: 150000 bytes go in as 65536, 65536 and 18928.
            const size_t n = work.size() - at < piece ? work.size() - at : piece;
            VX_InputData(h, work.data() + at, static_cast<int>(n));
        }
        VX_EndInput(h);
        VX_Close(h);
        benchmark::DoNotOptimize(out);
    }
    state.counters["out_MB"] = static_cast<double>(out) / 1e6;
    Report(state, s);
}

void BM_FfmpegCopyVob(benchmark::State& state)
{
    const Sample& s = TheSample();
    if (s.bytes.empty()) {
        state.SkipWithError("ffmpeg could not make the sample");
        return;
    }
    const std::string cmd = "ffmpeg -v error -y -i '" + s.ts + "' -c:v copy -an -f vob '" + s.dir + "/out.vob'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg stream copy failed");
            return;
        }
    }
    Report(state, s);
}

}  // namespace

// Wall-clock time is used for both, since the CPU time of this process would leave out the work of
// the ffmpeg child.
BENCHMARK(BM_VolmexTsToPs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FfmpegCopyVob)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
