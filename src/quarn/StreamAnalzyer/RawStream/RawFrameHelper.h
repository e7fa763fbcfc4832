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

// Where the search for the end of a frame stopped, kept as absolute stream positions, so
// that with the next piece the search goes on there instead of running over the whole
// frame again. A reader's own search state (one int) travels with it. Forgotten when the
// buffer was cleared or the search is for another frame.
class CFrameEndSearch {
public:
    // The offset from frameStartPos at which the search goes on, with its state; 0 and
    // state 0 when no earlier search of this frame is known.
    int Resume(CLogicData* logicData, int frameStartPos, int& state) const {
        state = 0;
        if (logicData != m_pData || logicData->GetClearCount() != m_nClearCount) return 0;
        const int64_t frameAbs = logicData->GetDeletedLen() + frameStartPos;
        const int64_t offset = m_nStopAbs - frameAbs;
        if (frameAbs != m_nFrameAbs || offset < 0 || offset > logicData->Size() - frameStartPos) return 0;
        state = m_nState;
        return static_cast<int>(offset);
    }
    void Stop(CLogicData* logicData, int frameStartPos, int offset, int state) {
        m_pData = logicData;
        m_nClearCount = logicData->GetClearCount();
        m_nFrameAbs = logicData->GetDeletedLen() + frameStartPos;
        m_nStopAbs = m_nFrameAbs + offset;
        m_nState = state;
    }
    void Forget() { m_pData = nullptr; }

private:
    const CLogicData* m_pData = nullptr;
    uint32_t m_nClearCount = 0;
    int64_t m_nFrameAbs = -1;
    int64_t m_nStopAbs = -1;
    int m_nState = 0;
};

// After a flush nothing of the old input may reach the next frame: the held bytes (the
// closing mark among them) are dropped.
inline void DropHeldInput(CLogicData* logicData) { logicData->SetCurParseIndex(logicData->Size()); }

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
