#include "StreamAnalzyer/RawStream/RawMJPEGStream.h"

#include "StreamAnalzyer/RawStream/RawFrameHelper.h"

namespace Kavro { namespace Quarn {

namespace {
const uint32_t kMark = 0xFFD8FFE0u;
}

CRawMJPEGStream::CRawMJPEGStream() : m_nSeq(0), m_flushMark{0xFF, 0xD8, 0xFF, 0xE0} {}

int CRawMJPEGStream::GetType() { return QN_STREAM_TYPE_RAW_MJPEG; }

bool CRawMJPEGStream::CheckFrameID(int scanID) { return static_cast<uint32_t>(scanID) == kMark; }

bool CRawMJPEGStream::IsBorderID(int scanID) { return static_cast<uint32_t>(scanID) == kMark; }

bool CRawMJPEGStream::FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) { return true; }

bool CRawMJPEGStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    const int size = logicData->Size();
    uint32_t value = 0xFFFFFFFFu;
    int end = -1;
    for (int j = frameStartPos + 3; j < size; ++j) {
        value = (value << 8) | logicData->GetByte(j);
        if (j >= frameStartPos + 6 && value == kMark) {
            end = j - 3;
            break;
        }
    }
    if (end < 0) return false;
    frame.frameLen = end - frameStartPos;
    uint8_t* p = PointFrameAt(logicData, frameStartPos, frame);
    if (p == nullptr) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME;
    frame.frameEncodeType = QN_ENCODE_VIDEO_JPEG;
    frame.streamType = QN_STREAM_TYPE_RAW_MJPEG;
    frame.frameSeq = m_nSeq++;
    JPEGInfo info{0, 0};
    if (m_mjpegESParser.GetPicSize(p, static_cast<uint32_t>(frame.frameLen), info)) {
        frame.width = static_cast<int32_t>(info.width);
        frame.height = static_cast<int32_t>(info.height);
    }
    frame.frameRate = 10;
    frame.timeStamp = m_nSeq * 100;
    return true;
}

int CRawMJPEGStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    const int joined = JoinFlushMark(logicData, frameCallBack, m_flushMark);
    if (joined != QN_SUCCESS) return joined;
    ParseData(logicData, frameCallBack);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
