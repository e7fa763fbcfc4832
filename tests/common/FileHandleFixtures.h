// Header-only helpers for the demuxer's file-handle tests: inputs made once per process
// with ffmpeg, and a collector of one pass's callbacks that can wait for its end signal.
#ifndef KAVRO_TESTS_FILEHANDLEFIXTURES_H
#define KAVRO_TESTS_FILEHANDLEFIXTURES_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Quarn/Quarn.h"
#include "TestUtil.h"

namespace filefix {

struct WavInput {
    int rate = 0;
    int channels = 0;
    std::string path;
    std::string pcm;  // the same audio as ffmpeg decodes it to s16le
};

// Inputs, each made on first use in a process; "" when ffmpeg fails.
class Inputs {
public:
    // libx264 defaults (B-frames), 2 s GOPs, 25 fps, 6 s.
    const std::string& H264() { return Once(h264, ".h264", Src() + "-t 6 -c:v libx264 -g 50 -f h264"); }
    const std::string& Hevc()
    {
        return Once(hevc, ".hevc", Src() + "-t 4 -c:v libx265 -x265-params log-level=error:keyint=50 -f hevc");
    }
    const std::string& M2v() { return Once(m2v, ".m2v", Src() + "-t 4 -c:v mpeg2video -bf 2 -g 25 -b:v 1M -f mpeg2video"); }
    const std::string& M4v() { return Once(m4v, ".m4v", Src() + "-t 4 -c:v mpeg4 -bf 2 -g 25 -b:v 1M -f m4v"); }
    // A larger H.264 file, so that a pass lasts a while.
    const std::string& Big()
    {
        return Once(big, ".h264",
                    "-f lavfi -i testsrc2=size=640x360:rate=25 -pix_fmt yuv420p -t 12 -c:v libx264 -preset ultrafast "
                    "-b:v 4M -g 50 -f h264");
    }
    // 3 s of a sine at several rates, mono and stereo; empty when ffmpeg fails.
    const std::vector<WavInput>& Wavs()
    {
        if (!wavsMade) {
            wavsMade = true;
            const int formats[][2] = {{8000, 1}, {11025, 2}, {22050, 1}, {44100, 2}, {48000, 1}};
            for (const auto& f : formats) {
                WavInput w;
                w.rate = f[0];
                w.channels = f[1];
                w.path = testutil::TempPath(".wav");
                w.pcm = testutil::TempPath(".raw");
                if (!testutil::Ffmpeg("-f lavfi -i sine=f=440:sample_rate=" + std::to_string(w.rate) + " -t 3 -ac " +
                                      std::to_string(w.channels) + " -c:a pcm_s16le -f wav '" + w.path + "'") ||
                    !testutil::Ffmpeg("-i '" + w.path + "' -f s16le -c:a pcm_s16le '" + w.pcm + "'")) {
                    wavs.clear();
                    break;
                }
                wavs.push_back(w);
            }
        }
        return wavs;
    }

private:
    static std::string Src() { return "-f lavfi -i testsrc2=size=320x240:rate=25 -pix_fmt yuv420p "; }
    static const std::string& Once(std::string& path, const char* ext, const std::string& args)
    {
        if (path.empty()) {
            const std::string out = testutil::TempPath(ext);
            path = testutil::Ffmpeg(args + " '" + out + "'") ? out : "-";
        }
        static const std::string none;
        return path == "-" ? none : path;
    }

    std::string h264, hevc, m2v, m4v, big;
    std::vector<WavInput> wavs;
    bool wavsMade = false;
};

inline Inputs& Made()
{
    static Inputs in;
    return in;
}

#define NEED_FILE_TOOLS()        \
    do {                         \
        SKIP_WITHOUT("ffmpeg");  \
        SKIP_WITHOUT("ffprobe"); \
    } while (0)

// What one pass of a file handle reported. Start the pass with Index and Info as the
// callbacks and the collector as the user value.
struct Pass {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<QN_FRAME_INFO> frames;
    std::vector<QN_INDEX_INFO> index;
    std::vector<int> progress;
    int ends = 0;
    int errorAtEnd = -1;    // QN_GetLastError inside the end signal
    int processAtEnd = -1;  // QN_GetProcess inside the end signal
    int fileInfos = 0;
    QN_FILE_INFO fileInfo{};
    // The handle, for calls from inside the callbacks; set it before the pass starts.
    std::atomic<void*> handle{nullptr};
    // Called for every entry, after it was recorded; answers the callback's result.
    std::function<int(Pass&, size_t entry)> onEntry;
    std::function<void(Pass&)> onEnd;

    static int Index(void* object, QN_FRAME_INFO* frame, QN_INDEX_INFO* info, int process, void* user)
    {
        (void)object;
        Pass& p = *static_cast<Pass*>(user);
        if (frame == nullptr && info == nullptr) {
            void* h = p.handle.load();
            const int error = h != nullptr ? QN_GetLastError(h) : -1;
            int now = -1;
            if (h != nullptr) QN_GetProcess(h, &now);
            if (p.onEnd) p.onEnd(p);
            std::lock_guard<std::mutex> lock(p.mu);
            ++p.ends;
            p.errorAtEnd = error;
            p.processAtEnd = now;
            p.progress.push_back(process);
            p.cv.notify_all();
            return 0;
        }
        size_t entry = 0;
        {
            std::lock_guard<std::mutex> lock(p.mu);
            entry = p.frames.size();
            p.frames.push_back(frame != nullptr ? *frame : QN_FRAME_INFO{});
            p.index.push_back(info != nullptr ? *info : QN_INDEX_INFO{});
            p.progress.push_back(process);
        }
        return p.onEntry ? p.onEntry(p, entry) : 0;
    }

    static int Info(void* object, QN_FILE_INFO* info, void* user)
    {
        (void)object;
        Pass& p = *static_cast<Pass*>(user);
        std::lock_guard<std::mutex> lock(p.mu);
        ++p.fileInfos;
        if (info != nullptr) p.fileInfo = *info;
        return 0;
    }

    // Waits for the end signal; false when it did not come in time.
    bool WaitEnd(int seconds = 120)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return ends > 0; });
    }
    size_t Entries()
    {
        std::lock_guard<std::mutex> lock(mu);
        return frames.size();
    }
};

}  // namespace filefix

#endif
