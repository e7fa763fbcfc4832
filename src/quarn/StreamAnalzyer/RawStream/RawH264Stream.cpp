#include "StreamAnalzyer/RawStream/RawH264Stream.h"

#include <cstring>

#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

namespace {

// Slice and parameter-set readers look at no more than this much of a unit.
const uint32_t kUnitPeek = 300;

bool IsTakenType(uint8_t type) { return (type >= 1 && type <= 13) || type == 19; }

// The slice type of a unit too short for the slice parser (a skipped picture), read from
// the second value of its header; 0 when it is not there.
uint32_t ShortSliceType(const uint8_t* unit, uint32_t len) {
    uint32_t i = 0;
    while (i < len && unit[i] == 0) ++i;
    i += 2;  // the 01 of the start code and the unit header
    if (i >= len) return 0;
    CBitsStream bits;
    bits.Init(const_cast<uint8_t*>(unit + i), len - i);
    bits.GetUeGolomb();  // first_mb_in_slice
    const int32_t type = bits.GetUeGolomb();
    return bits.IsExhausted() || type < 0 ? 0 : static_cast<uint32_t>(type);
}

}  // namespace

CRawH264Stream::CRawH264Stream()
    : m_nAccumulatePS(0),
      m_nCurrentPS(0),
      m_nHeight(0),
      m_nWidth(0),
      m_nFrameRate(0),
      m_nInterlace(0),
      m_nCurParseIndex(0),
      m_nFrameStart(0),
      m_nPreNALStart(0),
      m_nPreNALEnd(0),
      m_nPreNALType(0),
      m_nPreFrameNum(0),
      m_bFindStreamStart(false),
      m_bKeepLeadingDelimiter(false),
      m_bAudPending(false),
      m_nAudPos(0),
      m_bFieldMayLost(false),
      m_bFrameNumChanged(false),
      m_flushMark{0x00, 0x00, 0x00, 0x01, 0x67, 0x4D} {}

int CRawH264Stream::GetType() { return QN_STREAM_TYPE_RAW_H264; }

void CRawH264Stream::SeekClear() { m_nCurParseIndex = 0; }

bool CRawH264Stream::CheckFrameID(int scanID) { return scanID == 1; }

bool CRawH264Stream::IsBorderID(int scanID) { return scanID == 1; }

bool CRawH264Stream::FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) { return true; }

bool CRawH264Stream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    uint8_t* p = PointFrameAt(logicData, frameStartPos, frame);
    if (p == nullptr) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    frame.streamType = QN_STREAM_TYPE_RAW_H264;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.frameSeq = m_nFrameHelper.NextVideoFrame();
    bool intra = false, bidir = false;
    for (int t : m_nSliceType) {
        if (t == 2 || t == 4 || t == 7 || t == 9) intra = true;
        if (t == 1 || t == 6) bidir = true;
    }
    frame.frameSubType = intra ? QN_FRAME_SUB_TYPE_VIDEO_I_FRAME
                               : (bidir ? QN_FRAME_SUB_TYPE_VIDEO_B_FRAME : QN_FRAME_SUB_TYPE_VIDEO_P_FRAME);
    m_nSliceType.clear();
    frame.width = static_cast<int32_t>(m_nWidth);
    frame.height = static_cast<int32_t>(m_nHeight);
    frame.frameRate = static_cast<int32_t>(m_nFrameRate);
    return true;
}

void CRawH264Stream::Emit(CLogicData* logicData, uint32_t start, uint32_t end, int errorFlags) {
    DeliverUnit(*this, logicData, static_cast<int>(start), static_cast<int32_t>(end - start), errorFlags);
    if (errorFlags == QN_ERROR_FLAGS_NOERROR) {
        m_nAccumulatePS = 0;
        m_nCurrentPS = 0;
    }
    m_bFieldMayLost = false;
    m_bFrameNumChanged = false;
}

