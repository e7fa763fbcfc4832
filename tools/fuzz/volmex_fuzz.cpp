// Fuzz target for the conversion path: the input chooses a target (raw frames or a KAV
// target, which passes KAV sources through), an optional source type or detection, an
// optional key and the piece sizes, and is pushed through VX_InputData and VX_EndInput.
// Every byte handed to a callback is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Volmex/Volmex.h"

namespace {

const int kSources[] = {VX_SRC_STREAM_TYPE_UNKNOWN, VX_SRC_STREAM_TYPE_UNKNOWN, VX_SRC_STREAM_TYPE_KVSTD,
                        VX_SRC_STREAM_TYPE_RAW_H264, VX_SRC_STREAM_TYPE_RAW_H265, VX_SRC_STREAM_TYPE_PS,
                        VX_SRC_STREAM_TYPE_TS,       VX_SRC_STREAM_TYPE_FLV,      VX_SRC_STREAM_TYPE_AVI};
const int kTargets[] = {VX_RAW,    VX_KAV_STREAM, VX_PS,    VX_RZPS,  VX_PELMPS, VX_KVPS, VX_RNOXPS,
                        VX_TS,     VX_RNOXTS,     VX_FIMBTS, VX_KVTS, VX_MP4,    VX_MP4_NOSEEK, VX_MOV64};

volatile unsigned g_sink;

void Touch(const unsigned char* p, int n)
{
    unsigned sum = 0;
    if (p != nullptr && n > 0) {
        for (int i = 0; i < n; ++i) sum += p[i];
    }
    g_sink = g_sink + sum;
}

void OnFrame(VX_FRAME_INFO* info, unsigned char* data, int length, void*)
{
    g_sink = g_sink + static_cast<unsigned>(info->nFrameType);
    Touch(data, length);
}

void OnPackets(unsigned char* data, int length, int64_t, int64_t, void*)
{
    Touch(data, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint8_t pieceSeed = data[1];
    const uint8_t keyFlag = data[2];
    data += 3;
    size -= 3;
    const int source = kSources[mode % (sizeof(kSources) / sizeof(kSources[0]))];
    const int target = kTargets[(mode >> 4) % (sizeof(kTargets) / sizeof(kTargets[0]))];

    VXHANDLE h = nullptr;
    if (VX_OpenProc(static_cast<VX_SRC_STREAM_TYPE>(source), static_cast<VX_TYPE>(target),
                    target == VX_RAW ? nullptr : OnPackets, OnFrame, nullptr, &h) != VXERR_NoError) {
        return 0;
    }
    if ((keyFlag & 1) != 0 && size >= 16) {
        VX_SetExtInfo(h, "Decryptkey_aes", data, 16);
    }
    // The conversion may rewrite its input in place: it gets a writable copy.
    std::vector<unsigned char> bytes(data, data + size);
    size_t at = 0;
    unsigned seed = pieceSeed;
    while (at < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % ((pieceSeed & 0x80) != 0 ? 64 : 4096);
        if (n > bytes.size() - at) n = bytes.size() - at;
        VX_InputData(h, bytes.data() + at, static_cast<int>(n));
        at += n;
    }
    VX_InputData(h, nullptr, 0);
    VX_EndInput(h);
    VX_Close(h);
    return 0;
}
