/*
 * Cuts a byte stream of joined JPEG pictures into frames. A picture runs from its four-byte mark
 * to the next one, so BuildFrame answers false until that next mark is in the data. m_endSearch
 * keeps how far the search got, so a later call goes on from there. FlushBuffer appends a mark of
 * its own to give the last picture an end.
 */
#include "StreamAnalzyer/RawStream/RawMJPEGStream.h"

#include <cstring>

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
    const int n = size - frameStartPos;
    const uint8_t* d = logicData->GetData(frameStartPos, n);
    if (d == nullptr) return false;
    int unused = 0;
    int at = m_endSearch.Resume(logicData, frameStartPos, unused);
    if (at < 3) at = 3;  // the next picture may begin inside this one's mark at the earliest
    int end = -1;
    while (at + 4 <= n) {
        // The length n - 3 - at allows only hits with three bytes after them: with n = 10 and at =
        // 3, bytes 3 to 6 are searched, and a hit at 6 reads up to 9.
        const void* ff = std::memchr(d + at, 0xFF, static_cast<size_t>(n - 3 - at));
        if (ff == nullptr) {
            // The last three bytes may begin a mark, so they are looked at again with more input.
            at = n - 3;
            break;
        }
        at = static_cast<int>(static_cast<const uint8_t*>(ff) - d);
        if (d[at + 1] == 0xD8 && d[at + 2] == 0xFF && d[at + 3] == 0xE0) {
            end = frameStartPos + at;
            break;
        }
        ++at;
    }
    if (end < 0) {
        m_endSearch.Stop(logicData, frameStartPos, at, 0);
        return false;
    }
    m_endSearch.Forget();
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
    // m_nSeq is already raised here: the picture numbered 0 gets 100, the next 200.
    frame.timeStamp = m_nSeq * 100;
    return true;
}

int CRawMJPEGStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    const int joined = JoinFlushMark(logicData, frameCallBack, m_flushMark);
    if (joined != QN_SUCCESS) return joined;
    ParseData(logicData, frameCallBack);
    // The saved position belongs to the input dropped below and must not reach the next stream.
    m_endSearch.Forget();
    DropHeldInput(logicData);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
