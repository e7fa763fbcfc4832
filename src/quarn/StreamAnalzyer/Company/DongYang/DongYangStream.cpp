#include "StreamAnalzyer/Company/DongYang/DongYangStream.h"

#include <cstring>

#include "Ostel/StartCode.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

// The scan looks this far past a start code: the length field before it, the unit
// header and the bytes a slice cannot begin with.
const int kTail = 8;
// Bytes before the 00 00 01 of a three-byte start code that the length field takes
// with the two bytes after it.
const int kPrefix = 4;

}  // namespace

CDongYangStream::CDongYangStream() : m_nCurParseIndex(0), m_nFrameStart(0), m_nNALStart(0) {}

bool CDongYangStream::BufferIsFrame()
{
    return m_nFrameBuffer.GetDataLen() > 0 &&
           m_nH264ESParser.IsFullFrame(m_nFrameBuffer.GetBuffer(), static_cast<uint32_t>(m_nFrameBuffer.GetDataLen()));
}

int CDongYangStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    const int size = logicData->Size();
    if (m_nCurParseIndex >= size) {
        m_nCurParseIndex = 0;
        logicData->SetCurParseIndex(size > 0 ? size - 1 : 0);
        return QN_SUCCESS;
    }
    m_nFrameList.Clear();
    m_pFrameCallBack = frameCallBack;
    DoInit();
    uint8_t* data = logicData->GetData(0, size);
    if (data == nullptr) {
        OnOneParseOver();
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    int found = -1;  // length field of the last slice found in this call
    int64_t p = m_nCurParseIndex;
    const int64_t end = static_cast<int64_t>(size) - kTail;
    while (p < end) {
        const int64_t z = p + static_cast<int64_t>(FindStartCode(data + p, static_cast<size_t>(size - p)));
        if (z >= end) {
            p = end;
            break;
        }
        p = z;
        if (data[p + 4] == 0 && data[p + 5] == 0 && data[p + 6] == 0) {
            ++p;
            continue;
        }
        // A zero before the 00 00 01 makes it a four-byte start code, the slice one byte longer.
        const bool longCode = p > 0 && data[p - 1] == 0;
        const int64_t nalStart = longCode ? p - 1 : p;
        const int64_t fieldAt = nalStart - kPrefix;
        if (fieldAt < 0) {
            p += 3;
            continue;
        }
        const int64_t len = static_cast<int64_t>(data[fieldAt]) | static_cast<int64_t>(data[fieldAt + 1]) << 8;
        found = static_cast<int>(fieldAt);
        m_nFrameStart = static_cast<int32_t>(fieldAt);
        m_nNALStart = static_cast<int32_t>(nalStart);
        if (nalStart + len > size) break;  // the rest of the slice comes with the next piece
        const uint8_t* slice = data + nalStart;
        int64_t next = p + 3;
        if (BufferIsFrame() && m_nH264ESParser.IsNextFrame(slice, static_cast<uint32_t>(len))) {
            Deliver();
            if (nalStart + len > next) next = nalStart + len;
        }
        if (static_cast<int64_t>(m_nFrameBuffer.GetDataLen()) + len > m_nMaxFrameLen ||
            m_nFrameBuffer.AppendBuffer(slice, static_cast<int>(len), false) != QN_SUCCESS) {
            // A frame that never ends: its slices are dropped and joining starts again.
            m_nFrameBuffer.Clear();
        }
        p = next;
    }
    OnOneParseOver();
    // From the length field of the last slice found; without one, from the bytes that
    // may still hold the length field of a slice found next time.
    int64_t keep = found >= 0 ? found : p - (kPrefix + 1);
    if (keep < 0) keep = 0;
    if (keep > size) keep = size;
    if (logicData->SetCurParseIndex(static_cast<int>(keep)) == QN_SUCCESS) {
        m_nCurParseIndex = static_cast<int32_t>(p - keep);
        m_nNALStart = m_nNALStart >= keep ? static_cast<int32_t>(m_nNALStart - keep) : 0;
    } else {
        m_nCurParseIndex = 0;
    }
    m_nFrameStart = 0;
    return QN_SUCCESS;
}

int CDongYangStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_nFrameList.Clear();
    m_pFrameCallBack = frameCallBack;
    if (BufferIsFrame()) Deliver();
    m_nFrameBuffer.Clear();
    return QN_SUCCESS;
}

void CDongYangStream::Deliver()
{
    const int len = m_nFrameBuffer.GetDataLen();
    unsigned char* copy = m_nFrameList.InsertBuffer(m_nFrameBuffer.GetBuffer(), static_cast<unsigned>(len));
    m_nFrameBuffer.Clear();
    if (copy == nullptr) return;
    FrameInfo frame;
    ExtKVAVIFrameInfo extension;
    std::memset(&frame, 0, sizeof(frame));
    std::memset(&extension, 0, sizeof(extension));
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    frame.streamType = QN_STREAM_TYPE_DONGYANG;
    frame.framePointer = copy;
    frame.streamPointer = copy;
    frame.frameLen = len;
    frame.streamLen = len;
    m_nH264ESParser.Parse(copy, static_cast<uint32_t>(len), frame);
    if (frame.frameRate == 0) frame.frameRate = 25;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.frameSeq = m_nFrameHelper.NextVideo();
    DoCallBack(&frame, nullptr);
}

}}  // namespace Kavro::Quarn
