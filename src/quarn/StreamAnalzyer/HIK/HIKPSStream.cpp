/*
 * Routes program-stream input along two paths. Pushed bytes are searched once for a media-info
 * head or a pack start code, then go to the standard reader together with the caller's callback. A
 * container frame goes through DemuxFrame into m_psParser, whose finished frames come back through
 * OutputFrame to be copied, numbered and passed to whichever callback is set. The callback
 * pointers therefore have to be set before the demultiplexer runs, and the copies in
 * m_frameListBuffer last until the next input clears them.
 */
#include "StreamAnalzyer/HIK/HIKPSStream.h"

#include <cstring>
#include <new>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kIdIMKH = 0x494D4B48u;
const uint32_t kPackStart = 0x000001BAu;
const int kMediaInfoSize = 40;

}  // namespace

CHikPsStream::CHikPsStream()
    : m_bHasPreParsed(false),
      m_pIndexCallBack(nullptr),
      m_pSTDPSParser(new (std::nothrow) CPSStream()),
      m_nVideoSeq(1),
      m_nAudioSeq(1)
{
    std::memset(&m_indexInfo, 0, sizeof m_indexInfo);
    std::memset(&m_frameInfo, 0, sizeof m_frameInfo);
    m_psParser.SetOutput(this);
}

CHikPsStream::~CHikPsStream()
{
    m_frameListBuffer.Clear();
    delete m_pSTDPSParser;
}

bool CHikPsStream::IsReady() const { return m_pSTDPSParser != nullptr; }

void CHikPsStream::SetInfoProcCallback(fQNInfoCallback callback, void* user)
{
    CStreamParseBase::SetInfoProcCallback(callback, user);
    if (m_pSTDPSParser != nullptr) m_pSTDPSParser->SetInfoProcCallback(callback, user);
}

void CHikPsStream::SetCallBackUserData(void* user)
{
    CStreamParseBase::SetCallBackUserData(user);
    if (m_pSTDPSParser != nullptr) m_pSTDPSParser->SetCallBackUserData(user);
}

int CHikPsStream::SetParam(const char* key, long value)
{
    return m_pSTDPSParser != nullptr ? m_pSTDPSParser->SetParam(key, value) : 1;
}

// m_bHasPreParsed stays set, so after a seek the input goes to the reader without another search
// for a head.
void CHikPsStream::SeekClear()
{
    if (m_pSTDPSParser != nullptr) m_pSTDPSParser->SeekClear();
}

int CHikPsStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    if (m_pSTDPSParser == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    m_frameListBuffer.Clear();
    if (!m_bHasPreParsed) {
        const int size = logicData->Size();
        const uint8_t* p = size > 0 ? logicData->GetData(0, size) : nullptr;
        uint32_t scan = 0xFFFFFFFFu;
        for (int i = 0; p != nullptr && i < size && !m_bHasPreParsed; ++i) {
            scan = (scan << 8) | p[i];
            if (i < 3) continue;
            // scan holds the last four bytes, high byte first: 49 4D 4B 48 at offsets 0 to 3 match
            // at i = 3, and head is 0.
            if (scan == kIdIMKH) {
                const int head = i - 3;
                if (size - head < kMediaInfoSize) {
                    // The head waits for its last bytes.
                    return logicData->SetCurParseIndex(head);
                }
                // Both inner parsers get the head before any payload reaches them. Its bytes are
                // not skipped here: the reader below is given the same input.
                m_pSTDPSParser->SetHIKMediaInfo(p + head);
                m_psParser.SetDemuxPara(p + head);
                m_bHasPreParsed = true;
            } else if (scan == kPackStart) {
                m_bHasPreParsed = true;
            }
        }
        if (!m_bHasPreParsed) {
            // Nothing to read yet; the last bytes may begin a head or a pack.
            return logicData->SetCurParseIndex(size > 3 ? size - 3 : 0);
        }
    }
    m_pFrameCallBack = frameCallBack;
    return m_pSTDPSParser->ParseData(logicData, frameCallBack);
}

int CHikPsStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    // Until a head or pack start is found the reader has been given nothing, so there is nothing
    // to flush.
    if (m_pSTDPSParser == nullptr || !m_bHasPreParsed) return QN_SUCCESS;
    m_frameListBuffer.Clear();
    m_pFrameCallBack = frameCallBack;
    return m_pSTDPSParser->FlushBuffer(logicData, frameCallBack);
}

int CHikPsStream::DemuxFrame(FrameInfo* frame)
{
    m_frameListBuffer.Clear();
    // OutputFrame runs inside InputData and takes the container's pointer and length for the index
    // callback from this copy.
    m_frameInfo = *frame;
    if (frame->frameLen > 0)
        m_psParser.InputData(VIDEO_DATA, frame->framePointer, static_cast<uint32_t>(frame->frameLen));
    return QN_SUCCESS;
}

int CHikPsStream::ParseData(FrameInfo* frame, IFrameCallBack* frameCallBack)
{
    if (frame == nullptr || frame->framePointer == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    m_pIndexCallBack = nullptr;
    return DemuxFrame(frame);
}

int CHikPsStream::ParseData(QN_INDEX_INFO* index, FrameInfo* frame, IIndexCallBack* indexCallBack)
{
    if (index == nullptr || frame == nullptr || frame->framePointer == nullptr || indexCallBack == nullptr)
        return QN_ERROR_PARAMETER;
    // The frames of a re-parse go to its index callback alone.
    IFrameCallBack* const saved = m_pFrameCallBack;
    m_pFrameCallBack = nullptr;
    m_pIndexCallBack = indexCallBack;
    m_indexInfo = *index;
    const int r = DemuxFrame(frame);
    m_pIndexCallBack = nullptr;
    m_pFrameCallBack = saved;
    return r;
}

void CHikPsStream::OutputFrame(FrameInfo* frame)
{
    if (frame == nullptr) return;
    uint8_t* copy = nullptr;
    if (frame->framePointer != nullptr && frame->frameLen > 0)
        copy = m_frameListBuffer.InsertBuffer(frame->framePointer, static_cast<unsigned>(frame->frameLen));
    // Numbers start at 1, separately for audio and video, and run on across frame mode and index
    // mode.
    if (frame->frameType == QN_FRAME_TYPE_AUDIO)
        frame->frameSeq = static_cast<int32_t>(m_nAudioSeq++);
    else if (frame->frameType == QN_FRAME_TYPE_VIDEO)
        frame->frameSeq = static_cast<int32_t>(m_nVideoSeq++);
    // Without a copy, as for an empty frame, the pointers stay as the demultiplexer set them.
    if (copy != nullptr) frame->framePointer = frame->streamPointer = copy;
    if (m_pFrameCallBack != nullptr) m_pFrameCallBack->OnFrame(frame, nullptr, m_pCallBackUserData);
    if (m_pIndexCallBack != nullptr) {
        // streamPointer still leads to the copied elementary stream, while framePointer and
        // frameLen now describe the container frame. OnFrame has to come before this, as it is
        // given the elementary frame in framePointer.
        frame->framePointer = m_frameInfo.framePointer;
        frame->frameLen = m_frameInfo.frameLen;
        m_pIndexCallBack->OnIndex(&m_indexInfo, frame, nullptr);
    }
}

} }  // namespace Kavro::Quarn
