// CFrameHelper as a member of the raw readers, with access to its video counter, and the
// steps every raw reader takes the same way.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWFRAMEHELPER_H
#define KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWFRAMEHELPER_H

#include <cstdint>
#include <cstring>

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/LogicData.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

class CRawFrameHelper : public CFrameHelper {
public:
    // The video frame counter after adding 1.
    int NextVideoFrame() { return ++m_nVideoFrameNumber; }
};

// Points the frame (and its stream) at its frameLen bytes from frameStartPos. Answers the
// bytes, nullptr when they cannot be had.
inline uint8_t* PointFrameAt(CLogicData* logicData, int frameStartPos, FrameInfo& frame) {
    frame.streamLen = frame.frameLen;
    uint8_t* p = logicData->GetData(frameStartPos, frame.frameLen);
    if (p == nullptr) return nullptr;
    frame.framePointer = p;
    frame.streamPointer = p;
    return p;
}

// Has the reader build the frame of the len bytes from start, with the given error
// flags, and hands it on. False when the reader could not build it.
inline bool DeliverUnit(CStreamParseBase& reader, CLogicData* logicData, int start, int len, int errorFlags) {
    FrameInfo frame;
    ExtKVAVIFrameInfo extension;
    std::memset(&frame, 0, sizeof(frame));
    std::memset(&extension, 0, sizeof(extension));
    frame.frameLen = len;
    frame.errorFlags = errorFlags;
    if (!reader.BuildFrame(logicData, start, frame, extension)) return false;
    logicData->SetKeyPos(start, start);
    reader.DoCallBack(&frame, nullptr);
    return true;
}

// Appends a reader's closing mark to the held input so that its last frame ends there;
// the reader then parses once more. A result code.
template <int N>
int JoinFlushMark(CLogicData* logicData, IFrameCallBack* frameCallBack, unsigned char (&mark)[N]) {
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    if (logicData->JoinData(mark, N) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn

#endif
