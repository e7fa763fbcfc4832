// Runs bytes through the public demuxer (QN_*) as a caller does: pieces of given sizes,
// every frame taken after each piece, a flush at the end. Keeps a copy of each frame.
#ifndef KAVRO_TESTS_COMMON_QUARNFEEDFIXTURES_H
#define KAVRO_TESTS_COMMON_QUARNFEEDFIXTURES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "Quarn/Quarn.h"

namespace qnfix {

struct Frame {
    QN_FRAME_INFO f;
    std::vector<uint8_t> payload;
};

struct Run {
    int streamType = 0;  // what the handle answers after the run
    std::vector<Frame> frames;

    std::vector<Frame> Of(int frameType) const {
        std::vector<Frame> out;
        for (const Frame& x : frames)
            if (x.f.frameType == frameType) out.push_back(x);
        return out;
    }
};

inline void Take(void* h, Run& run) {
    QN_FRAME_INFO f;
    std::memset(&f, 0, sizeof(f));
    while (QN_GetOneFrame(h, &f) == QN_SUCCESS) {
        Frame x{f, {}};
        if (f.streamPointer != nullptr && f.streamLen > 0) x.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
        x.f.streamPointer = nullptr;
        x.f.framePointer = nullptr;
        run.frames.push_back(x);
        std::memset(&f, 0, sizeof(f));
    }
}

// streamType 0 lets the demuxer detect the format.
inline Run Feed(int streamType, const std::vector<uint8_t>& input, const std::vector<size_t>& pieces) {
    std::vector<uint8_t> data = input;
    void* h = streamType == 0 ? QN_CreateQuarn(0) : QN_CreateQuarnEx(streamType, 0);
    Run run;
    size_t at = 0;
    for (size_t n : pieces) {
        if (n == 0) continue;
        QN_ParseData(h, data.data() + at, static_cast<int>(n));
        Take(h, run);
        at += n;
    }
    QN_FlushBuffer(h);
    Take(h, run);
    QN_GetStreamType(h, &run.streamType);
    QN_Destroy(h);
    return run;
}

}  // namespace qnfix

#endif
