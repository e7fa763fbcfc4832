/*
 * Splits the input into packets and, once a head packet has named a HIK format, feeds the payloads
 * to an inner reader. BuildFrame measures a packet and notes the stream kind; DoCallBack then
 * delivers the payload itself or appends it to m_rwLogicData and runs the inner reader with this
 * object as the callback. The inner reader's frames arrive in OnFrame, which copies them into
 * m_linkedBuffer and passes them to the registered callback. Packets are held back until one with
 * a non-zero type flag has been built.
 */
#include "StreamAnalzyer/Company/Ssav/SsavStream.h"

#include <cstring>
#include <new>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/HIK/HIKPSStream.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "Tools/FieldReader.h"

namespace Kavro { namespace Quarn {

namespace {

const int kHeadLen = 25;

}  // namespace

CSsavStream::CSsavStream() : m_pParseStream(nullptr), m_nStreamType(0), m_bFileHeadFind(false) {}

CSsavStream::~CSsavStream()
{
    delete m_pParseStream;
}

int CSsavStream::GetType()
{
    return QN_STREAM_TYPE_SSAV;
}

bool CSsavStream::CheckFrameID(int scanID)
{
    if (static_cast<uint32_t>(scanID) != kPacketMark)
        return false;
    // BuildFrame tests this stored value again and refuses to build without it.
    m_nScanID = scanID;
    return true;
}

bool CSsavStream::IsBorderID(int scanID)
{
    return static_cast<uint32_t>(scanID) == kPacketMark;
}

void CSsavStream::DoInit()
{
    // Pointers handed out by OnFrame lead into this buffer, so a receiver must be done with them
    // before the next DoInit.
    m_linkedBuffer.Clear();
}

int CSsavStream::PreParse(const uint8_t* data, int length)
{
    // The result -1 is kept apart from 0: on -1 BuildFrame leaves the known stream kind alone,
    // while 0 overwrites it.
    if (data == nullptr || length < 40)
        return -1;
    if (std::memcmp(data, "IMKH", 4) != 0)
        return 0;
    // Little-endian: bytes 02 00 at offset 8 give 2, hence the PS kind.
    const uint16_t systemFormat = static_cast<uint16_t>(data[8] | (data[9] << 8));
    return systemFormat == 1 ? QN_STREAM_TYPE_HIK_PRIVATE : systemFormat == 2 ? QN_STREAM_TYPE_HIK_PS : 0;
}

bool CSsavStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    (void)extension;
    if (logicData == nullptr || static_cast<uint32_t>(m_nScanID) != kPacketMark)
        return false;
    // Sums are done in 64 bits, since a length field near 4294967295 plus the 25-byte head would
    // overflow 32 bits.
    const int64_t avail = static_cast<int64_t>(logicData->Size()) - frameStartPos;
    if (avail < kHeadLen)
        return false;
    const uint8_t* head = logicData->GetData(frameStartPos, kHeadLen);
    if (head == nullptr)
        return false;
    const CFieldReader h(head, kHeadLen);
    const uint8_t typeFlag = static_cast<uint8_t>(*h.U8(4));
    // Offset 21 is the mark (4), the flag (1) and four reserved words (16).
    const int64_t dataLen = static_cast<int64_t>(*h.U32(21));
    if (kHeadLen + dataLen > m_nMaxFrameLen) {
        // No packet is that long: measured up to the next "SSAV" as a length error.
        frame.frameLen = 4;
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return true;
    }
    // Tested only after the length limit, so an absurd length is reported at once instead of
    // waiting for bytes that may not come.
    if (avail < kHeadLen + dataLen)
        return false;
    uint8_t* p = logicData->GetData(frameStartPos, static_cast<int>(kHeadLen + dataLen));
    if (p == nullptr)
        return false;
    // The scan resumes after the payload; DoCallBack hands on the payload alone.
    frame.streamType = QN_STREAM_TYPE_SSAV;
    frame.framePointer = p;
    // A 100-byte payload gives frameLen 125 and streamLen 100.
    frame.frameLen = static_cast<int32_t>(kHeadLen + dataLen);
    frame.streamPointer = p + kHeadLen;
    frame.streamLen = static_cast<int32_t>(dataLen);
    if (typeFlag == 1) {
        const int kind = PreParse(p + kHeadLen, static_cast<int>(dataLen));
        if (kind != -1)
            m_nStreamType = kind;
    }
    // Opens the gate in DoCallBack for good. Flag 0 packets that come earlier are still measured
    // here, but not delivered.
    if (typeFlag != 0)
        m_bFileHeadFind = true;
    if (m_nStreamType != 0)
        frame.streamType = m_nStreamType;
    return true;
}

void CSsavStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)extension;
    if (m_pFrameCallBack == nullptr || !m_bFileHeadFind)
        return;
    // The packet as this reader hands it on: its payload only.
    FrameInfo packet = *frame;
    // Only the local copy is narrowed to the payload; the caller's frame keeps the full packet
    // length, head included.
    if (frame->errorFlags == QN_ERROR_FLAGS_NOERROR) {
        packet.framePointer = frame->streamPointer;
        packet.frameLen = frame->streamLen;
    }
    // The inner reader is chosen once: both branches ask for a null pointer, so the first one made
    // stays until the destructor.
    if (m_pParseStream == nullptr && m_nStreamType == QN_STREAM_TYPE_HIK_PRIVATE)
        m_pParseStream = new (std::nothrow) CHikPrivateStream();
    if (m_pParseStream == nullptr && m_nStreamType == QN_STREAM_TYPE_HIK_PS) {
        CHikPsStream* ps = new (std::nothrow) CHikPsStream();
        // A reader that is not ready is discarded, so the packet is delivered directly below and
        // the next one tries again.
        if (ps != nullptr && !ps->IsReady()) {
            delete ps;
            ps = nullptr;
        }
        m_pParseStream = ps;
    }
    if (m_pParseStream == nullptr || packet.errorFlags != QN_ERROR_FLAGS_NOERROR) {
        m_pFrameCallBack->OnFrame(&packet, nullptr, m_pCallBackUserData);
        return;
    }
    // Payloads are appended to one continuous buffer, so a frame of the inner format may span
    // several packets.
    if (packet.streamLen > 0 && m_rwLogicData.JoinData(packet.streamPointer, packet.streamLen) == QN_SUCCESS)
        m_pParseStream->ParseData(&m_rwLogicData, this);
}

int CSsavStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    (void)logicData;
    if (frameCallBack == nullptr)
        return QN_ERROR_PARAMETER;
    if (m_pParseStream == nullptr)
        return QN_SUCCESS;
    // Both steps must come before the flush: OnFrame forwards to this callback and puts its copies
    // into the buffer that DoInit clears.
    m_pFrameCallBack = frameCallBack;
    DoInit();
    return m_pParseStream->FlushBuffer(&m_rwLogicData, this);
}

int CSsavStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user)
{
    (void)extension;
    (void)user;
    if (frame == nullptr || m_pFrameCallBack == nullptr)
        return 0;
    FrameInfo out = *frame;
    const uint8_t* fp = frame->framePointer;
    const uint8_t* sp = frame->streamPointer;
    const int64_t frameLen = frame->frameLen, streamLen = frame->streamLen;
    uint8_t* copy = nullptr;
    if (fp != nullptr && frameLen > 0) {
        // The inner reader's bytes may move or be overwritten when the next payload is joined, so
        // the receiver gets a copy that lasts until the next DoInit.
        copy = m_linkedBuffer.InsertBuffer(fp, static_cast<unsigned>(frameLen));
        if (copy == nullptr)
            return 0;  // a frame that cannot be kept is dropped
    }
    out.framePointer = copy;
    // With frameLen 500 and the payload 40 bytes in, a streamLen of 460 fits and shares the copy;
    // 461 would not and is copied separately.
    if (copy != nullptr && sp != nullptr && sp >= fp && sp - fp + streamLen <= frameLen) {
        out.streamPointer = copy + (sp - fp);  // the payload at its own offset in the copy
    } else if (sp != nullptr && streamLen > 0) {
        // A payload the inner reader keeps apart from the frame's bytes (or a frame that
        // has no bytes of its own, as the PS reader's audio) gets its own copy.
        out.streamPointer = m_linkedBuffer.InsertBuffer(sp, static_cast<unsigned>(streamLen));
        if (out.streamPointer == nullptr)
            return 0;
    } else {
        // No payload of its own: it points at the start of the frame copy, or is null when the
        // frame had no bytes.
        out.streamPointer = copy;
    }
    m_pFrameCallBack->OnFrame(&out, nullptr, m_pCallBackUserData);
    return 0;
}

} }  // namespace Kavro::Quarn
