/*
 * Reads ids, builds old audio frames and sets the end-of-input rules for the old stream readers.
 * While m_bFlushing is set, bytes missing behind a frame mean the end of the input; otherwise they
 * mean that more must come.
 */
#include "StreamAnalzyer/OldStream/OldStreamDefine.h"

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

bool OldIdAt(CLogicData* logicData, int64_t pos, uint32_t& id)
{
    if (pos < 0 || pos + 4 > logicData->Size()) return false;
    const int p = static_cast<int>(pos);
    id = uint32_t(logicData->GetByte(p)) << 24 | uint32_t(logicData->GetByte(p + 1)) << 16 |
         uint32_t(logicData->GetByte(p + 2)) << 8 | logicData->GetByte(p + 3);
    return true;
}

bool BuildOldAudio(CLogicData* logicData, int frameStartPos, int headLen, bool atEnd, bool rewrite, FrameInfo& frame)
{
    const int64_t held = static_cast<int64_t>(logicData->Size()) - frameStartPos;
    if (held < headLen) return false;
    const uint8_t* head = logicData->GetData(frameStartPos, headLen);
    if (head == nullptr) return false;
    // Both head forms keep the length at bytes 6 and 7, little-endian: 40 01 is 320, so with an
    // 8-byte head the frame is 328 bytes and waits for 332 unless atEnd is set.
    const int64_t dataLen = head[6] | (head[7] << 8);
    const int64_t frameLen = dataLen + headLen;
    if (held < frameLen + (atEnd ? 0 : 4)) return false;
    uint8_t* p = logicData->GetData(frameStartPos, static_cast<int>(frameLen));
    if (p == nullptr) return false;
    int index = p[5];
    // Keeps the table lookup within 0 to 13; without rewrite the buffer keeps its odd index and
    // only the lookup uses 0.
    if (index == 0 || index > 13) {
        index = 0;
        if (rewrite) p[5] = 0;
    }
    frame.frameType = QN_FRAME_TYPE_AUDIO;
    frame.frameEncodeType = p[4];
    frame.channels = 1;
    frame.samplesPerSec = gsk_AudioSampleMap[index];
    frame.bitsPerSample = (p[4] == QN_ENCODE_AUDIO_PCM || p[4] == QN_ENCODE_AUDIO_TALK) ? 8 : 16;
    frame.framePointer = p;
    frame.streamPointer = p + headLen;
    frame.streamLen = static_cast<int32_t>(dataLen);
    frame.frameLen = static_cast<int32_t>(frameLen);
    return true;
}

int COldScanStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    return FlushByParse(logicData, frameCallBack, m_bFlushing);
}

bool COldScanStream::GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame)
{
    if (CStreamParseBase::GetActualFrameLength(logicData, frameStartPos, frame)) return true;
    if (!m_bFlushing) return false;
    // With no length from the base during a flush, the rest of the input is taken, provided it has
    // at least four bytes: a start at 90 of 120 gives 30.
    frame.frameLen = logicData->Size() - frameStartPos;
    return frame.frameLen >= 4;
}

bool COldScanStream::FollowedByBorder(CLogicData* logicData, int frameStartPos, int64_t frameLen)
{
    uint32_t id = 0;
    if (!OldIdAt(logicData, frameStartPos + frameLen, id)) return m_bFlushing;
    return IsBorderID(static_cast<int>(id));
}

bool COldScanStream::LengthError(FrameInfo& frame)
{
    frame.framePointer = nullptr;
    frame.streamPointer = nullptr;
    frame.streamLen = 0;
    frame.frameLen = 4;
    frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
    // True tells the caller that a frame was built, so the error is handed on and does not wait
    // for more input.
    return true;
}

}}  // namespace Kavro::Quarn
