#include "StreamAnalzyer/RawStream/RawH265Stream.h"

namespace Kavro { namespace Quarn {

namespace {

// Units that, after a picture's slices, begin the next access unit: parameter sets, the
// delimiter, prefix SEI and the reserved kinds that go with them.
bool StartsAccessUnit(uint8_t type) {
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
}

}  // namespace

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

void CRawH265Stream::Emit(CLogicData* logicData, int start, int end, int errorFlags) {
    DeliverUnit(*this, logicData, start, end - start, errorFlags);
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
    // The scan goes on where the last one stopped; the frame under construction starts
    // at index 0 of the kept bytes when there is one.
    int state = 0;
    int at = m_scan.Resume(logicData, 0, state);
    int frameStart = (state & kHasFrame) ? 0 : -1;
    bool isFullFrame = (state & kFullFrame) != 0;
    for (;;) {
        const int z = at + static_cast<int>(FindStartCode(data + at, static_cast<size_t>(size - at)));
        // The header and the byte after it must be here, and one byte more, so that a
        // start code at the very end is looked at once it is complete.
        if (z + 7 > size) {
            at = z < size ? z : (size - 2 > at ? size - 2 : at);
            break;
        }
        const int start = z > 0 && data[z - 1] == 0 ? z - 1 : z;
        const int hdr = z + 3;
        if (!m_h265ESParser.IsLegalNal(data + hdr, static_cast<uint32_t>(size - hdr))) {
            at = z + 1;
            continue;
        }
        at = hdr;
        if (frameStart < 0) frameStart = start;
        const uint8_t type = (data[hdr] >> 1) & 0x3F;
        if (CH265ESParser::IsH265VlcSlice(type)) {
            if (!isFullFrame) {
                isFullFrame = true;
            } else if (data[hdr + 2] & 0x80) {
                Emit(logicData, frameStart, start, QN_ERROR_FLAGS_NOERROR);
                frameStart = start;
            }
        } else if (StartsAccessUnit(type) && isFullFrame) {
            Emit(logicData, frameStart, start, QN_ERROR_FLAGS_NOERROR);
            isFullFrame = false;
            frameStart = start;
        }
        if (start - frameStart > m_nMaxFrameLen) {
            Emit(logicData, frameStart, start, QN_ERROR_FLAGS_LENGTH);
            isFullFrame = false;
            frameStart = start;
        }
    }
    if (flushing && isFullFrame && frameStart >= 0) {
        // The appended start code ends the last unit.
        const int end = size - static_cast<int>(sizeof(m_flushMark));
        if (end > frameStart) Emit(logicData, frameStart, end, QN_ERROR_FLAGS_NOERROR);
    }
    OnOneParseOver();
    if (flushing) {
        m_scan.Forget();
        DropHeldInput(logicData);
        return QN_SUCCESS;
    }
    // A frame that never ends would grow the buffer without bound: past the largest frame
    // the gathered bytes go out as one block flagged with a length error.
    if (frameStart >= 0 && at - frameStart > m_nMaxFrameLen) {
        Emit(logicData, frameStart, at, QN_ERROR_FLAGS_LENGTH);
        frameStart = at;
        isFullFrame = false;
    }
    // Without a frame the byte before the resume point stays: it may be the zero of a
    // four-byte start code.
    const int keep = frameStart >= 0 ? frameStart : (at > 0 ? at - 1 : 0);
    m_scan.Stop(logicData, keep, at - keep, (frameStart >= 0 ? kHasFrame : 0) | (isFullFrame ? kFullFrame : 0));
    return logicData->SetCurParseIndex(keep);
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
