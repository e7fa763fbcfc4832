/*
 * Groups the units of a raw SVAC stream into frames. Scan walks the start codes and, at each one,
 * gives the unit that just ended to HandleUnit, which decides whether it continues the current
 * frame or begins a new one. The slice count and picture structure describe the frame being
 * gathered and survive between calls, as does the resume point in m_scan. Finished ranges go
 * through Emit, and BuildFrame fills in the type, size and rate last read from slices and
 * parameter sets.
 */
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

namespace Kavro { namespace Quarn {

namespace {
// Only this many bytes at the start of a unit are given to the parsers.
const int kUnitPeek = 300;
}

CRawSvacStream::CRawSvacStream()
    : m_curSliceCount(0),
      m_curPictureStructure(0),
      m_nFrameType(0),
      m_nHeight(0),
      m_nWidth(0),
      m_nInterlace(0),
      m_nFrameRate(0),
      m_flushMark{0x00, 0x00, 0x00, 0x01} {}

int CRawSvacStream::GetType() { return QN_STREAM_TYPE_RAW_SVAC; }

bool CRawSvacStream::CheckFrameID(int scanID) { return scanID == 1; }

bool CRawSvacStream::IsBorderID(int scanID) { return scanID == 1; }

bool CRawSvacStream::FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) { return true; }

// Returns the whole byte after the first 1 found, not just its type bits: 00 00 01 1C gives 0x1C.
// Without such a byte the last byte read is the answer, or 0 when there is none.
uint8_t CRawSvacStream::GetNalType(CLogicData* logicData, int frameStartPos) {
    const int size = logicData->Size();
    uint8_t last = 0;
    for (int i = frameStartPos < 0 ? 0 : frameStartPos; i < size; ++i) {
        last = logicData->GetByte(i);
        if (last == 1 && i + 1 < size) return logicData->GetByte(i + 1);
    }
    return last;
}

bool CRawSvacStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    uint8_t* p = PointFrameAt(logicData, frameStartPos, frame);
    if (p == nullptr) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_SVAC;
    frame.streamType = QN_STREAM_TYPE_RAW_SVAC;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.frameSeq = m_frameHelper.NextVideoFrame();
    frame.frameSubType = static_cast<int32_t>(m_nFrameType);
    frame.width = static_cast<int32_t>(m_nWidth);
    frame.height = static_cast<int32_t>(m_nHeight);
    frame.frameRate = static_cast<int32_t>(m_nFrameRate);
    return true;
}

void CRawSvacStream::Emit(CLogicData* logicData, int start, int end, int errorFlags) {
    if (end - start > 0) DeliverUnit(*this, logicData, start, end - start, errorFlags);
}

// Handles the unit from start to end and moves frameStart to start when the unit opens a new
// frame. Answers false only when the unit's bytes cannot be had.
bool CRawSvacStream::HandleUnit(CLogicData* logicData, int start, int end, int& frameStart) {
    const int len = end - start;
    const int peek = len < kUnitPeek ? len : kUnitPeek;
    if (peek <= 0) return true;
    uint8_t* p = logicData->GetData(start, peek);
    if (p == nullptr) return false;
    const int code = NextCode(p, peek, 0);
    const int hdr = code < peek ? code + 3 : -1;
    if (hdr < 0 || hdr >= peek) return true;
    // The type is in bits 2 to 5: 0x1C gives 7, a parameter set, and 0x04 gives 1, a slice.
    const uint8_t type = (p[hdr] >> 2) & 0x0F;
    if (type >= 1 && type <= 4) {
        svacSlice slice;
        m_SvacESParser.ParseSlice(p, static_cast<uint32_t>(peek), slice);
        // A slice that does not begin at the first macroblock continues the current picture.
        if (slice.first_mb_in_slice != 0) return true;
        const uint32_t ps = slice.picture_structure;
        if (m_curSliceCount == 0) {
            m_curSliceCount = 1;
            m_curPictureStructure |= ps;
            m_nFrameType = slice.frame_type;
            return true;
        }
        // A picture of structure 1 takes a following one of another structure into the same frame:
        // 1 and 2 combine to 3.
        if (m_curPictureStructure == 1 && ps != 1) {
            m_curPictureStructure |= ps;
            ++m_curSliceCount;
            return true;
        }
        // Must come before the fields below change, since BuildFrame reads the finished frame's
        // type from them. Two pictures of structure 1 in a row send the first out as half baked.
        Emit(logicData, frameStart, start,
             m_curPictureStructure == 3 ? QN_ERROR_FLAGS_NOERROR : QN_ERROR_FLAGS_FRAME_HALF_BAKED);
        frameStart = start;
        m_curSliceCount = 1;
        m_curPictureStructure = ps;
        m_nFrameType = slice.frame_type;
        return true;
    }
    // After slices, a unit of another kind belongs to the next frame. Before any slice it just
    // stays with the frame being gathered.
    if (m_curSliceCount != 0) {
        Emit(logicData, frameStart, start, QN_ERROR_FLAGS_NOERROR);
        m_curPictureStructure = 0;
        m_curSliceCount = 0;
        m_nFrameType = static_cast<uint32_t>(-1);
        frameStart = start;
    }
    // Read after the finished frame went out, so that frame keeps the old size and the new one
    // applies from here on.
    if (type == 7) {
        svacSPS sps;
        m_SvacESParser.ParseSPS(p, static_cast<uint32_t>(peek), sps);
        m_nHeight = sps.height;
        m_nWidth = sps.width;
        m_nInterlace = sps.interlace;
        m_nFrameRate = sps.framerate;
    }
    return true;
}

