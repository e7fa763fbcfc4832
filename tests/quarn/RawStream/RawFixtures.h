// Header-only helpers for the raw-stream reader tests: a frame collector and a driver
// that feeds a reader an input in pieces and flushes it.
#ifndef KAVRO_TESTS_RAWFIXTURES_H
#define KAVRO_TESTS_RAWFIXTURES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "IAnalyzer/IFrameCallBack.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "Memory/LogicData.h"
#include "TestUtil.h"

namespace rawfix {

// What a test compares of one delivered frame; the bytes are checked at delivery.
struct Got {
    int type, sub, enc, streamType, seq, err, w, h, rate, ts;
    int samples, bits, channels;
    int streamLen, frameLen;
    int payloadOffset;  // streamPointer - framePointer
    uint32_t crc;       // of the streamLen payload bytes
    std::vector<uint8_t> head;  // first bytes of the payload
};

class Collector : public Kavro::Quarn::IFrameCallBack {
public:
    int OnFrame(Kavro::Quarn::FrameInfo* f, Kavro::Quarn::ExtKVAVIFrameInfo*, void*) override {
        Got g;
        g.type = f->frameType;
        g.sub = f->frameSubType;
        g.enc = f->frameEncodeType;
        g.streamType = f->streamType;
        g.seq = f->frameSeq;
        g.err = f->errorFlags;
        g.w = f->width;
        g.h = f->height;
        g.rate = f->frameRate;
        g.ts = f->timeStamp;
        g.samples = f->samplesPerSec;
        g.bits = f->bitsPerSample;
        g.channels = f->channels;
        g.streamLen = f->streamLen;
        g.frameLen = f->frameLen;
        uint8_t* sp = f->streamPointer;
        uint8_t* fp = f->framePointer;
        g.payloadOffset = static_cast<int>(sp - fp);
        g.crc = g.streamLen > 0 && sp != nullptr ? testutil::Crc32(sp, static_cast<size_t>(g.streamLen)) : 0;
        if (sp != nullptr && g.streamLen > 0) g.head.assign(sp, sp + (g.streamLen < 8 ? g.streamLen : 8));
        frames.push_back(g);
        return 0;
    }
    std::vector<Got> frames;
};

// Feeds data in the given piece sizes (used in place, as the demuxer does) and flushes.
inline std::vector<Got> Feed(Kavro::Quarn::IStreamAnalzyer& reader, std::vector<uint8_t>& data,
                             const std::vector<size_t>& pieces, bool flush = true) {
    Collector col;
    Kavro::Quarn::CLogicData logic;
    size_t off = 0;
    for (size_t n : pieces) {
        if (n == 0) continue;
        logic.JoinData(data.data() + off, static_cast<int>(n));
        reader.ParseData(&logic, &col);
        off += n;
    }
    if (flush) reader.FlushBuffer(&logic, &col);
    return col.frames;
}

}  // namespace rawfix

#endif
