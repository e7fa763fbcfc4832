/*
 * Cuts an ADTS AAC byte stream into frames. ParseData shifts the input through a 32-bit window
 * until the sync bits stand at its top, TryFrame checks the header there and fills the frame, and
 * the callback delivers it. Input that is not yet a whole frame is kept through SetCurParseIndex.
 * FlushBuffer runs the same parse with m_bFlushing set, which shortens the look-ahead, then drops
 * what is held.
 */
#include "StreamAnalzyer/AACStream/AACStream.h"

#include <cstring>

#include "FileAnalzyer/AAC/AACFile.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"

namespace Kavro { namespace Quarn {

namespace {

const int kHeaderBytes = 12;  // read ahead of every header
// An ADTS header without its checksum. The frame length counts the header, so no valid length is
// smaller.
const uint32_t kMinFrameLen = 7;

}  // namespace

CAACStream::CAACStream() : m_nAudioFrameSeq(1), m_nAudioTimeStamp(0), m_bFlushing(false) {}

CAACStream::~CAACStream() {}

bool CAACStream::CheckFrameID(int scanID)
{
    // The cast matters: a sync value such as 0xFFF15080 is negative as an int. The lower 20 bits
    // are free.
    return static_cast<uint32_t>(scanID) >= 0xFFF00000u;
}

bool CAACStream::IsBorderID(int scanID)
{
    return CheckFrameID(scanID);
}

bool CAACStream::FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&)
{
    return true;
}

bool CAACStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    // Folds kIncomplete and kNoFrame into false; ParseData calls TryFrame directly because it must
    // tell them apart.
    return TryFrame(logicData, frameStartPos, frame) == kBuilt;
}

CAACStream::Built CAACStream::TryFrame(CLogicData* logicData, int start, FrameInfo& frame)
{
    const int size = logicData->Size();
    // At the end of the input the header alone must be there, not the look-ahead.
    const int need = m_bFlushing ? static_cast<int>(kMinFrameLen) : kHeaderBytes;
    // With 9 bytes left, a normal parse waits for more, while a flush goes on.
    if (size - start < need) {
        return kIncomplete;
    }
    uint8_t* p = logicData->GetData(start, need);
    if (p == nullptr) {
        return kIncomplete;
    }
    // During a flush only 7 bytes are copied in, and the other 5 stay zero.
    uint8_t head[kHeaderBytes] = {0};
    std::memcpy(head, p, static_cast<size_t>(need));
    AACATDSHeader header;
    CAACFile::GetAACHeader(head, &header);
    const uint32_t rateIndex = header.sample;
    const uint32_t frameLen = header.frameLen;
    // A reserved sampling index, or a length shorter than the header itself, is no
    // frame: the sync bits were payload.
    if (rateIndex > 12 || frameLen < kMinFrameLen) {
        // ParseData resumes its scan after this answer, whereas kIncomplete makes it stop and keep
        // the input from start.
        return kNoFrame;
    }
    if (static_cast<uint32_t>(size - start) < frameLen) {
        return kIncomplete;
    }
    // Fetched again, since the first pointer was asked to cover only the header bytes.
    p = logicData->GetData(start, static_cast<int>(frameLen));
    if (p == nullptr) {
        return kIncomplete;
    }
    const int32_t rate = CAACFile::SampleRate(rateIndex);
    frame.frameType = QN_FRAME_TYPE_AUDIO;
    frame.frameEncodeType = QN_ENCODE_AUDIO_AAC;
    frame.streamType = QN_STREAM_TYPE_AAC_ADTS;
    frame.streamPointer = p;
    frame.framePointer = p;
    frame.streamLen = static_cast<int32_t>(frameLen);
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.samplesPerSec = rate;
    frame.channels = static_cast<int32_t>(header.cannelConf);
    frame.bitsPerSample = 16;
    // Counted only once the whole frame is present, so a retry after kIncomplete skips no number.
    frame.frameSeq = static_cast<int32_t>(m_nAudioFrameSeq++);
    // The header stores the number of raw blocks less one, each of 1024 samples: 0 gives 1024, 2
    // gives 3072.
    m_nAudioTimeStamp = static_cast<unsigned>(m_clock.Add(rate, 1024 * (header.numberFrames + 1)));
    frame.timeStamp = static_cast<int32_t>(m_nAudioTimeStamp);
    return kBuilt;
}

int CAACStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    m_bFlushing = true;
    ParseData(logicData, frameCallBack);
    // Left set, it would make later parses accept the shorter look-ahead.
    m_bFlushing = false;
    DropHeldInput(logicData);
    return QN_SUCCESS;
}

int CAACStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    m_pFrameCallBack = frameCallBack;
    DoInit();
    const int size = logicData->Size();
    uint32_t window = 0;
    int delivered = 0;
    for (int i = 0; i < size; ++i) {
        window = (window << 8) | logicData->GetByte(i);
        if (window < 0xFFF00000u) {
            continue;
        }
        // Never negative: the window starts at zero, so its top byte can be 0xFF only from i = 3
        // on.
        const int start = i - 3;
        FrameInfo frame;
        ExtKVAVIFrameInfo extension;
        std::memset(&frame, 0, sizeof(frame));
        std::memset(&extension, 0, sizeof(extension));
        const Built built = TryFrame(logicData, start, frame);
        if (built == kNoFrame) {
            continue;
        }
        if (built == kIncomplete) {
            OnOneParseOver();
            return logicData->SetCurParseIndex(start);
        }
        logicData->SetKeyPos(start, start);
        DoCallBack(&frame, &extension);
        const int next = start + frame.frameLen;
        delivered = next;
        // Keeps bytes of the delivered frame from forming a sync with those that follow. For a
        // 371-byte frame at 0, i becomes 370, the loop steps to 371, and the next header is
        // recognised at i = 374.
        window = 0;
        i = next - 1;
    }
    OnOneParseOver();
    return logicData->SetCurParseIndex(KeepIndex(size - 4, delivered));
}

}}  // namespace Kavro::Quarn
