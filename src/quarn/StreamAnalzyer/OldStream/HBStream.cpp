#include "StreamAnalzyer/OldStream/HBStream.h"

#include <cstring>

namespace Kavro { namespace Quarn {

CHBStream::CHBStream()
    : m_nAudioFramNumber(1), m_prevBlockSeq(0), m_clearStep(STEP_FINISH), m_pOuterCallBack(nullptr)
{
    // A width of 0 marks that no block was built yet, so the first block cannot count as a change
    // of size.
    std::memset(&m_prevIFrameInfo, 0, sizeof(m_prevIFrameInfo));
}

void CHBStream::DoInit()
{
    m_linkedBuffer.Clear();
}

// The id is kept because BuildFrame reads m_nScanID to tell an audio frame from a video block.
bool CHBStream::CheckFrameID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    if (v != kOldBlockId && v != kOldAudioId) return false;
    m_nScanID = scanID;
    return true;
}

// The end id may close a frame here, but CheckFrameID does not let it begin one.
bool CHBStream::IsBorderID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    return v == kOldBlockId || v == kOldAudioId || v == kOldEndId;
}

bool CHBStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    frame.streamType = QN_STREAM_TYPE_HB;
    if (static_cast<uint32_t>(m_nScanID) == kOldAudioId) {
        if (!BuildOldAudio(logicData, frameStartPos, sizeof(KVOLD_STREAM_AUDIO_HEADER_EX), m_bFlushing, true, frame)) {
            return false;
        }
        return true;
    }
    const int64_t held = static_cast<int64_t>(logicData->Size()) - frameStartPos;
    // A block waits for 1044 bytes, its own 1040 and four for the id behind it; on a flush 1040
    // are enough, and a shorter rest becomes a length error.
    if (held < kBlockLen + (m_bFlushing ? 0 : 4)) return m_bFlushing ? LengthError(frame) : false;
    uint8_t* p = logicData->GetData(frameStartPos, kBlockLen);
    if (p == nullptr) return false;
    const unsigned size = p[6] | (p[7] << 8);
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_MPEG4;
    frame.framePointer = p;
    frame.frameLen = kBlockLen;
    frame.streamPointer = p + 16;
    frame.streamLen = kBlockPayload;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.frameRate = p[5] >> 3;
    // Size bytes B0 24 give 0x24B0: bits 3-8 hold 22, so the width is 352, and bits 9-15 hold 18,
    // so the height is 288.
    frame.width = static_cast<int32_t>(((size >> 3) & 0x3F) * 16);
    frame.height = static_cast<int32_t>(((size >> 9) & 0x7F) * 16);
    frame.frameSeq = static_cast<int32_t>(uint32_t(p[12]) | uint32_t(p[13]) << 8 | uint32_t(p[14]) << 16 |
                                          uint32_t(p[15]) << 24);
    // A new size or rate breaks the sequence: number 0 lets FrameVerify accept a fresh start, and
    // the clear step keeps old and new payloads from being joined.
    if (m_prevIFrameInfo.width != 0 &&
        (frame.width != m_prevIFrameInfo.width || frame.height != m_prevIFrameInfo.height ||
         frame.frameRate != m_prevIFrameInfo.frameRate)) {
        m_prevBlockSeq = 0;
        m_clearStep = STEP_NEED_CLEAR;
    }
    m_prevIFrameInfo = frame;
    return true;
}

bool CHBStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    if (!FollowedByBorder(logicData, frameStartPos, frame.frameLen)) {
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        m_prevBlockSeq = 0;
        m_clearStep = STEP_NEED_CLEAR;
        return false;
    }
    if (frame.frameType != QN_FRAME_TYPE_VIDEO) return true;
    const int seq = frame.frameSeq;
    // A previous number of 0 means none is known, so this block's number is taken as it is.
    if (m_prevBlockSeq == 0) {
        m_prevBlockSeq = seq;
        m_rwExLogicData.ClearBuffer();
        return true;
    }
    // After block 7 only 8 passes; 9 counts as a loss and resets the number. The 64-bit sum cannot
    // overflow at the largest int.
    if (static_cast<int64_t>(seq) == static_cast<int64_t>(m_prevBlockSeq) + 1) {
        m_prevBlockSeq = seq;
        return true;
    }
    m_prevBlockSeq = 0;
    frame.errorFlags = QN_ERROR_FLAGS_LOSTFRAME;
    m_clearStep = STEP_NEED_CLEAR;
    return false;
}

void CHBStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    OnFrame(frame, extension, m_pCallBackUserData);
}

int CHBStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, void*)
{
    if (frame == nullptr) return QN_ERROR_PARAMETER;
    if (frame->streamType == QN_STREAM_TYPE_HB) {
        if (frame->errorFlags != QN_ERROR_FLAGS_NOERROR) return QN_SUCCESS;
        if (frame->frameType == QN_FRAME_TYPE_AUDIO) {
            // Numbered when handed on: a frame built again with more input takes one number.
            frame->frameSeq = m_nAudioFramNumber++;
            if (m_pFrameCallBack != nullptr) m_pFrameCallBack->OnFrame(frame, nullptr, m_pCallBackUserData);
            return QN_SUCCESS;
        }
        if (frame->frameType != QN_FRAME_TYPE_VIDEO) return QN_SUCCESS;
        // The block that arrives in this step only empties the buffer; joining begins with a later
        // one.
        if (m_clearStep == STEP_NEED_CLEAR) {
            m_clearStep = STEP_BEGIN_FIND_I_FRAME;
            m_rwExLogicData.ClearBuffer();
            return QN_SUCCESS;
        }
        if (m_rwExLogicData.JoinData(frame->streamPointer, frame->streamLen) != QN_SUCCESS) {
            Restart();
            return QN_SUCCESS;
        }
        m_pOuterCallBack = m_pFrameCallBack;
        m_rwEx.ParseData(&m_rwExLogicData, this);
        return QN_SUCCESS;
    }
    if (frame->streamType != QN_STREAM_TYPE_RAW_MPEG4) return QN_SUCCESS;
    Deliver(frame);
    return QN_SUCCESS;
}

void CHBStream::Deliver(FrameInfo* frame)
{
    if (m_clearStep == STEP_BEGIN_FIND_I_FRAME && frame->frameType == QN_FRAME_TYPE_VIDEO &&
        frame->frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
        m_clearStep = STEP_FINISH;
    }
    if (m_clearStep != STEP_FINISH) return;
    const int32_t len = frame->frameLen;
    uint8_t* copy = len > 0 ? m_linkedBuffer.InsertBuffer(frame->framePointer, static_cast<unsigned>(len)) : nullptr;
    if (copy == nullptr) {
        m_linkedBuffer.Clear();
        Restart();
        return;
    }
    FrameInfo out = *frame;
    // A stream pointer 4 bytes into the frame becomes copy + 4; one outside the frame falls back
    // to its start.
    const int64_t streamAt = frame->streamPointer != nullptr && frame->streamPointer >= frame->framePointer &&
                                     frame->streamPointer <= frame->framePointer + len
                                 ? frame->streamPointer - frame->framePointer
                                 : 0;
    out.framePointer = copy;
    out.streamPointer = copy + streamAt;
    out.streamType = QN_STREAM_TYPE_HB;
    out.frameRate = m_prevIFrameInfo.frameRate;
    if (m_pOuterCallBack != nullptr) m_pOuterCallBack->OnFrame(&out, nullptr, m_pCallBackUserData);
}

void CHBStream::Restart()
{
    m_rwExLogicData.ClearBuffer();
    m_clearStep = STEP_BEGIN_FIND_I_FRAME;
}

void CHBStream::ClearInsideMemory()
{
    m_clearStep = STEP_FINISH;
    m_linkedBuffer.Clear();
    m_rwExLogicData.ClearBuffer();
}

int CHBStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    // The blocks still held go through first, so that their payload is joined before the inner
    // reader is flushed.
    const int r = COldScanStream::FlushBuffer(logicData, frameCallBack);
    if (r != QN_SUCCESS) return r;
    // The inner reader's last frame waits for a mark that no block brings any more.
    m_pOuterCallBack = frameCallBack;
    m_pFrameCallBack = frameCallBack;
    m_rwEx.FlushBuffer(&m_rwExLogicData, this);
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