void CRawH264Stream::ParsePreviousUnit(CLogicData* logicData) {
    const uint32_t len = m_nPreNALEnd - m_nPreNALStart;
    const uint32_t peek = len < kUnitPeek ? len : kUnitPeek;
    if (m_nPreNALType == 7) {
        uint8_t* p = logicData->GetData(static_cast<int>(m_nPreNALStart), static_cast<int>(peek));
        h264SPS sps;
        if (p != nullptr && m_nH264ESParser.ParseSPS(p, peek, sps) == 0) {
            m_nWidth = sps.width;
            m_nHeight = sps.height;
            m_nFrameRate = sps.framerate != 0 ? sps.framerate : 25;
        }
    } else if (m_nPreNALType == 1 || m_nPreNALType == 5) {
        uint8_t* p = logicData->GetData(static_cast<int>(m_nPreNALStart), static_cast<int>(peek));
        h264Slice slice;
        std::memset(&slice, 0, sizeof(slice));
        if (p == nullptr || m_nH264ESParser.ParseSlice(p, peek, slice) != 0) {
            // A slice too short for the parser (a skipped picture) is a whole picture of
            // the same frame number.
            std::memset(&slice, 0, sizeof(slice));
            slice.slice_type = p != nullptr ? ShortSliceType(p, peek) : 0;
            slice.picture_structure = 3;
            slice.frame_num = static_cast<uint32_t>(m_nPreFrameNum);
        }
        m_nSliceType.push_back(static_cast<int>(slice.slice_type));
        const uint32_t ps = slice.picture_structure;
        if (ps == m_nAccumulatePS || (ps == 3 && (m_nAccumulatePS == 1 || m_nAccumulatePS == 2))) {
            m_bFieldMayLost = true;
        }
        m_bFrameNumChanged = m_nAccumulatePS != 0 && static_cast<int>(slice.frame_num) != m_nPreFrameNum;
        m_nCurrentPS = ps;
        m_nPreFrameNum = static_cast<int>(slice.frame_num);
    }
}

