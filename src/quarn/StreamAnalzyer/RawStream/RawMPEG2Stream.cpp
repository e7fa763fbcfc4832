/*
 * Splits raw MPEG-2 video into frames at sequence, group and picture start codes. BuildFrame looks
 * for the first of these marks after the frame's own picture header, so a sequence header and a
 * group header stay with the picture they precede. When the end is missing it answers false and
 * leaves its position in m_endSearch for the next call. FlushBuffer appends a sequence header code
 * so that the last picture ends too.
 */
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

// Nothing is left to check: BuildFrame succeeds only when another mark follows the frame.
bool CRawMPEG2Stream::FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) { return true; }

bool CRawMPEG2Stream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    const int size = logicData->Size();
    // At the end of the input the last frame is complete whatever its length.
    if (!m_bFlushing && size - frameStartPos < kMinFrameBytes) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    frame.frameEncodeType = QN_ENCODE_VIDEO_MPEG2;
    const int n = size - frameStartPos;
    const uint8_t* d = logicData->GetData(frameStartPos, n);
    if (d == nullptr) return false;
    int picture = 0;
    int at = m_endSearch.Resume(logicData, frameStartPos, picture);
    int end = -1;
    for (;;) {
        const int z = at + static_cast<int>(FindStartCode(d + at, static_cast<size_t>(n - at)));
        if (z + 4 > n) {
            // A mark not wholly here yet is looked at again with the next piece.
            at = z < n ? z : (n - 2 > at ? n - 2 : at);
            break;
        }
        // Rebuilds the code from its last byte: B3 gives 0x1B3.
        const int value = 0x100 | d[z + 3];
        // Marks end the frame only once a picture was seen: in 1B3, 1B8, 100, 101, 100 the second
        // 100 is the end.
        if (!picture) {
            picture = value == 0x100;
        } else if (IsBorderID(value)) {
            end = frameStartPos + z;
            break;
        }
        at = z + 1;
    }
    if (end < 0) {
        // The picture flag is saved with the position, because a resumed search may start behind
        // the picture header.
        m_endSearch.Stop(logicData, frameStartPos, at, picture);
        return false;
    }
    m_endSearch.Forget();
    frame.frameLen = end - frameStartPos;
    uint8_t* p = PointFrameAt(logicData, frameStartPos, frame);
    if (p == nullptr) return false;
    frame.frameSeq = ++m_nVideoFrameNumber;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.streamType = QN_STREAM_TYPE_RAW_MPEG2;
    // A frame the parser rejects still goes out, flagged with a context error.
    if (m_mpeg2ESParser.Parse(p, static_cast<uint32_t>(frame.frameLen), frame) != 0) {
        frame.errorFlags = QN_ERROR_FLAGS_CONTEXT;
    }
    fillPFrameByKeyFrameInfo(frame);
    return true;
}

int CRawMPEG2Stream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    const int joined = JoinFlushMark(logicData, frameCallBack, m_flushMark);
    if (joined != QN_SUCCESS) return joined;
    // Lifts the minimum length for this one pass only, so a short last frame is built.
    m_bFlushing = true;
    ParseData(logicData, frameCallBack);
    m_bFlushing = false;
    m_endSearch.Forget();
    DropHeldInput(logicData);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
