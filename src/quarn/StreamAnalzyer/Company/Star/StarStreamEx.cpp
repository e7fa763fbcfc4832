/*
 * Cuts the input at frame marks, each frame running from its mark to the next, and turns it into
 * plain H.264. Parse finds the marks and calls Emit, which has BuildFrame gather the H.264 units
 * through ParseN264, check them and fill in the picture details. A null streamPointer after
 * BuildFrame means that nothing is delivered. As a frame's end shows only at the next mark, the
 * last frame stays in the buffer until more data or FlushBuffer comes.
 */
#include "StreamAnalzyer/Company/Star/StarStreamEx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Ostel/StartCode.h"
#include "Tools/FieldReader.h"

namespace Kavro { namespace Quarn {

namespace {

bool IsFrameMark(CLogicData* data, int i)
{
    // Four FF bytes alone are not enough; the fifth must be 1 or 3.
    const uint8_t* p = data->GetData(i, 5);
    return p != nullptr && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF && (p[4] == 1 || p[4] == 3);
}

}  // namespace

CStarStreamEx::CStarStreamEx() : m_H264Parser(nullptr) {}

CStarStreamEx::~CStarStreamEx() { delete m_H264Parser; }

void CStarStreamEx::DoInit() { m_frameListBuffer.Clear(); }

int CStarStreamEx::ParseN264(const uint8_t* src, int length, CDynamicBuffer* dst)
{
    if (src == nullptr || dst == nullptr) return -1;
    const int64_t n = length < 0 ? 0 : length;
    const CFieldReader r(src, n);
    auto next = [&](int64_t from) {
        return from >= n ? n : static_cast<int64_t>(NextLongStartCode(src, static_cast<size_t>(n), static_cast<size_t>(from)));
    };
    // Stopping five bytes before the end keeps the type byte at o + 4 within the data.
    for (int64_t o = next(StarStreamEx_Frame_Head::kSize); o < n - 5;) {
        // The low five bits of the byte after the start code are the H.264 unit type: 0x67 gives
        // 7, a sequence parameter set.
        const uint8_t type = src[o + 4] & 0x1F;
        // The unit's length is the signed little-endian number in the four bytes before its start
        // code.
        const int64_t l = type == 1 || type == 5 || type == 7 || type == 8 ? r.SignedLE(o - 4, 4).value_or(0) : 0;
        // Other units, and lengths of 0 or below, pass one byte.
        if (l <= 0) {
            o = next(o + 1);
            continue;
        }
        // A length past the end is cut: 500 with 300 bytes left takes 300.
        const int64_t take = std::min(l, n - o);
        // A failed append ends the work with 0, so the units gathered so far are still used.
        if (dst->AppendBuffer(src + o, static_cast<int>(take), false) != QN_SUCCESS) return 0;
        // Going on after the whole unit keeps start codes within it from being taken as units of
        // their own.
        o = next(o + take);
    }
    return 0;
}

int CStarStreamEx::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    return Parse(logicData, frameCallBack, false);
}

int CStarStreamEx::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    static unsigned char kNothing = 0;
    if (logicData->JoinData(&kNothing, 0) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    const int r = Parse(logicData, frameCallBack, true);
    // Positive parse results become 0; only errors pass through.
    return r < 0 ? r : 0;
}

int CStarStreamEx::Parse(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    DoInit();
    const int size = logicData->Size();
    int start = -1;  // the frame's mark
    int i = 0;
    while (i < size - 8) {
        // A mark starting at i, i + 1 or i + 2 needs FF at i + 2, so any other value there rules
        // out three positions at once.
        if (logicData->GetByte(i + 2) != 0xFF) {
            i += 3;
            continue;
        }
        // Steps by one, because in a run of five FF bytes followed by 1 the mark starts at the
        // second.
        if (logicData->GetByte(i) != 0xFF || !IsFrameMark(logicData, i)) {
            ++i;
            continue;
        }
        if (start >= 0) Emit(logicData, start, i);
        start = i;
        ++i;
    }
    OnOneParseOver();
    if (start < 0) {
        // No mark yet: only the bytes not yet looked at are kept.
        return logicData->SetCurParseIndex(std::max(0, std::min(i, size)));
    }
    // No further mark will come, so the open frame ends with the data.
    if (flushing) {
        Emit(logicData, start, size);
        return logicData->SetCurParseIndex(size);
    }
    if (size - start > m_nMaxFrameLen) {
        // A frame with no next mark in sight is dropped; the search starts again.
        return logicData->SetCurParseIndex(std::max(start + 1, size - 8));
    }
    // Kept from the open mark, so the next call finds it again and can extend the frame.
    return logicData->SetCurParseIndex(start);
}

void CStarStreamEx::Emit(CLogicData* logicData, int start, int end)
{
    FrameInfo frame;
    ExtKVAVIFrameInfo extension;
    std::memset(&frame, 0, sizeof(frame));
    std::memset(&extension, 0, sizeof(extension));
    // BuildFrame takes the frame's extent from this field, so it must be set first.
    frame.frameLen = end - start;
    BuildFrame(logicData, start, frame, extension);
    logicData->SetKeyPos(start, start);
    if (frame.streamPointer != nullptr) DoCallBack(&frame, &extension);
}

bool CStarStreamEx::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    m_pN264Buffer.Clear();
    uint8_t* p = logicData->GetData(frameStartPos, frame.frameLen);
    if (p == nullptr || frame.frameLen < StarStreamEx_Frame_Head::kSize) {
        frame.streamPointer = nullptr;
        return false;
    }
    frame.framePointer = p;
    frame.streamPointer = p + StarStreamEx_Frame_Head::kSize;
    frame.streamLen = frame.frameLen - StarStreamEx_Frame_Head::kSize;
    // The units are separate pieces of the frame, so their sum cannot exceed its length and one
    // reservation is enough.
    m_pN264Buffer.Reserve(static_cast<unsigned>(frame.frameLen), false);
    if (ParseN264(p, frame.frameLen, &m_pN264Buffer) == 0) {
        const int n = m_pN264Buffer.GetDataLen();
        // The work buffer is cleared for each frame; this copy lasts until the next DoInit. If it
        // fails, the null pointer keeps Emit from delivering.
        uint8_t* copy = m_frameListBuffer.InsertBuffer(m_pN264Buffer.GetBuffer(), static_cast<unsigned>(n));
        frame.framePointer = copy;
        frame.streamPointer = copy;
        frame.frameLen = copy != nullptr ? n : 0;
        frame.streamLen = frame.frameLen;
    }
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    frame.streamType = QN_STREAM_TYPE_STAR_EX;
    if (m_H264Parser == nullptr) m_H264Parser = new (std::nothrow) CH264ESParser();
    // Without a parser the frame still goes out, but lacks the details set below.
    if (m_H264Parser == nullptr || frame.streamPointer == nullptr || frame.streamLen <= 0) return true;
    // An incomplete picture is dropped before it takes a sequence number, so numbering has no gap.
    if (!m_H264Parser->IsFullFrame(frame.streamPointer, static_cast<uint32_t>(frame.streamLen))) {
        frame.streamPointer = nullptr;
        frame.streamLen = 0;
        return false;
    }
    m_H264Parser->Parse(frame.streamPointer, static_cast<uint32_t>(frame.streamLen), frame);
    // Stands in when the rate is still 0 after parsing.
    if (frame.frameRate == 0) frame.frameRate = 25;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.frameSeq = ++m_nVideoFrameNumber;
    fillPFrameByKeyFrameInfo(frame);
    return true;
}

void CStarStreamEx::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo*) { CStreamParseBase::DoCallBack(frame, nullptr); }

}}  // namespace Kavro::Quarn
