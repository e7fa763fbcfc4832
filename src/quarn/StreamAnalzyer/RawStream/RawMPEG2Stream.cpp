#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"

#include "StreamAnalzyer/RawStream/RawFrameHelper.h"

namespace Kavro { namespace Quarn {

CRawMPEG2Stream::CRawMPEG2Stream() : m_bFlushing(false), m_flushMark{0x00, 0x00, 0x01, 0xB3} {}

int CRawMPEG2Stream::GetType() { return QN_STREAM_TYPE_RAW_MPEG2; }

bool CRawMPEG2Stream::CheckFrameID(int scanID) {
    const uint32_t v = static_cast<uint32_t>(scanID);
    return v == 0x1B8 || v == 0x1B3 || v == 0x100;
}

bool CRawMPEG2Stream::IsBorderID(int scanID) { return CheckFrameID(scanID); }

bool CRawMPEG2Stream::FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) { return true; }

bool CRawMPEG2Stream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    const int size = logicData->Size();
    // At the end of the input the last frame is complete whatever its length.
    if (!m_bFlushing && size - frameStartPos < kMinFrameBytes) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    frame.frameEncodeType = QN_ENCODE_VIDEO_MPEG2;
    uint32_t value = 0xFFFFFFFFu;
    bool picture = false;
    int end = -1;
    for (int j = frameStartPos; j < size; ++j) {
        value = (value << 8) | logicData->GetByte(j);
        if (j < frameStartPos + 3) continue;
        if (!picture) {
            picture = value == 0x100;
        } else if (IsBorderID(static_cast<int>(value))) {
            end = j - 3;
            break;
        }
    }
    if (end < 0) return false;
    frame.frameLen = end - frameStartPos;
    uint8_t* p = PointFrameAt(logicData, frameStartPos, frame);
    if (p == nullptr) return false;
    frame.frameSeq = ++m_nVideoFrameNumber;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.streamType = QN_STREAM_TYPE_RAW_MPEG2;
    if (m_mpeg2ESParser.Parse(p, static_cast<uint32_t>(frame.frameLen), frame) != 0) {
        frame.errorFlags = QN_ERROR_FLAGS_CONTEXT;
    }
    fillPFrameByKeyFrameInfo(frame);
    return true;
}

int CRawMPEG2Stream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    const int joined = JoinFlushMark(logicData, frameCallBack, m_flushMark);
    if (joined != QN_SUCCESS) return joined;
    m_bFlushing = true;
    ParseData(logicData, frameCallBack);
    m_bFlushing = false;
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