int CRawH264Stream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    const int64_t size = logicData->Size();
    if (static_cast<int64_t>(m_nCurParseIndex) >= size) {
        m_nCurParseIndex = 0;
        m_nFrameStart = 0;
        m_nPreNALStart = 0;
        m_bAudPending = false;
        logicData->SetCurParseIndex(size > 0 ? static_cast<int>(size - 1) : 0);
        return QN_SUCCESS;
    }
    m_pFrameCallBack = frameCallBack;
    DoInit();
    uint8_t* data = logicData->GetData(0, static_cast<int>(size));
    if (data == nullptr) {
        OnOneParseOver();
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    int64_t p = m_nCurParseIndex;
    for (;;) {
        const int64_t z = p + static_cast<int64_t>(FindStartCode(data + p, static_cast<size_t>(size - p)));
        // The header byte and the one after it must be here.
        if (z + 5 > size) {
            // What may still become a start code (with the zero of a four-byte one) is
            // looked at again with more input.
            const int64_t back = z < size ? z - 1 : size - 3;
            if (back > p) p = back;
            break;
        }
        const int64_t hdr = z + 3;
        const int64_t startAt = z > p && data[z - 1] == 0 ? z - 1 : z;
        uint8_t header = data[hdr];
        const uint8_t type = header & 0x1F;
        if (!IsTakenType(type) || !m_nH264ESParser.IsLegalNal(&header, 1)) {
            p = hdr;
            continue;
        }
        const uint32_t pos = static_cast<uint32_t>(startAt);
        if (!m_bFindStreamStart) {
            // Where asked, an access unit delimiter (and SEI after it) before the first
            // key unit goes with that unit.
            if (type == 9 && m_bKeepLeadingDelimiter) {
                if (!m_bAudPending) m_nAudPos = pos;
                m_bAudPending = true;
            } else if (type == 5 || type == 7) {
                m_bFindStreamStart = true;
                m_nFrameStart = m_bAudPending ? m_nAudPos : pos;
                m_nPreNALStart = pos;
                m_nPreNALType = type;
                m_bAudPending = false;
            } else if (type != 6) {
                m_bAudPending = false;
            }
            p = hdr;
            continue;
        }
        // Frames that never end would grow the buffer without bound: past the largest
        // frame the gathered bytes go out as one block flagged with a length error.
        if (pos - m_nFrameStart > static_cast<uint32_t>(m_nMaxFrameLen)) {
            Emit(logicData, m_nFrameStart, pos, QN_ERROR_FLAGS_LENGTH);
            m_nAccumulatePS = 0;
            m_nCurrentPS = 0;
            m_nFrameStart = pos;
        }
        const uint8_t next = data[hdr + 1];
        m_nPreNALEnd = pos;
        ParsePreviousUnit(logicData);
        m_nPreNALType = type;
        if (type >= 6 && type <= 9) {
            if (m_nCurrentPS != 0) {
                Emit(logicData, m_nFrameStart, pos, QN_ERROR_FLAGS_NOERROR);
                m_nFrameStart = pos;
            }
        } else if ((type == 1 || type == 5) && (next & 0x80)) {
            const uint32_t u = m_nCurrentPS | m_nAccumulatePS;
            if (u == 3 && !m_bFrameNumChanged) {
                Emit(logicData, m_nFrameStart, pos, QN_ERROR_FLAGS_NOERROR);
                m_nFrameStart = pos;
            } else if (m_nAccumulatePS != 0 && (m_bFieldMayLost || m_bFrameNumChanged) &&
                       m_nFrameStart < m_nPreNALStart) {
                Emit(logicData, m_nFrameStart, m_nPreNALStart, QN_ERROR_FLAGS_FRAME_HALF_BAKED);
                m_nFrameStart = m_nPreNALStart;
                m_nAccumulatePS = m_nCurrentPS;
            } else {
                m_nAccumulatePS = u;
            }
        }
        m_nPreNALStart = pos;
        p = hdr;
    }
    // A frame that never ends would grow the buffer without bound, also when no start
    // code follows: past the largest frame the gathered bytes go out as one block
    // flagged with a length error.
    if (m_bFindStreamStart && p - static_cast<int64_t>(m_nFrameStart) > m_nMaxFrameLen) {
        Emit(logicData, m_nFrameStart, static_cast<uint32_t>(p), QN_ERROR_FLAGS_LENGTH);
        m_nAccumulatePS = 0;
        m_nCurrentPS = 0;
        m_nFrameStart = static_cast<uint32_t>(p);
        m_nPreNALStart = m_nFrameStart;
        m_nPreNALType = 0;
    }
    OnOneParseOver();
    uint32_t keep = m_nFrameStart;
    if (!m_bFindStreamStart) keep = m_bAudPending ? m_nAudPos : static_cast<uint32_t>(p < size ? p : size);
    const uint32_t resume = static_cast<uint32_t>(p);
    if (logicData->SetCurParseIndex(static_cast<int>(keep)) == QN_SUCCESS) {
        m_nPreNALStart = m_nPreNALStart >= keep ? m_nPreNALStart - keep : 0;
        m_nAudPos = m_nAudPos >= keep ? m_nAudPos - keep : 0;
        m_nCurParseIndex = resume >= keep ? resume - keep : 0;
        m_nFrameStart = 0;
    } else {
        m_nCurParseIndex = 0;
    }
    return QN_SUCCESS;
}

int CRawH264Stream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    const int joined = JoinFlushMark(logicData, frameCallBack, m_flushMark);
    if (joined != QN_SUCCESS) return joined;
    ParseData(logicData, frameCallBack);
    // The next input is a stream of its own: it starts at its first IDR or SPS again.
    DropHeldInput(logicData);
    m_nCurParseIndex = 0;
    m_nFrameStart = 0;
    m_nPreNALStart = 0;
    m_nPreNALType = 0;
    m_nAccumulatePS = 0;
    m_nCurrentPS = 0;
    m_bFindStreamStart = false;
    m_bAudPending = false;
    m_bFieldMayLost = false;
    m_bFrameNumChanged = false;
    m_nSliceType.clear();
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
