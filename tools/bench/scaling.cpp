// Scaling of many conversions in one process against as many processes.
//
//   scaling [workdir] [conversions-per-thread] [repeats]
//
// Makes a 20 s 1080p camera stream with ffmpeg (H.264 with B frames and AAC in TS; the
// same video with 8 kHz A-law in FLV; the TS turned into KAV by the library itself),
// then runs five workloads: TS->PS, TS->TS, TS->MP4, FLV A-law->MP4 (AAC) and KAV->PS.
// Each thread converts the preloaded source whole, K times, in 64 KiB pieces through
// VX_OpenProc, after one untimed conversion of its own; all start together. Aggregate
// MB/s of source is given for 1, 2, 4, 8, 12 and 15 threads and for 15 processes of one
// thread each (run in turn with the 15-thread runs; the efficiency is the median of
// their ratios), with the mean and worst open time. Every output is compared with the
// output of a single-threaded run (MP4 header times, which come from the wall clock,
// left out). The figures are the medians of the repeats.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Volmex/Volmex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Workload {
    const char* name;
    const char* source;  // file name in the work directory
    VX_TYPE target;
};

const Workload kWorkloads[] = {
    {"TS->PS", "camera.ts", VX_PS},
    {"TS->TS", "camera.ts", VX_TS},
    {"TS->MP4", "camera.ts", VX_MP4},
    {"FLV A-law->MP4 (AAC)", "camera_alaw.flv", VX_MP4},
    {"KAV->PS", "camera.kav", VX_PS},
};

const int kThreadCounts[] = {1, 2, 4, 8, 12, 15};
const int kProcesses = 15;

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

bool Run(const std::string& cmd)
{
    std::fprintf(stderr, "+ %s\n", cmd.c_str());
    return std::system(cmd.c_str()) == 0;
}

// The output of a conversion as the positioned callback builds it.
struct Output {
    Bytes bytes;
};

void OnPositioned(unsigned char* data, int len, int64_t offset, int64_t origin, void* user)
{
    Bytes& out = static_cast<Output*>(user)->bytes;
    const size_t at = origin == 0 ? static_cast<size_t>(offset) : out.size() + static_cast<size_t>(offset);
    if (out.size() < at + static_cast<size_t>(len)) {
        out.resize(at + static_cast<size_t>(len));
    }
    std::memcpy(out.data() + at, data, static_cast<size_t>(len));
}

uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// Clears the creation and modification times an MP4 writer takes from the wall clock
// (mvhd, tkhd, mdhd), so that outputs made in different seconds compare equal.
void MaskMp4Clock(Bytes& b, size_t from, size_t to)
{
    size_t at = from;
    while (at + 8 <= to) {
        const uint64_t size = Be32(&b[at]);
        if (size < 8 || at + size > to) {
            return;
        }
        const std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
        if (type == "moov" || type == "trak" || type == "mdia") {
            MaskMp4Clock(b, at + 8, at + size);
        } else if ((type == "mvhd" || type == "tkhd" || type == "mdhd") && size >= 28) {
            const size_t times = b[at + 8] == 1 ? 16 : 8;
            std::memset(&b[at + 12], 0, times);
        }
        at += size;
    }
}

uint64_t Fnv1a(const Bytes& b)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h ^ b.size();
}

struct ThreadResult {
    double openSumUs = 0;
    double openMaxUs = 0;
    long worstWaits = 0;
    long worstPreemptions = 0;
    int opens = 0;
    int mismatches = 0;
    int failures = 0;
};

// One conversion of src; the hash of its output (0 when it failed).
uint64_t ConvertOnce(VX_TYPE target, const Bytes& src, Bytes& scratch, Output& out, ThreadResult& r, bool hash)
{
    out.bytes.clear();
    VXHANDLE h = nullptr;
    struct rusage before;
    getrusage(RUSAGE_THREAD, &before);
    const Clock::time_point t0 = Clock::now();
    const int opened = VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, target, &OnPositioned, nullptr, &out, &h);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    struct rusage after;
    getrusage(RUSAGE_THREAD, &after);
    r.openSumUs += us;
    if (us > r.openMaxUs) {
        // Whether the slowest open waited (voluntary switches) or was preempted.
        r.openMaxUs = us;
        r.worstWaits = after.ru_nvcsw - before.ru_nvcsw;
        r.worstPreemptions = after.ru_nivcsw - before.ru_nivcsw;
    }
    ++r.opens;
    if (opened != VXERR_NoError) {
        ++r.failures;
        return 0;
    }
    scratch = src;  // input is used in place and may be rewritten
    for (size_t at = 0; at < scratch.size(); at += 65536) {
        VX_InputData(h, scratch.data() + at, static_cast<int>(std::min<size_t>(65536, scratch.size() - at)));
    }
    VX_EndInput(h);
    VX_Close(h);
    if (!hash) {
        return 1;
    }
    if (target == VX_MP4) {
        MaskMp4Clock(out.bytes, 0, out.bytes.size());
    }
    return Fnv1a(out.bytes);
}

