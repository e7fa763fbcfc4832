// Fuzz target for the demuxer's file handles: the input becomes a file in memory, and the
// first bytes choose the stream type (or detection), the pass (whole file, base read or a
// slice); after the pass every indexed frame is read by index, frames are read in file
// order and the seeks run, and the bytes behind every frame pointer are read.
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Quarn/Quarn.h"

namespace {

// Detection (0) and every stream type with a file reader.
const int kTypes[] = {
    0,
    QN_STREAM_TYPE_MPEG4,
    QN_STREAM_TYPE_WAV,
    QN_STREAM_TYPE_RAW_MPEG4,
    QN_STREAM_TYPE_RAW_H264,
    QN_STREAM_TYPE_RAW_H265,
    QN_STREAM_TYPE_RAW_MPEG2,
    QN_STREAM_TYPE_RAW_SVAC,
    QN_STREAM_TYPE_TS,
    QN_STREAM_TYPE_FLV,
    QN_STREAM_TYPE_HUANGHE,
    QN_STREAM_TYPE_LANGCHI,
    QN_STREAM_TYPE_TDWY,
    QN_STREAM_TYPE_LVFF,
    QN_STREAM_TYPE_MDVRX,
    QN_STREAM_TYPE_PU8000,
    QN_STREAM_TYPE_DVR,
    QN_STREAM_TYPE_ZWSJ,
    QN_STREAM_TYPE_SANLI,
    QN_STREAM_TYPE_MP4,
    QN_STREAM_TYPE_ASF,
    QN_STREAM_TYPE_IFV,
    QN_STREAM_TYPE_PS,
    QN_STREAM_TYPE_HIK_PS,
    QN_STREAM_TYPE_HENGYI,
    QN_STREAM_TYPE_DALI,
    QN_STREAM_TYPE_KVSTD,
    QN_STREAM_TYPE_OLD,
    QN_STREAM_TYPE_MP3,
    QN_STREAM_TYPE_AAC_ADTS,
    QN_STREAM_TYPE_HIK_PRIVATE,
    QN_STREAM_TYPE_QMAV,
    QN_STREAM_TYPE_STAR,
    QN_STREAM_TYPE_KVPS,
    QN_STREAM_TYPE_KAER,
    QN_STREAM_TYPE_AVI,
};

volatile unsigned g_sink;

void Touch(const uint8_t* p, int n)
{
    unsigned sum = 0;
    if (p != nullptr && n > 0) {
        for (int i = 0; i < n; ++i) sum += p[i];
    }
    g_sink = g_sink + sum;
}

void TouchFrame(const QN_FRAME_INFO& f)
{
    Touch(f.streamPointer, f.streamLen);
    Touch(f.framePointer, f.frameLen);
}

struct Pass {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
};

int OnIndex(void*, QN_FRAME_INFO* frame, QN_INDEX_INFO* info, int, void* user)
{
    Pass& pass = *static_cast<Pass*>(user);
    if (frame == nullptr && info == nullptr) {
        std::lock_guard<std::mutex> lock(pass.mu);
        pass.ended = true;
        pass.cv.notify_all();
        return 0;
    }
    if (frame != nullptr) TouchFrame(*frame);
    return 0;
}

int OnInfo(void*, QN_FILE_INFO*, void*) { return 0; }

// The file every input is written to: memory behind a descriptor, opened by its path.
const char* InputPath()
{
    static char path[64] = {0};
    if (path[0] == 0) {
        const int fd = memfd_create("quarnfile_fuzz", 0);
        if (fd < 0) return nullptr;
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    return path;
}

bool WriteInput(const char* path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    return ok;
}

void ReadAfterThePass(void* h, int64_t size)
{
    int count = 0;
    QN_GetIndexCount(h, -1, &count);
    QN_INDEX_INFO infos[64];
    int got = 0;
    QN_GetAllIndex(h, -1, infos, nullptr, 64, &got);
    for (int k = 0; k < count && k < 300; ++k) {
        QN_INDEX_INFO info;
        std::memset(&info, 0, sizeof info);
        info.index = k;
        QN_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof frame);
        if (QN_GetFrameByIndex(h, &info, &frame) == 0) TouchFrame(frame);
    }
    const struct {
        int kind;  // 0 read, 1 seek by time, 2 seek by offset (key frame), 3 exact offset
        int64_t at;
    } steps[] = {{0, 300}, {1, 1500}, {0, 20}, {2, size / 2}, {0, 20}, {3, size / 3}, {0, 20}, {1, 0}, {0, 20}};
    for (const auto& step : steps) {
        if (step.kind == 1) QN_FileSeekByTime(h, static_cast<unsigned>(step.at));
        if (step.kind == 2) QN_FileSeekByOffset(h, step.at, QN_SEEK_I_FRAME);
        if (step.kind == 3) QN_FileSeekByOffset(h, step.at, QN_SEEK_PRECISE_OFFSET);
        if (step.kind != 0) continue;
        for (int64_t n = 0; n < step.at; ++n) {
            int64_t offset = 0;
            QN_FRAME_INFO frame;
            std::memset(&frame, 0, sizeof frame);
            if (QN_FileReadOneFrame(h, &offset, &frame) != 0) break;
            TouchFrame(frame);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint8_t sliceFrom = data[1], sliceLen = data[2];
    data += 3;
    size -= 3;
    const char* path = InputPath();
    if (path == nullptr || !WriteInput(path, data, size)) return 0;
    // Bits 4 and 5 choose the pass; the other six the type, 0 for detection.
    const unsigned pick = (mode & 0x0Fu) | ((mode & 0xC0u) >> 2);
    const int type = kTypes[pick % (sizeof(kTypes) / sizeof(kTypes[0]))];
    void* h = QN_CreateFileHandle(type, const_cast<char*>(path));
    if (h == nullptr) return 0;
    if (mode & 0x10) QN_SetParam(h, QN_READ_BY_NO_INDEX, nullptr, 0);
    Pass pass;
    int started = 0;
    if ((mode & 0x30) == 0x20) {
        // A slice: its bounds as parts of the input in 256ths.
        QN_Destroy(h);
        const int64_t from = static_cast<int64_t>(size) * sliceFrom / 256;
        const int64_t len = static_cast<int64_t>(size) * sliceLen / 256;
        h = QN_CreateSliceParser(const_cast<char*>(path), &OnIndex, &pass, from, len);
        if (h == nullptr) return 0;
    } else {
        started = QN_FileParser(h, &OnIndex, &OnInfo, &pass);
    }
    if (started == 0) {
        std::unique_lock<std::mutex> lock(pass.mu);
        pass.cv.wait(lock, [&] { return pass.ended; });
    }
    if (started == 0) ReadAfterThePass(h, static_cast<int64_t>(size));
    QN_Destroy(h);
    return 0;
}
