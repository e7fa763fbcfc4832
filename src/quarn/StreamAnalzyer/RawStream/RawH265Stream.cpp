#include "StreamAnalzyer/RawStream/RawH265Stream.h"

namespace Kavro { namespace Quarn {

CRawH265Stream::CRawH265Stream() : m_flushMark{0x00, 0x00, 0x00, 0x01} {}

int CRawH265Stream::GetType() { return QN_STREAM_TYPE_RAW_H265; }

bool CRawH265Stream::CheckFrameID(int scanID) {
    const uint32_t v = static_cast<uint32_t>(scanID);
    return v == 0x00000001u || (v >> 8) == 0x000001u;
}

bool CRawH265Stream::IsBorderID(int scanID) { return (static_cast<uint32_t>(scanID) & 0xFFFFFFu) == 0x000001u; }

bool CRawH265Stream::FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) { return true; }

bool CRawH265Stream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    uint8_t* p = PointFrameAt(logicData, frameStartPos, frame);
    if (p == nullptr) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H265;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.streamType = QN_STREAM_TYPE_RAW_H265;
    frame.frameSeq = m_frameHelper.NextVideoFrame();
    m_h265ESParser.Parse(p, static_cast<uint32_t>(frame.frameLen), frame);
    m_frameHelper.fillPFrameByKeyFrameInfo(frame);
    return true;
}

void CRawH265Stream::Emit(CLogicData* logicData, int start, int end) {
    DeliverUnit(*this, logicData, start, end - start, QN_ERROR_FLAGS_NOERROR);
}

int CRawH265Stream::Scan(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing) {
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    DoInit();
    const int size = logicData->Size();
    uint8_t* data = size > 0 ? logicData->GetData(0, size) : nullptr;
    if (data == nullptr) {
        OnOneParseOver();
        return size > 0 ? QN_ERROR_SYSTEM_OUT_OF_MEMORY : logicData->SetCurParseIndex(0);
    }
    uint32_t value = 0xFFFFFFFFu;
    int frameStart = -1;
    bool isFullFrame = false;
    for (int i = 0; i <= size - 4; ++i) {
        value = (value << 8) | data[i];
        if (!CheckFrameID(static_cast<int>(value))) continue;
        const int hdr = value == 0x00000001u ? i + 1 : i;
        const int start = i - 3;
        if (!m_h265ESParser.IsLegalNal(data + hdr, static_cast<uint32_t>(size - hdr))) continue;
        value = 0xFFFFFFFFu;
        if (frameStart < 0) frameStart = start;
        const uint8_t type = (data[hdr] >> 1) & 0x3F;
        if (CH265ESParser::IsH265VlcSlice(type)) {
            if (!isFullFrame) {
                isFullFrame = true;
            } else if (data[hdr + 2] & 0x80) {
                Emit(logicData, frameStart, start);
                frameStart = start;
            }
        } else if (type >= 32 && type <= 34 && isFullFrame) {
            Emit(logicData, frameStart, start);
            isFullFrame = false;
            frameStart = start;
        }
        // A frame that never ends would grow the buffer without bound.
        if (start - frameStart > m_nMaxFrameLen) {
            Emit(logicData, frameStart, start);
            isFullFrame = false;
            frameStart = start;
        }
    }
    if (flushing && isFullFrame && frameStart >= 0) {
        // The appended start code ends the last unit.
        const int end = size - static_cast<int>(sizeof(m_flushMark));
        if (end > frameStart) {
            Emit(logicData, frameStart, end);
            frameStart = end;
        }
    }
    OnOneParseOver();
    if (frameStart < 0) {
        // No start code yet: keep the bytes that may still begin one. A start code at s is
        // seen once its 4-byte window ends inside the loop (s + 3 <= size - 4), so those
        // from size - 6 on were not examined yet.
        frameStart = size > 6 ? size - 6 : 0;
    }
    return logicData->SetCurParseIndex(frameStart);
}

int CRawH265Stream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    return Scan(logicData, frameCallBack, false);
}

int CRawH265Stream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    const int joined = JoinFlushMark(logicData, frameCallBack, m_flushMark);
    if (joined != QN_SUCCESS) return joined;
    Scan(logicData, frameCallBack, true);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
