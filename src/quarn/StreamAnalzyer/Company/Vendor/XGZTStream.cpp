/*
 * Cuts packets out of the byte stream and joins the payloads of video packets in m_nFrameBuffer
 * until they make a whole H.264 access unit. A unit is recognised as finished when the next one
 * begins, so ParseData hands each on one packet late and FlushBuffer hands on the last. Deliver
 * moves the joined bytes into m_nFrameList, where they stay until the next ParseData clears it. A
 * packet that is still incomplete is left in the logic data and read again from its head.
 */
#include "StreamAnalzyer/Company/Vendor/XGZTStream.h"

#include <cstring>

#include "Quarn/Quarn.h"
#include "Tools/FieldReader.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kIdAAAA = 0x41414141u;

bool IsHeadStart(const uint8_t* p)
{
    static const uint8_t kEight[8] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'};
    return std::memcmp(p, kEight, 8) == 0;
}

}  // namespace

CXGZTStream::CXGZTStream() : m_bLostData(false), m_nFrameStart(0) {}

bool CXGZTStream::CheckFrameID(int scanID)
{
    // Four equal bytes give the same number in either byte order, so the id needs no swapping.
    if (static_cast<uint32_t>(scanID) != kIdAAAA) return false;
    m_nScanID = scanID;
    return true;
}

int CXGZTStream::FindHead(const uint8_t* p, int size, int from)
{
    for (int i = from; i + kHeadSize <= size; ++i) {
        // The search covers just the starts at which a whole head still fits: with 100 bytes and i
        // at 0 it looks at 29 bytes, offsets 0 to 28.
        const void* a = std::memchr(p + i, 'A', static_cast<size_t>(size - kHeadSize + 1 - i));
        if (a == nullptr) return -1;
        i = static_cast<int>(static_cast<const uint8_t*>(a) - p);
        if (IsHeadStart(p + i)) return i;
    }
    return -1;
}

int CXGZTStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    // Frames handed out by the previous parse point into this list, so their pointers end here.
    m_nFrameList.Clear();
    DoInit();
    const int size = logicData->Size();
    const uint8_t* p = size > 0 ? logicData->GetData(0, size) : nullptr;
    if (p == nullptr) {
        OnOneParseOver();
        return logicData->SetCurParseIndex(0);
    }
    int at = 0;
    for (;;) {
        const int start = FindHead(p, size, at);
        if (start < 0) break;
        m_nFrameStart = start;
        const CFieldReader head(p + start, kHeadSize);
        const uint64_t length = head.U64(64).value_or(0);
        // Compared as unsigned 64-bit before any cast, so a huge length cannot turn negative and
        // pass. It also keeps the sums below within range.
        if (length > static_cast<uint64_t>(m_nMaxFrameLen)) {
            // No packet is this long: the head is passed over.
            at = start + 8;
            continue;
        }
        // Head, payload and trailer together: a length of 1000 needs 72 + 1000 + 4 = 1076 bytes.
        const int64_t need = kHeadSize + static_cast<int64_t>(length) + 4;
        if (static_cast<int64_t>(size) - start < need) {
            OnOneParseOver();
            // Parsing resumes at this head once more bytes have come. The access unit joined so
            // far stays in m_nFrameBuffer across the calls.
            return logicData->SetCurParseIndex(start);
        }
        const uint8_t* payload = p + start + kHeadSize;
        // Zero in this field marks a packet whose payload is joined; others are stepped over
        // whole. A field that cannot be read counts as 1, so it is not joined.
        if (head.U32(24).value_or(1) == 0) {
            const CFieldReader trailer(payload + length, 4);
            if (trailer.U32(0).value_or(0) != 0xFFFFFFFFu) m_bLostData = true;
            const uint32_t n = static_cast<uint32_t>(length);
            // Both tests are needed: the joined bytes must be a full frame and the new payload
            // must open another, otherwise a further slice of the same picture would be cut off.
            if (m_nFrameBuffer.GetDataLen() > 0 &&
                m_nH264ESParser.IsFullFrame(m_nFrameBuffer.GetBuffer(), static_cast<uint32_t>(m_nFrameBuffer.GetDataLen())) &&
                m_nH264ESParser.IsNextFrame(payload, n)) {
                Deliver();
            }
            if (static_cast<int64_t>(m_nFrameBuffer.GetDataLen()) + n > m_nMaxFrameLen ||
                m_nFrameBuffer.AppendBuffer(payload, static_cast<int>(n), false) != 0) {
                // An access unit that never ends: its bytes are dropped, joining starts again.
                m_nFrameBuffer.Clear();
                m_bLostData = false;
            }
        }
        at = static_cast<int>(start + need);
    }
    OnOneParseOver();
    // A head may begin in the last 71 bytes without being whole, so these are kept: of 1000 bytes
    // with the last packet ending at 500, parsing resumes at 929. If that packet ended at 980, it
    // resumes there.
    const int keep = size - (kHeadSize - 1);
    return logicData->SetCurParseIndex(keep > at ? keep : at);
}

int CXGZTStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    static unsigned char kNothing = 0;
    if (logicData->JoinData(&kNothing, 0) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    const int r = ParseData(logicData, frameCallBack);
    if (r < 0) return r;
    if (m_nFrameBuffer.GetDataLen() > 0 &&
        m_nH264ESParser.IsFullFrame(m_nFrameBuffer.GetBuffer(), static_cast<uint32_t>(m_nFrameBuffer.GetDataLen()))) {
        Deliver();
    }
    // A rest that is not a full frame is dropped, so it cannot be joined to data that follows the
    // flush.
    m_nFrameBuffer.Clear();
    return 0;
}

void CXGZTStream::Deliver()
{
    const int len = m_nFrameBuffer.GetDataLen();
    unsigned char* copy = m_nFrameList.InsertBuffer(m_nFrameBuffer.GetBuffer(), static_cast<unsigned>(len));
    // The list now has the bytes, so the join buffer can take the next unit while the receiver
    // still reads this one.
    m_nFrameBuffer.Clear();
    const bool lost = m_bLostData;
    m_bLostData = false;
    // Without memory the unit is dropped silently; buffer and loss flag are already reset, so the
    // next unit starts afresh.
    if (copy == nullptr) return;
    FrameInfo frame;
    ExtKVAVIFrameInfo extension;
    std::memset(&frame, 0, sizeof(frame));
    std::memset(&extension, 0, sizeof(extension));
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    frame.streamType = QN_STREAM_TYPE_XGZT;
    frame.framePointer = copy;
    frame.streamPointer = copy;
    frame.frameLen = len;
    frame.streamLen = len;
    m_nH264ESParser.Parse(copy, static_cast<uint32_t>(len), frame);
    // 25 stands in when the parser found no rate in the stream.
    if (frame.frameRate == 0) frame.frameRate = 25;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.frameSeq = m_nFrameHelper.NextVideo();
    if (lost) {
        frame.incompleteFrameFlag = 1;
        frame.errorFlags = QN_ERROR_FLAGS_FRAME_HALF_BAKED;
    }
    DoCallBack(&frame, &extension);
}

}}  // namespace Kavro::Quarn