int CRawSvacStream::Scan(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing) {
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    DoInit();
    const int size = logicData->Size();
    uint8_t* data = size > 0 ? logicData->GetData(0, size) : nullptr;
    if (data == nullptr) {
        OnOneParseOver();
        return size > 0 ? QN_ERROR_SYSTEM_OUT_OF_MEMORY : logicData->SetCurParseIndex(0);
    }
    // The scan goes on where the last one stopped. The frame under construction starts at
    // index 0 of the kept bytes when there is one; the state tells where its last unit,
    // not handled yet, begins.
    int state = 0;
    int at = m_scan.Resume(logicData, 0, state);
    // With no saved position the input is new, and counts left from earlier data would wrongly
    // join its first slice.
    if (at == 0 && state == 0) ResetPicture();
    int frameStart = state > 0 ? 0 : -1;
    // The state is the last unit's offset in the frame plus one, which leaves 0 for no frame: 41
    // means the unit begins at byte 40.
    int unitStart = state > 0 ? state - 1 : -1;
    for (;;) {
        const int z = at + static_cast<int>(FindStartCode(data + at, static_cast<size_t>(size - at)));
        if (z + 3 > size) {
            // A start code split over two pieces is found with the next one.
            at = z < size ? z : (size - 2 > at ? size - 2 : at);
            break;
        }
        // A four-byte start code begins at the zero before the three bytes.
        const int sc = z > 0 && data[z - 1] == 0 ? z - 1 : z;
        // The first start code only opens a frame, as no unit ends there; bytes before it belong
        // to none.
        if (frameStart < 0) {
            frameStart = sc;
        } else {
            // May move frameStart up to unitStart, so the length check below sees the new frame.
            if (!HandleUnit(logicData, unitStart, sc, frameStart)) {
                OnOneParseOver();
                // The frame's bytes stay in the input and are scanned anew, without a saved
                // position.
                m_scan.Forget();
                logicData->SetCurParseIndex(frameStart);
                return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            }
            // A frame that never ends would grow the buffer without bound.
            if (sc - frameStart > m_nMaxFrameLen) {
                Emit(logicData, frameStart, sc, QN_ERROR_FLAGS_LENGTH);
                ResetPicture();
                frameStart = sc;
            }
        }
        unitStart = sc;
        at = z + 3;
    }
    // Units gathered without a slice, such as a lone parameter set, make no frame at the end.
    if (flushing && frameStart >= 0 && m_curSliceCount != 0) {
        // The appended start code ended the last unit.
        const int end = size - static_cast<int>(sizeof(m_flushMark));
        if (end > frameStart) {
            Emit(logicData, frameStart, end, QN_ERROR_FLAGS_NOERROR);
            frameStart = end;
        }
    }
    OnOneParseOver();
    if (flushing) {
        m_scan.Forget();
        ResetPicture();
        return QN_SUCCESS;
    }
    // Also without a next start code: past the largest frame the gathered bytes go out as
    // one block flagged with a length error, and the next start code begins a frame.
    if (frameStart >= 0 && at - frameStart > m_nMaxFrameLen) {
        Emit(logicData, frameStart, at, QN_ERROR_FLAGS_LENGTH);
        ResetPicture();
        frameStart = -1;
    }
    // Without a frame the byte before the resume point stays: it may be the zero of a
    // four-byte start code.
    const int keep = frameStart >= 0 ? frameStart : (at > 0 ? at - 1 : 0);
    // Positions are stored relative to keep, because the kept bytes begin at index 0 in the next
    // call.
    m_scan.Stop(logicData, keep, at - keep, frameStart >= 0 ? unitStart - frameStart + 1 : 0);
    return logicData->SetCurParseIndex(keep);
}

void CRawSvacStream::ResetPicture() {
    m_curSliceCount = 0;
    m_curPictureStructure = 0;
}

int CRawSvacStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    return Scan(logicData, frameCallBack, false);
}

int CRawSvacStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    const int joined = JoinFlushMark(logicData, frameCallBack, m_flushMark);
    if (joined != QN_SUCCESS) return joined;
    // The result is not passed on: the held input is dropped whether or not the scan succeeded.
    Scan(logicData, frameCallBack, true);
    DropHeldInput(logicData);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
