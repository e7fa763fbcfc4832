// Stream reader of headerless audio: 40 ms blocks of a format the caller supplies.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWAUDIOSTREAM_RAWAUDIOSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_RAWAUDIOSTREAM_RAWAUDIOSTREAM_H

#include <cstdint>

#include "IAnalyzer/IStreamAnalzyer.h"

namespace Kavro { namespace Quarn {

class CRawAudioStream : public IStreamAnalzyer {
public:
    CRawAudioStream();
    ~CRawAudioStream() override;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_RAW_AUDIO; }
    // "rawaudio_encodetype", "rawaudio_sample_rate", "rawaudio_bitspersample",
    // "rawaudio_channel"; answers 1 for every key.
    int SetParam(const char* key, long value) override;

    // Blocks larger than this are refused like a block size of 0.
    static const int64_t kMaxBlockLen = 16 * 1024 * 1024;

private:
    int32_t m_nEncodeType;
    int16_t m_nChannls;
    int32_t m_nSamplesPerSec;
    int16_t m_nBitsPerSample;
    uint32_t m_nPCMLenPerFrame;
    uint32_t m_nSeqCnt;
};

}}  // namespace Kavro::Quarn

#endif