// A start line for the workers of a run: each one warms up (one conversion, untimed,
// so that its heap and the pages of its buffers exist), then waits for the others.
class StartLine {
public:
    explicit StartLine(int workers) : m_waiting(workers) {}
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_mu);
        if (--m_waiting == 0) {
            m_start = Clock::now();
            m_cv.notify_all();
        }
        m_cv.wait(lock, [&] { return m_waiting == 0; });
    }
    Clock::time_point Start() const { return m_start; }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    int m_waiting;
    Clock::time_point m_start;
};

struct Worker {
    VX_TYPE target;
    const Bytes* src;
    int conversions;
    uint64_t expected;
    Bytes scratch;
    Output out;

    void WarmUp()
    {
        ThreadResult ignored;
        out.bytes.reserve(src->size() + src->size() / 4);
        ConvertOnce(target, *src, scratch, out, ignored, false);
    }
    void Run(ThreadResult& r)
    {
        for (int i = 0; i < conversions; ++i) {
            if (ConvertOnce(target, *src, scratch, out, r, true) != expected) {
                ++r.mismatches;
            }
        }
    }
};

struct RunFigures {
    double mbps = 0;
    long voluntarySwitches = 0;
    double openMeanUs = 0;
    double openMaxUs = 0;
    long worstWaits = 0;
    long worstPreemptions = 0;
    int mismatches = 0;
    int failures = 0;
};

RunFigures Threads(const Workload& w, const Bytes& src, int threads, int conversions, uint64_t expected)
{
    std::vector<ThreadResult> results(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    StartLine line(threads);
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            Worker worker{w.target, &src, conversions, expected, Bytes(), Output()};
            worker.WarmUp();
            line.Arrive();
            worker.Run(results[i]);
        });
    }
    // The switches are counted over the whole run, warm-up included.
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    for (std::thread& t : pool) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - line.Start()).count();
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    RunFigures f;
    f.voluntarySwitches = after.ru_nvcsw - before.ru_nvcsw;
    int opens = 0;
    double openSum = 0;
    for (const ThreadResult& r : results) {
        openSum += r.openSumUs;
        opens += r.opens;
        if (r.openMaxUs > f.openMaxUs) {
            f.openMaxUs = r.openMaxUs;
            f.worstWaits = r.worstWaits;
            f.worstPreemptions = r.worstPreemptions;
        }
        f.mismatches += r.mismatches;
        f.failures += r.failures;
    }
    f.openMeanUs = opens > 0 ? openSum / opens : 0;
    f.mbps = static_cast<double>(src.size()) * threads * conversions / seconds / 1e6;
    return f;
}

