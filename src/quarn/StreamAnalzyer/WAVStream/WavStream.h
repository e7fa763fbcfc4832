// Stream reader of pushed WAV: the fmt fields of a canonical header, then the data
// chunk cut into blocks.
#ifndef KAVRO_QUARN_STREAMANALZYER_WAVSTREAM_WAVSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_WAVSTREAM_WAVSTREAM_H

#include <cstdint>

#include "IAnalyzer/IStreamAnalzyer.h"

namespace Kavro { namespace Quarn {

// Twenty bytes with no padding under natural alignment: a 4-byte size, then the 16 bytes of PCM
// format fields in the order a WAV fmt chunk stores them.
struct QN_PCMWAVEFORMAT {
    int32_t nSizeOfStuct;
    int16_t wFormatag;
    int16_t nChannls;
    int32_t nSamplesPerSec;
    int32_t nAvgBytesperSec;
    int16_t nBlockAlign;
    int16_t wBitsPerSample;
};

// Eight bytes, the head of a RIFF chunk. The id has no terminating zero, so it must be compared by
// length and not as a C string.
struct DATA_BLOCK {
    char szDataID[4];
    uint32_t dwDataSize;
};

class CWavStream : public IStreamAnalzyer {
public:
    CWavStream();
    ~CWavStream() override;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_WAV; }
    // Keeps the bare pointer; what it points to is not copied here.
    void SetCallBackUserData(void* user) override { m_pCallBackUserData = user; }

private:
    QN_PCMWAVEFORMAT m_wavInfo;
    bool m_bHadPrevParsed;
    bool m_bHadSearchDataBlock;
    bool m_bFirtFrame;
    int m_nDataStartPos;
    uint32_t m_nPCMLenPerFrame;
    uint32_t m_nDataSize;
    uint32_t m_nHasProcessBytes;
    uint32_t m_nIDCount;
    void* m_pCallBackUserData;
};

}}  // namespace Kavro::Quarn

#endif
