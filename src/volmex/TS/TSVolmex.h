// The TS converter: the demuxer's frames as an MPEG-2 transport stream, plain, in the
// maker's own variant or in the two customer-platform variants.
#ifndef KAVRO_VOLMEX_TSVOLMEX_H
#define KAVRO_VOLMEX_TSVOLMEX_H

#include <cstdint>
#include <vector>

#include "AudioTrans/AudioTrans.h"
#include "AudioTrans/CalcuTime.h"
#include "Policy/ConvSink.h"
#include "Policy/FramePolicy.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

class CTSVolmex : public IVolmex {
public:
    // nMuxType is the factory's writer type; -1 for a target without a writer.
    explicit CTSVolmex(int nVXType, int nMuxType = -2);
    ~CTSVolmex() override;
    CTSVolmex(const CTSVolmex&) = delete;
    CTSVolmex& operator=(const CTSVolmex&) = delete;

    // The header step, then the frame; 7 when writing the output failed.
    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    int TypeID() override { return m_nType; }
    int CreateContxt(void* pContext, int nParam) override;
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser) override;
    int SetParam(const char* key, long value) override;
    // The base waiting for the next header step, or -1.
    long GetParam(const char* key) override;
    // The writer's tail; the output file stays open. 7 when writing failed.
    int EndInput() override;
    int GetBackup(BLOutputData* pBackup) override;

    int ProcessCallPackegeData(BLOutputData* data, BLOutputInfo* info);
    BL_HANDLE Writer() const { return m_hPackager; }

private:
    int VideoConv(QN_FRAME_INFO* frame);
    int AudioConv(QN_FRAME_INFO* frame);
    // Until both audio and video have come, frames wait (a bounded while) so that the first
    // PMT can list both streams; a PMT then changes only when the streams do.
    bool HoldsFrames() const;
    int HoldFrame(QN_FRAME_INFO* frame);
    // Names the video codec to the writer, then lets the audio pass and then the video.
    int ReleaseFrames(QN_FRAME_INFO* last);
    int ConvertFrame(QN_FRAME_INFO* frame);

    struct HeldFrame {
        QN_FRAME_INFO frame;
        std::vector<uint8_t> payload;
    };
    std::vector<HeldFrame> m_held;
    uint64_t m_nHeldBytes = 0;
    bool m_bStreamsKnown = false;  // the first audio frame came, or the wait is over

    int m_nType;
    BL_HANDLE m_hPackager;
    CConvSink m_sink;
    uint32_t m_nPreAudioSeq;
    uint32_t m_nTimeStampBase;
    bool m_nTimeStampInited;
    CAudioChannelSelect m_select;
    CAudioTrans m_AudioTran;
    int m_nUsetSetAudioEncode;
    CCalcuTime m_oCalcuTime;
    Audio_FrameInfo m_subFrames;
};

// The writer type of a TS target; -1 for a target without a writer.
int TsWriterType(int nVXType);

}}  // namespace Kavro::Volmex

#endif