// kProcesses children of one thread each, warmed up and started together; a child
// reports its mismatches when its conversions are done, before it exits.
RunFigures Processes(const Workload& w, const Bytes& src, int conversions, uint64_t expected)
{
    std::vector<pid_t> children;
    int ready[2];
    int go[2];
    int done[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(done) != 0) {
        return RunFigures();
    }
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            close(done[0]);
            Worker worker{w.target, &src, conversions, expected, Bytes(), Output()};
            worker.WarmUp();
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(go[0], &c, 1);  // the parent closes its end: all start together
            ThreadResult r;
            worker.Run(r);
            const unsigned char bad = static_cast<unsigned char>(std::min(r.mismatches + r.failures, 255));
            (void)!write(done[1], &bad, 1);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(ready[1]);
    close(go[0]);
    close(done[1]);
    for (int i = 0; i < kProcesses; ++i) {
        char c;
        (void)!read(ready[0], &c, 1);
    }
    const Clock::time_point t0 = Clock::now();
    close(go[1]);
    RunFigures f;
    int reported = 0;
    for (int i = 0; i < kProcesses; ++i) {
        unsigned char bad = 0;
        if (read(done[0], &bad, 1) == 1) {
            f.mismatches += bad;
            ++reported;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.failures += kProcesses - reported;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(ready[0]);
    close(done[0]);
    f.mbps = static_cast<double>(src.size()) * kProcesses * conversions / seconds / 1e6;
    return f;
}

double Median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The source files, made once in dir.
bool MakeSources(const std::string& dir)
{
    const std::string ts = dir + "/camera.ts";
    const std::string flv = dir + "/camera_alaw.flv";
    const std::string kav = dir + "/camera.kav";
    if (!Exists(ts) && !Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 -f lavfi "
                            "-i sine=frequency=440:sample_rate=48000:duration=20 -c:v libx264 -preset veryfast "
                            "-pix_fmt yuv420p -b:v 4M -maxrate 4M -bufsize 4M -g 50 -ac 1 -c:a aac -b:a 64k -f mpegts " +
                            ts)) {
        return false;
    }
    if (!Exists(flv) && !Run("ffmpeg -v error -y -i " + ts +
                             " -f lavfi -i sine=frequency=440:sample_rate=8000:duration=20 -map 0:v -map 1:a -c:v copy"
                             " -c:a pcm_alaw -ar 8000 -ac 1 -f flv " + flv)) {
        return false;
    }
    if (!Exists(kav)) {
        Bytes src = ReadAll(ts);
        VXHANDLE h = nullptr;
        if (VX_OpenFile(VX_KAV_FILE, kav.c_str(), static_cast<int>(kav.size()), &h) != VXERR_NoError) {
            return false;
        }
        for (size_t at = 0; at < src.size(); at += 65536) {
            VX_InputData(h, src.data() + at, static_cast<int>(std::min<size_t>(65536, src.size() - at)));
        }
        VX_EndInput(h);
        VX_Close(h);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/kavro-scaling";
    const int conversions = argc > 2 ? std::atoi(argv[2]) : 8;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
    Run("mkdir -p " + dir);
    VX_Init();
    if (!MakeSources(dir)) {
        std::fprintf(stderr, "could not make the sources in %s\n", dir.c_str());
        return 1;
    }
    std::printf("%d conversions per thread, median of %d runs; TZ=%s\n", conversions, repeats,
                std::getenv("TZ") != nullptr ? std::getenv("TZ") : "(unset)");
    std::printf("| workload | MB/s 1 | 2 | 4 | 8 | 12 | 15 | 15 processes | efficiency | open mean/max at 15 (us; the "
                "worst one's waits w and preemptions p) "
                "| voluntary switches at 15 | mismatches |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    int totalBad = 0;
    for (const Workload& w : kWorkloads) {
        const Bytes src = ReadAll(dir + "/" + w.source);
        if (src.empty()) {
            std::printf("| %s | no source |\n", w.name);
            continue;
        }
        // The single-threaded output every other run must repeat.
        Bytes scratch;
        Output out;
        ThreadResult first;
        const uint64_t expected = ConvertOnce(w.target, src, scratch, out, first, true);
        if (first.failures != 0 || out.bytes.empty()) {
            std::printf("| %s | open failed |\n", w.name);
            continue;
        }
        std::string row = std::string("| ") + w.name;
        int bad = 0;
        double openMean15 = 0;
        double openMax15 = 0;
        double switches15 = 0;
        std::string worstNote;
        std::vector<double> procs, ratios;
        for (int threads : kThreadCounts) {
            std::vector<double> mbps, mean, worst, switches;
            std::vector<std::string> worstNotes;
            for (int k = 0; k < repeats; ++k) {
                // 15 threads alternate with 15 processes, so that both meet the same load.
                if (threads == 15) {
                    const RunFigures p = Processes(w, src, conversions, expected);
                    procs.push_back(p.mbps);
                    bad += p.mismatches + p.failures;
                }
                const RunFigures f = Threads(w, src, threads, conversions, expected);
                if (threads == 15 && !procs.empty() && procs.back() > 0) {
                    ratios.push_back(f.mbps / procs.back());
                }
                mbps.push_back(f.mbps);
                mean.push_back(f.openMeanUs);
                worst.push_back(f.openMaxUs);
                worstNotes.push_back(std::to_string(f.worstWaits) + "w" + std::to_string(f.worstPreemptions) + "p");
                switches.push_back(static_cast<double>(f.voluntarySwitches));
                bad += f.mismatches + f.failures;
            }
            char cell[32];
            std::snprintf(cell, sizeof(cell), " | %.0f", Median(mbps));
            row += cell;
            if (threads == 15) {
                openMean15 = Median(mean);
                openMax15 = *std::max_element(worst.begin(), worst.end());
                worstNote = worstNotes[static_cast<size_t>(std::max_element(worst.begin(), worst.end()) - worst.begin())];
                switches15 = Median(switches);
            }
        }
        const double procMbps = Median(procs);
        char tail[160];
        std::snprintf(tail, sizeof(tail), " | %.0f | %.1f%% | %.0f / %.0f (%s) | %.0f | %d |", procMbps,
                      100.0 * Median(ratios), openMean15, openMax15, worstNote.c_str(),
                      switches15, bad);
        row += tail;
        std::printf("%s\n", row.c_str());
        std::fflush(stdout);
        totalBad += bad;
    }
    return totalBad == 0 ? 0 : 2;
}
