#include "StreamAnalzyer/AACStream/AACStream.h"

#include <cstring>

#include "FileAnalzyer/AAC/AACFile.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

const int32_t sampleIndex[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};

const int kHeaderBytes = 12;  // read ahead of every header
const uint32_t kMinFrameLen = 7;

}  // namespace

CAACStream::CAACStream() : m_nAudioFrameSeq(1), m_nAudioTimeStamp(0) {}

CAACStream::~CAACStream() {}

bool CAACStream::CheckFrameID(int scanID)
{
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
    return TryFrame(logicData, frameStartPos, frame) == kBuilt;
}

CAACStream::Built CAACStream::TryFrame(CLogicData* logicData, int start, FrameInfo& frame)
{
    const int size = logicData->Size();
    if (size - start < kHeaderBytes) {
        return kIncomplete;
    }
    uint8_t* p = logicData->GetData(start, kHeaderBytes);
    if (p == nullptr) {
        return kIncomplete;
    }
    AACATDSHeader header;
    CAACFile::GetAACHeader(p, &header);
    const uint32_t rateIndex = header.sample;
    const uint32_t frameLen = header.frameLen;
    // A reserved sampling index, or a length shorter than the header itself, is no
    // frame: the sync bits were payload.
    if (rateIndex > 12 || frameLen < kMinFrameLen) {
        return kNoFrame;
    }
    if (static_cast<uint32_t>(size - start) < frameLen) {
        return kIncomplete;
    }
    p = logicData->GetData(start, static_cast<int>(frameLen));
    if (p == nullptr) {
        return kIncomplete;
    }
    const int32_t rate = sampleIndex[rateIndex];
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
    frame.frameSeq = static_cast<int32_t>(m_nAudioFrameSeq++);
    m_nAudioTimeStamp += 1024000u / static_cast<uint32_t>(rate);
    frame.timeStamp = static_cast<int32_t>(m_nAudioTimeStamp);
    return kBuilt;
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
        window = 0;
        i = next - 1;
    }
    OnOneParseOver();
    return logicData->SetCurParseIndex(KeepIndex(size - 4, delivered));
}

}}  // namespace Kavro::Quarn
