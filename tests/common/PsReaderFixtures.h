// Runs the PS reader over bytes fed in pieces and keeps copies of every frame it hands out.
#ifndef KAVRO_TESTS_PSREADERFIXTURES_H
#define KAVRO_TESTS_PSREADERFIXTURES_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/LogicData.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"

namespace psread {

// The record's fields as plain (aligned) copies, and the record itself.
struct Frame {
    int frameType = 0, frameSubType = 0, frameEncodeType = 0, streamType = 0, streamLen = 0, frameLen = 0;
    int timeStamp = 0, frameSeq = 0, width = 0, height = 0, frameRate = 0, deinterlace = 0;
    int samplesPerSec = 0, bitsPerSample = 0, channels = 0, curChannel = 0, totalChannels = 0;
    int incompleteFrameFlag = 0;
    unsigned audioBitrate = 0;
    QN_TIME frameTime{};
    Kavro::Quarn::FrameInfo info;
    std::vector<uint8_t> data;  // the elementary-stream bytes
    std::vector<uint8_t> pack;  // the container bytes the frame came in
    int readerType = 0;         // GetType() when the frame came out
};

class Sink : public Kavro::Quarn::IFrameCallBack {
public:
    int OnFrame(Kavro::Quarn::FrameInfo* f, Kavro::Quarn::ExtKVAVIFrameInfo*, void*) override {
        Frame fr;
        fr.info = *f;
        fr.frameType = f->frameType;
        fr.frameSubType = f->frameSubType;
        fr.frameEncodeType = f->frameEncodeType;
        fr.streamType = f->streamType;
        fr.streamLen = f->streamLen;
        fr.frameLen = f->frameLen;
        fr.timeStamp = f->timeStamp;
        fr.frameSeq = f->frameSeq;
        fr.width = f->width;
        fr.height = f->height;
        fr.frameRate = f->frameRate;
        fr.deinterlace = f->deinterlace;
        fr.samplesPerSec = f->samplesPerSec;
        fr.bitsPerSample = f->bitsPerSample;
        fr.channels = f->channels;
        fr.curChannel = f->curChannel;
        fr.totalChannels = f->totalChannels;
        fr.incompleteFrameFlag = f->incompleteFrameFlag;
        fr.audioBitrate = f->audioBitrate;
        std::memcpy(&fr.frameTime, &f->frameTime, sizeof fr.frameTime);
        if (f->streamPointer != nullptr && f->streamLen > 0) fr.data.assign(f->streamPointer, f->streamPointer + f->streamLen);
        if (f->framePointer != nullptr && f->frameLen > 0) fr.pack.assign(f->framePointer, f->framePointer + f->frameLen);
        fr.readerType = reader != nullptr ? reader->GetType() : 0;
        frames.push_back(fr);
        return 0;
    }
    std::vector<Frame> frames;
    Kavro::Quarn::CPSStream* reader = nullptr;
};

struct Run {
    std::vector<Frame> frames;
    int type = 0;
    int maxRetained = 0;  // largest logic data size seen after a parse call
};

// Feeds the pieces (sizes summing to data.size()) and flushes at the end.
inline Run Read(std::vector<uint8_t>& data, const std::vector<size_t>& pieces,
                const std::function<void(Kavro::Quarn::CPSStream&)>& setup = nullptr) {
    Kavro::Quarn::CPSStream reader;
    if (setup) setup(reader);
    Kavro::Quarn::CLogicData logic;
    Sink sink;
    sink.reader = &reader;
    Run run;
    size_t off = 0;
    for (size_t n : pieces) {
        logic.JoinData(data.data() + off, static_cast<int>(n));
        reader.ParseData(&logic, &sink);
        unsigned char* rest = nullptr;
        int restLen = 0;
        logic.GetRemainData(&rest, &restLen);
        if (restLen > run.maxRetained) run.maxRetained = restLen;
        off += n;
    }
    reader.FlushBuffer(&logic, &sink);
    run.frames = sink.frames;
    run.type = reader.GetType();
    return run;
}

inline std::vector<Frame> OfType(const std::vector<Frame>& all, int type) {
    std::vector<Frame> out;
    for (const Frame& f : all)
        if (f.frameType == type) out.push_back(f);
    return out;
}

}  // namespace psread

#endif
