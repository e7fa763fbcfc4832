// Helpers of the converter tests: a raw-target conversion driven through the exported
// functions and the same bytes cut by the demuxer's own functions, for comparison.
#ifndef KAVRO_TESTS_VXTESTUTIL_H
#define KAVRO_TESTS_VXTESTUTIL_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "Quarn/Quarn.h"
#include "Volmex/Volmex.h"

namespace vxtest {

using Bytes = std::vector<uint8_t>;

// Both functions below fill this one flat form, so a converted frame and a demuxed one can be
// compared field by field. Fields that do not belong to the frame's type keep 0 on both sides.
struct Frame {
    int type = 0, subType = 0, encode = 0, width = 0, height = 0, rate = 0;
    int channels = 0, sampleRate = 0, bits = 0;
    int64_t pts = 0;
    int valid = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    Bytes data;
    // Exact match on each field and on the payload bytes. A field added to Frame has to be added
    // here too, or a difference in it goes unnoticed.
    bool operator==(const Frame& o) const
    {
        return type == o.type && subType == o.subType && encode == o.encode && width == o.width &&
               height == o.height && rate == o.rate && channels == o.channels && sampleRate == o.sampleRate &&
               bits == o.bits && pts == o.pts && valid == o.valid && year == o.year && month == o.month &&
               day == o.day && hour == o.hour && minute == o.minute && second == o.second && ms == o.ms &&
               data == o.data;
    }
};

inline Frame FromVx(const VX_FRAME_INFO& i, const uint8_t* data, int length)
{
    Frame f;
    f.type = i.nFrameType;
    f.subType = i.nFrameSubType;
    f.valid = i.nValid;
    f.pts = i.pts;
    f.year = i.nYear, f.month = i.nMonth, f.day = i.nDay, f.hour = i.nHour, f.minute = i.nMinute;
    f.second = i.nSecond, f.ms = i.nMilliSecond;
    // Only the part of Info that belongs to the frame type is read. A data frame (type 3) takes
    // neither branch and leaves encode, width and the rest at 0, as FromQn does.
    if (i.nFrameType == 1) {
        f.encode = static_cast<int>(i.Info.video.nEncodeType);
        f.width = static_cast<int>(i.Info.video.nWidth);
        f.height = static_cast<int>(i.Info.video.nHeight);
        f.rate = static_cast<int>(i.Info.video.nFrameRate);
    } else if (i.nFrameType == 2) {
        f.encode = static_cast<int>(i.Info.audio.nEncodeType);
        f.channels = static_cast<int>(i.Info.audio.nChannel);
        f.sampleRate = static_cast<int>(i.Info.audio.nSampleRate);
        f.bits = static_cast<int>(i.Info.audio.nBitPerSample);
    }
    if (data != nullptr && length > 0) {
        f.data.assign(data, data + length);
    }
    return f;
}

inline Frame FromQn(const QN_FRAME_INFO& q)
{
    Frame f;
    f.type = q.frameType;
    f.subType = q.frameSubType;
    // Turned round to match nValid: errorFlags 0 gives 1, any other value gives 0.
    f.valid = q.errorFlags == 0 ? 1 : 0;
    f.pts = q.timeStamp;
    f.year = q.frameTime.nYear, f.month = q.frameTime.nMonth, f.day = q.frameTime.nDay;
    f.hour = q.frameTime.nHour, f.minute = q.frameTime.nMinute, f.second = q.frameTime.nSecond;
    f.ms = q.frameTime.nMilliSecond;
    if (q.frameType == 1) {
        f.encode = q.frameEncodeType, f.width = q.width, f.height = q.height, f.rate = q.frameRate;
    } else if (q.frameType == 2) {
        f.encode = q.frameEncodeType, f.channels = q.channels, f.sampleRate = q.samplesPerSec;
        f.bits = q.bitsPerSample;
    }
    if (q.streamPointer != nullptr && q.streamLen > 0) {
        f.data.assign(q.streamPointer, q.streamPointer + q.streamLen);
    }
    return f;
}

struct Sink {
    std::vector<Frame> frames;
};

// user must point to a Sink that lives until the handle is closed. The payload is copied, so the
// stored frame does not depend on data after the return.
inline void CollectFrame(VX_FRAME_INFO* info, unsigned char* data, int length, void* user)
{
    static_cast<Sink*>(user)->frames.push_back(FromVx(*info, data, length));
}

// When the open fails, end keeps -1 and both vectors stay empty.
struct RawRun {
    std::vector<Frame> frames;
    std::vector<int> answers;  // of every VX_InputData
    int end = -1;
};

// Pushes the bytes in the given pieces into a raw-target conversion (detecting the
// source unless srcType is given), ends and closes it.
inline RawRun ConvertRaw(const Bytes& input, const std::vector<size_t>& pieces, int srcType = 0)
{
    RawRun run;
    Sink sink;
    VXHANDLE h = nullptr;
    if (VX_OpenProc(static_cast<VX_SRC_STREAM_TYPE>(srcType), VX_RAW, nullptr, CollectFrame, &sink, &h) != 0) {
        return run;
    }
    Bytes data = input;  // the conversion may rewrite its input
    size_t at = 0;
    // The pieces are consecutive and their sum must not exceed the input size: for 100 bytes, {3,
    // 97} passes offsets 0 and 3.
    for (size_t n : pieces) {
        run.answers.push_back(VX_InputData(h, data.data() + at, static_cast<int>(n)));
        at += n;
    }
    run.end = VX_EndInput(h);
    VX_Close(h);
    // Copied only after the end of input, because that call can still deliver the last frame.
    run.frames = sink.frames;
    return run;
}

// The same bytes cut by a demuxer handle of its own, flushed at the end.
inline std::vector<Frame> Demux(const Bytes& input, const std::vector<size_t>& pieces, int srcType = 0)
{
    std::vector<Frame> out;
    void* q = srcType != 0 ? QN_CreateQuarnEx(srcType, 1 << 20) : QN_CreateQuarn(1 << 20);
    if (q == nullptr) {
        return out;
    }
    Bytes data = input;
    size_t at = 0;
    auto drain = [&] {
        QN_FRAME_INFO f;
        // f is cleared before each request, so no value of the frame before can show up in the
        // next one.
        while (std::memset(&f, 0, sizeof f), QN_GetOneFrame(q, &f) == 0) {
            out.push_back(FromQn(f));
        }
    };
    for (size_t n : pieces) {
        // Frames are taken out after each piece, since a later parse empties the queue. A refused
        // piece is still stepped over by the offset below.
        if (QN_ParseData(q, data.data() + at, static_cast<int>(n)) == 0) {
            drain();
        }
        at += n;
    }
    // The counterpart of VX_EndInput: the flush releases what the demuxer still held, and a second
    // drain collects it.
    if (QN_FlushBuffer(q) == 0) {
        drain();
    }
    QN_Destroy(q);
    return out;
}

}  // namespace vxtest

#endif
