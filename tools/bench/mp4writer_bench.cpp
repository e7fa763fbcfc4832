// Throughput of the MP4 writer on one minute of 1080p H.264 at 25 fps with 48 kHz AAC:
// synthetic access units (SPS, PPS and four slices for key frames every two seconds, two
// slices otherwise) and ADTS frames, interleaved by time; the output is counted, not kept.
// Reports the input media bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Borlet/Borlet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Times the writer on prebuilt H.264 access units and ADTS frames, for one container type per run.
// AccessUnit strings units together from AppendNal, and the benchmark loop submits the same few
// buffers again and again in time order. Each iteration runs the full sequence of create handle,
// header, frames, tailer and destroy, while OnData adds the output sizes to a Counter reached
// through the user pointer.
void AppendNal(Bytes& au, uint8_t header, size_t size) {
    const uint8_t code[4] = {0, 0, 0, 1};
    au.insert(au.end(), code, code + 4);
    au.push_back(header);
    // The filler has no zero bytes, so it cannot form a start code by accident and split the unit.
    au.insert(au.end(), size, 0x5A);
}

// The size covers slice filler only; start codes, headers and parameter sets come on top. A key
// frame of 200000 has four slices of 50000 and measures 200058 bytes in all.
Bytes AccessUnit(bool key, size_t bytes) {
    Bytes au;
    if (key) {
        AppendNal(au, 0x67, 24);
        AppendNal(au, 0x68, 4);
    }
    const int slices = key ? 4 : 2;
    for (int i = 0; i < slices; ++i) AppendNal(au, key ? 0x65 : 0x41, bytes / slices);
    return au;
}

Bytes AdtsFrame(size_t payload) {
    // The ADTS length field counts its own 7-byte header and has 13 bits, so payloads above 8184
    // do not fit. For 380 the length is 387, and bytes 3 to 5 become 0x80, 0x30 and 0x7F.
    const size_t len = payload + 7;
    Bytes f = {0xFF, 0xF1, 0x4C, 0x80, 0, 0, 0xFC};  // AAC LC, 48 kHz, stereo
    f[3] |= static_cast<uint8_t>((len >> 11) & 3);
    f[4] = static_cast<uint8_t>(len >> 3);
    f[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
    f.insert(f.end(), payload, 0x21);
    return f;
}

struct Counter {
    uint64_t bytes = 0;
};

void OnData(BLOutputData* d, void* user) { static_cast<Counter*>(user)->bytes += static_cast<uint64_t>(d->data_size); }

void BM_Mp4Writer60s1080p(benchmark::State& state) {
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    const Bytes keyFrame = AccessUnit(true, 200000), pFrame = AccessUnit(false, 40000), audio = AdtsFrame(380);
    // Integer division drops the last half frame: 1500 video frames and 2812 audio frames.
    const int videoFrames = 60 * 25, audioFrames = 60 * 48000 / 1024;
    uint64_t mediaBytes = 0;
    for (auto _ : state) {
        Counter out;
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = &out;
        p.bl_datacb = OnData;
        BL_HANDLE h = BL_CreateHandle(type, &p);
        BLHeaderInfo header;
        std::memset(&header, 0, sizeof header);
        header.struct_size = sizeof header;
        header.pre_header_len = 256 * 1024;
        BL_CreateHeader(h, &header);
        int v = 0, a = 0;
        while (v < videoFrames || a < audioFrames) {
            // Audio time comes from the frame index, not from a running sum, so rounding never
            // builds up: 0, 21, 42, 64 ms.
            const uint32_t vt = static_cast<uint32_t>(v) * 40, at = static_cast<uint32_t>(uint64_t(a) * 1024000 / 48000);
            BLFrameInfo f;
            std::memset(&f, 0, sizeof f);
            f.struct_size = sizeof f;
            // The earlier frame goes first and video wins a tie; once one kind runs out the other
            // drains. The start is video 0, audio 0, audio 21, video 40, audio 42.
            if (a >= audioFrames || (v < videoFrames && vt <= at)) {
                const Bytes& au = v % 50 == 0 ? keyFrame : pFrame;
                f.frame_pointer = const_cast<uint8_t*>(au.data());
                f.frame_size = static_cast<uint32_t>(au.size());
                f.frame_type = BL_FRAME_TYPE_VIDEO;
                f.frame_sub_type = v % 50 == 0 ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P;
                f.frame_encode = BL_ENCODE_VIDEO_KV_H264;
                f.frame_time = 1000 + vt;
                f.frame_rate = 25;
                f.width = 1920;
                f.heigth = 1080;
                ++v;
            } else {
                f.frame_pointer = const_cast<uint8_t*>(audio.data());
                f.frame_size = static_cast<uint32_t>(audio.size());
                f.frame_type = BL_FRAME_TYPE_AUDIO;
                f.frame_encode = BL_ENCODE_AUDIO_AAC;
                f.frame_time = 1000 + at;
                f.sample_rate = 48000;
                f.channels = 2;
                f.bit_per_sample = 16;
                ++a;
            }
            mediaBytes += f.frame_size;
            BL_InputFrame(h, &f);
        }
        BL_CreateTailer(h, nullptr);
        // The handle goes before the Counter leaves scope, since its callback holds that address.
        BL_DestroyHandle(h);
        benchmark::DoNotOptimize(out.bytes);
    }
    // The benchmark library expects the total over all iterations, which is why mediaBytes is
    // never reset while the Counter is new each time.
    state.SetBytesProcessed(static_cast<int64_t>(mediaBytes));
}

}  // namespace

BENCHMARK(BM_Mp4Writer60s1080p)->Arg(BL_STREAM_TYPE_MP4)->Arg(BL_STREAM_TYPE_MP4_64)->Arg(BL_STREAM_TYPE_MP4_NOSEEK)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
