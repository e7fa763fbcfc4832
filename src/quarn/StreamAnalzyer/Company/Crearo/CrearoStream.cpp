#include "StreamAnalzyer/Company/Crearo/CrearoStream.h"

#include <cstring>
#include <new>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "Tools/FieldReader.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kHeadId = 0x23232323u;  // "####"
const int kTailSize = 4;
// Head and tail: a packet shorter than this has no room for its own frame.
const int64_t kMinPacket = CCrearoStream::kHeadSize + kTailSize;

bool IsMark(const uint8_t* p, uint8_t c) { return p[0] == c && p[1] == c && p[2] == c && p[3] == c; }

// The first "####" wholly in [from, size), or -1.
int FindHead(const uint8_t* data, int size, int from)
{
    for (int i = from; i + 4 <= size;) {
        const void* hit = std::memchr(data + i, '#', static_cast<size_t>(size - 3 - i));
        if (hit == nullptr) return -1;
        i = static_cast<int>(static_cast<const uint8_t*>(hit) - data);
        if (IsMark(data + i, '#')) return i;
        ++i;
    }
    return -1;
}

}  // namespace

CCrearoStream::CCrearoStream() : m_pParseStream(nullptr) {}

CCrearoStream::~CCrearoStream()
{
    delete m_pParseStream;
}

bool CCrearoStream::CheckFrameID(int scanID)
{
    if (static_cast<uint32_t>(scanID) != kHeadId) return false;
    m_nScanID = scanID;
    return true;
}

bool CCrearoStream::IsBorderID(int scanID)
{
    return static_cast<uint32_t>(scanID) == kHeadId;
}

int CCrearoStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    return Scan(logicData, frameCallBack, false);
}

int CCrearoStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    static unsigned char kNothing = 0;
    if (logicData->JoinData(&kNothing, 0) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    const int r = Scan(logicData, frameCallBack, true);
    if (r != QN_SUCCESS) return r;
    if (m_pParseStream != nullptr) m_pParseStream->FlushBuffer(&m_rwLogicData, this);
    return QN_SUCCESS;
}

CCrearoStream::Cut CCrearoStream::CutPacket(CLogicData* logicData, const uint8_t* data, int size, int start,
                                            bool flushing, int64_t& packetLen, int64_t& payloadLen)
{
    const int64_t held = static_cast<int64_t>(size) - start;
    const CFieldReader head(data + start, held);
    const std::optional<uint64_t> field = head.U32BE(4);
    if (!field) return flushing ? kCutNone : kCutWait;
    const int64_t len = static_cast<int64_t>(*field);
    if (len >= kMinPacket && len <= m_nMaxFrameLen) {
        // The packet and the head after it; at the end of the input the packet alone.
        if (held <= len + kHeadSize - 1 && !(flushing && held >= len)) return kCutWait;
        if (held >= len && IsMark(data + start + len - kTailSize, '@')) {
            m_tailSearch.Forget();
            packetLen = len;
            payloadLen = len - kMinPacket;
            return kCutPacket;
        }
    }
    // A damaged tail, or a length no packet can have: the packet runs through the next
    // "@@@@" or up to the next "####", searched after its own head.
    int state = 0;
    int from = start + kHeadSize;
    const int resume = start + m_tailSearch.Resume(logicData, start, state);
    if (resume > from) from = resume;
    for (int i = from; i + 4 <= size; ++i) {
        const uint8_t c = data[i];
        if ((c != '@' && c != '#') || !IsMark(data + i, c)) continue;
        m_tailSearch.Forget();
        packetLen = c == '@' ? i + kTailSize - start : i - start;
        payloadLen = i - start - kHeadSize;
        return kCutPacket;
    }
    if (flushing) {
        m_tailSearch.Forget();
        packetLen = held;
        payloadLen = held - kHeadSize;
        return payloadLen >= 0 ? kCutPacket : kCutNone;
    }
    const int searched = size - 3 > from ? size - 3 : from;
    m_tailSearch.Stop(logicData, start, searched - start, 0);
    // No mark within the longest packet: this head is passed over.
    return held > m_nMaxFrameLen + kHeadSize ? kCutNone : kCutWait;
}

int CCrearoStream::Scan(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    DoInit();
    const int size = logicData->Size();
    uint8_t* data = size > 0 ? logicData->GetData(0, size) : nullptr;
    if (data == nullptr) {
        OnOneParseOver();
        logicData->SetCurParseIndex(0);
        return QN_SUCCESS;
    }
    int at = 0;  // where the next head is looked for
    for (;;) {
        const int start = FindHead(data, size, at);
        if (start < 0) break;
        int64_t packetLen = 0;
        int64_t payloadLen = 0;
        const Cut cut = CutPacket(logicData, data, size, start, flushing, packetLen, payloadLen);
        if (cut == kCutWait) {
            OnOneParseOver();
            logicData->SetCurParseIndex(start);
            return QN_SUCCESS;
        }
        if (cut == kCutNone) {
            at = start + 1;
            continue;
        }
        HandOn(data + start + kHeadSize, static_cast<int>(payloadLen));
        at = start + static_cast<int>(packetLen);
    }
    OnOneParseOver();
    // A head split over two pieces is found with the next one.
    logicData->SetCurParseIndex(KeepIndex(size - 3, at > size ? size : at));
    return QN_SUCCESS;
}

void CCrearoStream::HandOn(uint8_t* payload, int len)
{
    if (len <= 0) return;
    if (m_pParseStream == nullptr) {
        m_pParseStream = new (std::nothrow) CRawH264Stream();
        if (m_pParseStream == nullptr) return;
    }
    if (m_rwLogicData.JoinData(payload, len) != QN_SUCCESS) return;
    m_pParseStream->ParseData(&m_rwLogicData, this);
}

int CCrearoStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, void*)
{
    if (frame == nullptr || frame->streamPointer == nullptr || frame->streamLen <= 0) return 0;
    unsigned char* copy = m_linkedBuffer.InsertBuffer(frame->streamPointer, static_cast<unsigned>(frame->streamLen));
    if (copy == nullptr) return 0;
    FrameInfo out = *frame;
    out.framePointer = copy;
    out.streamPointer = copy;
    out.frameLen = frame->streamLen;
    out.streamType = QN_STREAM_TYPE_CREARO;
    DoCallBack(&out, nullptr);
    return 0;
}

}}  // namespace Kavro::Quarn
