// What a conversion costs while many are open in one process: idle, after a second of a
// camera's transport stream, and as address space for a TS target. The figures come
// from /proc/self/status; sanitizer allocators change them, so those builds skip.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "TsFixtures.h"
#include "Volmex/Volmex.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVRO_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAVRO_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A field of /proc/self/status in KiB.
long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::stol(line.substr(n + 1));
        }
    }
    return -1;
}

void Discard(unsigned char*, int, int64_t, int64_t, void*) {}

// Runs the measurement in a fresh child, so that no earlier test's heap is reused: its
// figure, or -1 when the child failed.
double InChild(const std::function<double()>& measure)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // glibc moves its mmap threshold up the first time a large block is freed, in
        // whichever process and library frees it, so the child would inherit a threshold
        // that depends on what the parent happened to free: fixed at its default, every
        // child measures the same allocator.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        const double figure = measure();
        const ssize_t n = write(fds[1], &figure, sizeof(figure));
        _exit(n == static_cast<ssize_t>(sizeof(figure)) ? 0 : 1);
    }
    close(fds[1]);
    double figure = -1;
    if (pid < 0 || read(fds[0], &figure, sizeof(figure)) != static_cast<ssize_t>(sizeof(figure))) {
        figure = -1;
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    return figure;
}

std::vector<VXHANDLE> Open(VX_TYPE target, int count)
{
    std::vector<VXHANDLE> handles;
    for (int i = 0; i < count; ++i) {
        VXHANDLE h = nullptr;
        if (VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, target, &Discard, nullptr, nullptr, &h) != 0 || h == nullptr) {
            break;
        }
        handles.push_back(h);
    }
    return handles;
}

void Feed(const std::vector<VXHANDLE>& handles, const Bytes& src)
{
    Bytes copy;
    for (VXHANDLE h : handles) {
        copy = src;
        for (size_t at = 0; at < copy.size(); at += 65536) {
            VX_InputData(h, copy.data() + at, static_cast<int>(std::min<size_t>(65536, copy.size() - at)));
        }
    }
}

void Close(const std::vector<VXHANDLE>& handles)
{
    for (VXHANDLE h : handles) {
        VX_Close(h);
    }
}

// The source, and its largest PES payload (the largest frame a conversion holds).
Bytes CameraSecond(size_t* largest)
{
    const std::string path = tsfix::MakeCameraTs(1);
    if (path.empty()) {
        return Bytes();
    }
    Bytes src = testutil::ReadFile(path);
    bool ok = false;
    const std::vector<tsfix::Packet> packets = tsfix::Walk(src, &ok);
    *largest = 0;
    for (const tsfix::Pes& pes : tsfix::CollectPes(packets, {0x100, 0x101})) {
        *largest = std::max(*largest, pes.payload.size());
    }
    return src;
}

class VxMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef KAVRO_SANITIZED_ALLOCATOR
        GTEST_SKIP() << "a sanitizer's allocator changes what a conversion costs";
#endif
    }
};

// The cost per conversion of count conversions to target, each fed src, in KiB of the
// status field: -1 when not all of them opened.
double PerConversion(VX_TYPE target, int count, const Bytes& src, const char* field)
{
    return InChild([&]() -> double {
        // One conversion first, fed the same source, so that what the process sets up once
        // is not counted (the allocator's own settling included: glibc raises its mmap
        // threshold the first time a large block is freed, whichever library frees it).
        const std::vector<VXHANDLE> first = Open(target, 1);
        Feed(first, src);
        Close(first);
        const long before = StatusKiB(field);
        const std::vector<VXHANDLE> handles = Open(target, count);
        if (handles.size() != static_cast<size_t>(count)) {
            return -1;
        }
        Feed(handles, src);
        const long after = StatusKiB(field);
        Close(handles);
        return static_cast<double>(after - before) / count;
    });
}

TEST_F(VxMemory, IdleConversionsCostUnderTenKiBEach)
{
    for (VX_TYPE target : {VX_PS, VX_TS, VX_MP4}) {
        const double each = PerConversion(target, 4095, Bytes(), "VmRSS");
        std::printf("target %d: %.2f KiB RSS per idle conversion\n", target, each);
        EXPECT_GE(each, 0) << "target " << target;
        EXPECT_LT(each, 10.0) << "target " << target;
    }
}

TEST_F(VxMemory, TsSourceConversionsFedASecondCostUnder300KiBEach)
{
    size_t largest = 0;
    const Bytes src = CameraSecond(&largest);
    if (src.empty()) {
        GTEST_SKIP() << "ffmpeg could not make the source";
    }
    for (VX_TYPE target : {VX_PS, VX_TS, VX_MP4}) {
        const double each = PerConversion(target, 1000, src, "VmRSS");
        std::printf("target %d: %.1f KiB RSS per conversion fed a second (largest frame %zu bytes)\n", target, each,
                    largest);
        EXPECT_GE(each, 0) << "target " << target;
        EXPECT_LT(each, 300.0) << "target " << target;
    }
}

TEST_F(VxMemory, TsTargetReservesLittleBeyondItsLargestFrame)
{
    size_t largest = 0;
    const Bytes src = CameraSecond(&largest);
    if (src.empty()) {
        GTEST_SKIP() << "ffmpeg could not make the source";
    }
    const double each = PerConversion(VX_TS, 1000, src, "VmData");
    std::printf("%.1f KiB VmData per TS-target conversion (largest frame %zu bytes)\n", each, largest);
    EXPECT_GE(each, 0);
    EXPECT_LT(each, 512.0 + static_cast<double>(largest) / 1024.0);
}

}  // namespace
