/*
 * Cuts headerless audio into equal blocks of 40 ms and hands each to the callback as an audio
 * frame. The format comes from SetParam and must be complete before the first parse that succeeds,
 * because the block size is worked out once and then kept. Bytes short of a whole block stay
 * unconsumed for the next call.
 */
#include "StreamAnalzyer/RawAudioStream/RawAudioStream.h"

#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

CRawAudioStream::CRawAudioStream()
    : m_nEncodeType(0), m_nChannls(0), m_nSamplesPerSec(0), m_nBitsPerSample(0), m_nPCMLenPerFrame(0), m_nSeqCnt(0)
{
}

CRawAudioStream::~CRawAudioStream() {}

int CRawAudioStream::SetParam(const char* key, long value)
{
    if (key == nullptr) {
        return 1;
    }
    if (std::strcmp(key, "rawaudio_encodetype") == 0) {
        m_nEncodeType = static_cast<int32_t>(value);
    } else if (std::strcmp(key, "rawaudio_sample_rate") == 0) {
        m_nSamplesPerSec = static_cast<int32_t>(value);
    } else if (std::strcmp(key, "rawaudio_bitspersample") == 0) {
        m_nBitsPerSample = static_cast<int16_t>(value);
    } else if (std::strcmp(key, "rawaudio_channel") == 0) {
        m_nChannls = static_cast<int16_t>(value);
    }
    return 1;
}

int CRawAudioStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    if (m_nPCMLenPerFrame == 0) {
        // 40 ms of audio, computed wide and bounded step by step so that no setting can
        // overflow it.
        if (m_nSamplesPerSec <= 0 || m_nBitsPerSample <= 0 || m_nChannls <= 0) {
            return QN_ERROR_PARAMETER;
        }
        // For 8000 Hz, 16 bits and one channel this is 5,120,000, and dividing by 8000 (1000 ms
        // times 8 bits) gives a block of 640 bytes.
        const int64_t bitsPer40ms = static_cast<int64_t>(m_nSamplesPerSec) * 40 * m_nBitsPerSample;
        // Checked before the channels are multiplied in, which keeps the next product well inside
        // 64 bits.
        if (bitsPer40ms > kMaxBlockLen * 8000) {
            return QN_ERROR_PARAMETER;
        }
        const int64_t block = bitsPer40ms * m_nChannls / 8000;
        // Tiny formats round down to 0, as 1 Hz with 8 bits and one channel does (320 / 8000); a
        // block of 0 would keep the loop below from ever advancing.
        if (block <= 0 || block > kMaxBlockLen) {
            return QN_ERROR_PARAMETER;
        }
        m_nPCMLenPerFrame = static_cast<uint32_t>(block);
    }
    const int size = logicData->Size();
    const int block = static_cast<int>(m_nPCMLenPerFrame);
    int pos = 0;
    // With 1500 bytes and a block of 640, frames start at 0 and 640 and the last 220 bytes wait.
    while (size - pos >= block) {
        uint8_t* p = logicData->GetData(pos, block);
        if (p == nullptr) {
            // Blocks already delivered are consumed, so they are not sent twice; the one that
            // failed is kept.
            logicData->SetCurParseIndex(pos);
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        logicData->SetKeyPos(pos, pos);
        FrameInfo frame;
        std::memset(&frame, 0, sizeof(frame));
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        frame.streamType = QN_STREAM_TYPE_RAW_AUDIO;
        frame.frameEncodeType = m_nEncodeType;
        frame.streamPointer = p;
        frame.framePointer = p;
        frame.streamLen = block;
        frame.frameLen = block;
        frame.channels = m_nChannls;
        frame.samplesPerSec = m_nSamplesPerSec;
        frame.bitsPerSample = m_nBitsPerSample;
        // Numbering starts at 1 and runs on across calls.
        frame.frameSeq = static_cast<int32_t>(++m_nSeqCnt);
        // The frame is a local variable, so the pointer to it is valid only during the callback.
        frameCallBack->OnFrame(&frame, nullptr, nullptr);
        pos += block;
    }
    return logicData->SetCurParseIndex(pos);
}

}}  // namespace Kavro::Quarn
